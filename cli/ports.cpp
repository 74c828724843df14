/*
 * Lists the serial devices found under the given folders, each with who holds it, and in watch
 * mode keeps printing + and - lines as devices come and go. A monitor reports changes through
 * ChangeQueue, whose eventfd wakes the poll loop in WatchPortsUntil, which also waits on a stop
 * fd. A new device waits in a pending map until it is ready, then moves to shown, whose printed
 * line is printed again when it is pulled. WatchPorts takes its stop fd from StopSignals, and
 * PortsCommand picks the list or the watch from --watch.
 */
#include "cli/ports.h"

#include "platform/signals.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "cli/flash.h"
#include "platform/open_failure.h"
#include "platform/port_list.h"

namespace wick::cli {

namespace {

// Listing needs only the dev folder and the sysfs tty folder; the udev files matter only to
// readiness while watching.
platform::PortPlaces ListPlaces(const PortsPlaces& places) {
  return platform::PortPlaces{places.folders.dev, places.sysTty};
}

// Device servers' ports cannot be found by looking at this machine.
constexpr const char* kNetworkPortsNote =
    "(ports of serial device servers are not listed: name one as tcp://HOST:PORT for raw bytes or "
    "rfc2217://HOST:PORT for Telnet COM-port control, as in flash -p rfc2217://192.0.2.10:2001)";

void PrintPorts(const std::vector<platform::SerialPortInfo>& ports, std::FILE* out) {
  if (ports.empty()) {
    // With no devices the hint goes to stderr, so nothing at all is written to out.
    std::fprintf(stderr,
                 "no serial devices found (USB adapters show as /dev/ttyUSB*, "
                 "/dev/ttyACM*; COM1 to COM9 name /dev/ttyS0 to /dev/ttyS8)\n");
    return;
  }
  for (const auto& p : ports) {
    std::string line = platform::PortLine(p);
    // Holders are looked up per port at print time, so the busy note reflects the moment of
    // listing.
    auto holders = platform::FindDeviceHolders(p.path);
    if (!holders.empty()) {
      line += "  busy: " + platform::HeldByText(holders);
    }
    std::fprintf(out, "%s\n", line.c_str());
  }
  std::fflush(out);
}

// The changes the monitor reports on its thread, handed to the main thread through an eventfd.
class ChangeQueue {
 public:
  // The eventfd counter adds up every Push, so many pushes before a Take give a single wake;
  // nonblocking keeps Take's read from blocking when the counter is already zero.
  ChangeQueue() : wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~ChangeQueue() { close(wake_); }
  int fd() const { return wake_; }
  // The lock covers only the vector; the write after it makes the fd readable for poll.
  void Push(const std::string& path, platform::PortChange change) {
    {
      std::lock_guard lock(mu_);
      changes_.emplace_back(path, change);
    }
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(wake_, &one, sizeof one);
  }
  // The counter is zeroed before the vector is taken: a Push landing in between is in this batch
  // and only leaves a later wake with nothing to take, so no change is ever left without a wake.
  std::vector<std::pair<std::string, platform::PortChange>> Take() {
    uint64_t count = 0;
    [[maybe_unused]] ssize_t n = read(wake_, &count, sizeof count);
    std::lock_guard lock(mu_);
    return std::exchange(changes_, {});
  }

 private:
  int wake_;
  std::mutex mu_;
  std::vector<std::pair<std::string, platform::PortChange>> changes_;
};

}  // namespace

// Returns 0 even when no device is found.
int RunPorts(const PortsPlaces& places, std::FILE* out) {
  PrintPorts(platform::ListSerialPorts(ListPlaces(places)), out);
  std::fprintf(stderr, "%s\n", kNetworkPortsNote);
  return 0;
}

int WatchPortsUntil(int stopFd, const PortsPlaces& places, std::FILE* out) {
  ChangeQueue queue;
  platform::PortMonitor monitor(
      [&queue](const std::string& path, platform::PortChange change) { queue.Push(path, change); },
      places.folders);
  if (!monitor.Watching()) {
    std::fprintf(stderr, "cannot watch for serial devices: %s\n", monitor.error().c_str());
    return kExitUsage;
  }
  // Watching but not ok: the error is printed as a warning and the watch goes on.
  if (!monitor.ok()) {
    std::fprintf(stderr, "%s: devices plugged in or pulled are seen within a second\n",
                 monitor.error().c_str());
  }

  // Devices as printed; devices seen but not yet ready (udev still naming them), printed once they
  // are, with the names port_list finds for them then. Links come and go with their devices: a
  // device's line carries them, so their own changes print nothing.
  std::map<std::string, std::string> shown;
  std::map<std::string, platform::NewDevice> pending;
  auto print = [out](char sign, const std::string& line) {
    std::fprintf(out, "%c %s\n", sign, line.c_str());
    std::fflush(out);
  };

  // Seeding shown with the first listing lets a device pulled later print the same line it was
  // listed with.
  const auto ports = platform::ListSerialPorts(ListPlaces(places));
  PrintPorts(ports, out);
  for (const auto& p : ports) {
    shown[p.path] = platform::PortLine(p);
  }
  for (;;) {
    // -1 makes poll wait with no timeout while nothing is pending; otherwise the nearest NextLook
    // wins, e.g. devices due in 40 and 200 ms wake poll in 40.
    int wait = -1;
    const auto now = platform::NewDevice::Clock::now();
    for (const auto& [device, fresh] : pending) {
      int next = static_cast<int>(fresh.NextLook(now).count());
      wait = wait < 0 ? next : std::min(wait, next);
    }
    pollfd fds[2] = {{stopFd, POLLIN, 0}, {queue.fd(), POLLIN, 0}};
    // EINTR just goes round again; any other poll failure ends the watch, still with exit 0.
    if (poll(fds, 2, wait) < 0 && errno != EINTR) {
      break;
    }
    // Stop is checked before the queue, so changes arriving with the stop are dropped.
    if (fds[0].revents & POLLIN) {
      break;
    }
    for (const auto& [path, change] : queue.Take()) {
      if (places.folders.IsLink(path)) {
        continue;
      }
      if (change == platform::PortChange::kAppeared) {
        // A repeated appearance of a device already shown or pending adds nothing.
        if (shown.count(path) == 0 && pending.count(path) == 0) {
          pending.emplace(path, platform::NewDevice(path, places.udev));
        }
        continue;
      }
      // A pending device has no PortLine yet, so both lines carry its bare path.
      if (pending.erase(path) > 0) {
        print('+', path);  // came and went before it was ready: both are news
        print('-', path);
      } else if (auto it = shown.find(path); it != shown.end()) {
        print('-', it->second);
        shown.erase(it);
      }
    }
    // Runs on every wake, including poll timeouts, which is how a pending device gets its next
    // look.
    for (auto it = pending.begin(); it != pending.end();) {
      if (it->second.Ready()) {
        const std::string line =
            platform::PortLine(platform::DescribeSerialPort(it->first, ListPlaces(places)));
        shown[it->first] = line;
        print('+', line);
        it = pending.erase(it);
      } else {
        ++it;
      }
    }
  }
  return 0;
}

// A failure to set up the stop signals exits with kExitUsage before any listing.
int WatchPorts(const PortsPlaces& places) {
  platform::StopSignals stopSignals;
  if (!stopSignals.ok()) {
    std::fprintf(stderr, "cannot watch for serial devices: %s\n", stopSignals.error().c_str());
    return kExitUsage;
  }
  return WatchPortsUntil(stopSignals.fd(), places, stdout);
}

CLI::App* PortsCommand::Register(CLI::App& app) {
  CLI::App* cmd = app.add_subcommand(
      "ports",
      "List the serial devices present: the adapter behind each (maker, product, serial number), "
      "its stable by-id and by-path names, and who holds it. Ports of serial device servers are "
      "not listed: name one as tcp://HOST:PORT or rfc2217://HOST:PORT.");
  cmd->add_flag("--watch", watch_,
                "Then print each device plugged in (+) or pulled (-) until Ctrl-C");
  cmd->footer(
      "Exit codes:\n"
      "  0    the devices were listed (with --watch: until Ctrl-C)\n"
      "  1    the command line is wrong; or the device folders cannot be watched\n");
  return cmd;
}

int PortsCommand::Run(const std::string&) {
  // Both paths use default places and stdout; the argument is unused.
  return watch_ ? WatchPorts() : RunPorts();
}

}  // namespace wick::cli
