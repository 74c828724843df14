// `wickflash-cli ports` and `wickflash-cli ports --watch`.
#pragma once

#include <cstdio>
#include <string>

#include "cli/command.h"
#include "platform/device_ready.h"
#include "platform/port_monitor.h"

namespace wick::cli {

// Where `ports` looks; tests give folders of their own (by-id and by-path under dev/serial).
struct PortsPlaces {
  platform::PortFolders folders;
  std::string sysTty = "/sys/class/tty";
  platform::UdevFiles udev;
};

// Lists the serial devices present: each with its adapter (maker, product, serial number), its
// by-id and by-path names, and who holds it.
int RunPorts(const PortsPlaces& places = {}, std::FILE* out = stdout);

// Lists them, then prints a line per device plugged in (+, once it is ready: named and set up by
// udev) or pulled (-) until SIGINT or SIGTERM (exit 0).
int WatchPorts(const PortsPlaces& places = {});

// The watch itself, until `stopFd` becomes readable.
int WatchPortsUntil(int stopFd, const PortsPlaces& places = {}, std::FILE* out = stdout);

// `ports`: its options, help and exit codes, and the list or the watch.
class PortsCommand : public Command {
 public:
  CLI::App* Register(CLI::App& app) override;
  int Run(const std::string& self) override;

 private:
  bool watch_ = false;
};

}  // namespace wick::cli
