// A real ser2net on the loopback in front of pseudo-terminals, for tests and benchmarks of device
// servers' ports: for each device a raw TCP port and a Telnet RFC 2217 port, on free ports, from a
// configuration of its own in a folder of its own (never /etc/ser2net.yaml). Started by the
// constructor, stopped by the destructor. Free of any test framework.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace wick::test {

class Ser2net {
 public:
  struct Options {
    bool kickOldUser = false;  // a new client takes the port from the one that has it
    bool telnetOnly = false;   // the second port speaks Telnet without RFC 2217
    bool startLater = false;   // ports chosen now, ser2net started by Start()
  };
  explicit Ser2net(const std::vector<std::string>& devices) : Ser2net(devices, Options{}) {}
  Ser2net(const std::vector<std::string>& devices, Options options);
  ~Ser2net();
  Ser2net(const Ser2net&) = delete;
  Ser2net& operator=(const Ser2net&) = delete;

  // Starts it, when the options said later; true once it listens on every port.
  bool Start();

  // Whether it runs and listens on every port; why not otherwise.
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  // tcp://127.0.0.1:PORT and rfc2217://127.0.0.1:PORT for device i.
  std::string Raw(size_t i) const;
  std::string Rfc2217(size_t i) const;
  uint16_t RawPort(size_t i) const { return raw_[i]; }

  // Ends it at once (SIGKILL): its connections close as the kernel cleans up.
  void Kill();
  // Its debug output so far.
  std::string Log() const;

 private:
  std::string dir_;
  std::string config_;
  std::vector<uint16_t> raw_;
  std::vector<uint16_t> telnet_;
  pid_t pid_ = -1;
  std::string error_;
};

}  // namespace wick::test
