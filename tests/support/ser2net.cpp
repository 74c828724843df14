/*
 * Runs a real ser2net in front of the given devices. The constructor makes a private temporary
 * folder, picks two free loopback ports per device and writes a YAML configuration with one raw
 * and one Telnet accepter per device. Start launches ser2net through /bin/sh with its output sent
 * to a log file, then waits until /proc/net/tcp shows every port listening. Errors are kept in
 * error_ rather than thrown. The destructor stops the process, first with SIGTERM and then with
 * SIGKILL, and removes the folder.
 */
#include "tests/support/ser2net.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "platform/child_process.h"
#include "platform/system_reason.h"
#include "tests/support/listener.h"

namespace wick::test {

namespace {

// Whether something listens on the loopback port, as /proc/net/tcp says: a connection to ser2net
// to find out would open its device.
bool Listening(uint16_t port) {
  // Each row gives the local address as hex IP:port and the state, where 0A is listening; port
  // 8080 becomes ":1F90" and is matched against the last five characters of the address.
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);  // the heading
  char local[16];
  std::snprintf(local, sizeof local, ":%04X", port);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, address, remote, state;
    fields >> slot >> address >> remote >> state;
    if (state == "0A" && address.size() > 5 && address.substr(address.size() - 5) == local) {
      return true;
    }
  }
  return false;
}

}  // namespace

Ser2net::Ser2net(const std::vector<std::string>& devices, Options options) {
  std::string folder =
      (std::filesystem::temp_directory_path() / "wickflash-ser2net-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place; on failure dir_ stays empty, which makes Start return
  // false.
  if (mkdtemp(folder.data()) == nullptr) {
    error_ =
        std::string("cannot make a folder for ser2net: ") + wick::platform::SystemReason(errno);
    return;
  }
  dir_ = folder;
  std::ostringstream config;
  config << "%YAML 1.1\n---\n";
  // Ports of listeners held open together, so that no two are the same.
  std::vector<std::unique_ptr<Listener>> taken;
  // All 2n listeners are open at the same time, so the kernel gives each a distinct port; even
  // indices become raw ports and odd ones Telnet ports, and clearing them frees the ports for
  // ser2net.
  for (size_t i = 0; i < 2 * devices.size(); ++i) {
    taken.push_back(std::make_unique<Listener>());
    (i % 2 == 0 ? raw_ : telnet_).push_back(taken.back()->port());
  }
  taken.clear();
  const std::string connectorOptions = std::string("  options:\n    kickolduser: ") +
                                       (options.kickOldUser ? "true" : "false") + "\n";
  for (size_t i = 0; i < devices.size(); ++i) {
    config << "connection: &raw" << i << "\n  accepter: tcp,127.0.0.1," << raw_[i]
           << "\n  connector: serialdev," << devices[i] << ",115200n81,local\n"
           << connectorOptions;
    config << "connection: &telnet" << i
           << "\n  accepter: " << (options.telnetOnly ? "telnet" : "telnet(rfc2217)")
           << ",tcp,127.0.0.1," << telnet_[i] << "\n  connector: serialdev," << devices[i]
           << ",115200n81,local\n"
           << connectorOptions;
  }
  config_ = dir_ + "/ser2net.yaml";
  // The configuration is written whether or not ser2net starts now, so a later Start finds it.
  std::ofstream(config_) << config.str();
  if (!options.startLater) {
    Start();
  }
}

bool Ser2net::Start() {
  if (dir_.empty()) {
    return false;
  }
  error_.clear();
  // The executable is checked before spawning, because the shell itself would start and only fail
  // afterwards.
  if (access("/usr/sbin/ser2net", X_OK) != 0) {
    error_ = "/usr/sbin/ser2net is not installed (scripts/bootstrap installs the ser2net package)";
    return false;
  }
  // In the foreground, its debug output to a file, no UUCP lock files, a pid file of its own.
  platform::ChildStreams streams;
  streams.in = platform::ChildStream::kNull;
  platform::SpawnedChild child;
  // exec makes ser2net replace the shell, so pid_ is ser2net's own process and the signals from
  // Kill and the destructor reach it.
  const std::string command = "exec /usr/sbin/ser2net -n -d -u -P '" + dir_ + "/ser2net.pid' -c '" +
                              config_ + "' >'" + dir_ + "/ser2net.log' 2>&1";
  if (int rc = platform::SpawnChild({"/bin/sh", "-c", command}, streams, child); rc != 0) {
    error_ = std::string("cannot start ser2net: ") + wick::platform::SystemReason(rc);
    return false;
  }
  pid_ = child.pid;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    bool all = true;
    for (size_t i = 0; i < raw_.size() && all; ++i) {
      all = Listening(raw_[i]) && Listening(telnet_[i]);
    }
    if (all) {
      return true;
    }
    int status = 0;
    // A child that exits before listening is reaped here, and pid_ is cleared so that the
    // destructor does not signal it.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      error_ = "ser2net ended at once: " + Log();
      return false;
    }
    if (std::chrono::steady_clock::now() > until) {
      error_ = "ser2net did not listen on its ports within 20 s: " + Log();
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

Ser2net::~Ser2net() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    bool ended = false;
    // Waits up to 250 checks 20 ms apart, about 5 s, before sending SIGKILL.
    for (int i = 0; i < 250 && !ended; ++i) {
      ended = waitpid(pid_, nullptr, WNOHANG) == pid_;
      if (!ended) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    if (!ended) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

// i must be below the number of devices given to the constructor.
std::string Ser2net::Raw(size_t i) const {
  return "tcp://127.0.0.1:" + std::to_string(raw_[i]);
}

std::string Ser2net::Rfc2217(size_t i) const {
  return "rfc2217://127.0.0.1:" + std::to_string(telnet_[i]);
}

void Ser2net::Kill() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
}

std::string Ser2net::Log() const {
  // Returns the whole log file, or an empty string while it does not exist.
  std::ifstream in(dir_ + "/ser2net.log");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace wick::test
