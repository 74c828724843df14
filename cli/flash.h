// `wickflash-cli flash`: one upgrade run per port.
#pragma once

#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/reporter.h"
#include "platform/signals.h"
#include "protocol/upgrade_run.h"

namespace wick::cli {

struct FlashOptions {
  std::vector<std::string> ports;
  const UpgradeKind* kind = nullptr;
  std::string image;
  double silenceSeconds = kDefaultStepLimitMs / 1000.0;
  int verbosity = 0;  // 1: trace levels 0 and 1; 2: every level
  std::string logDir;
  std::string progress = "auto";  // auto, bar, lines, none
  double waitPortSeconds = 0;     // how long to wait for the device to appear; 0: not at all
  std::string report;             // the file each run's record is appended to; empty: none
};

// The --progress value as a style: auto is the bar on a terminal, lines otherwise.
ProgressStyle StyleFor(const std::string& progress);

// Set once a stop was asked for (Ctrl-C, SIGTERM, SIGHUP): the signal number, 0 before.
inline int StopSignal() {
  return platform::StopSignals::Caught();
}

// Runs the upgrade on each port: in this process for one port, one child process per port for
// several. Returns the exit code.
int RunFlash(const FlashOptions& options, const std::string& self);

// flash's exit codes for --help, from the one table of how a run ends.
std::string FlashExitCodes();

// `flash`: its options, help and exit codes, and the run.
class FlashCommand : public Command {
 public:
  CLI::App* Register(CLI::App& app) override;
  int Run(const std::string& self) override;

 private:
  FlashOptions options_;
  std::string kind_;
  int verbose_ = 0;
};

// Several ports: one child process per port (a crash or a stuck driver on one port cannot take the
// others with it), their progress side by side, and a summary at the end. The first failing
// port's exit code, in port order.
int RunFlashOnPorts(const FlashOptions& options, const std::string& self);

}  // namespace wick::cli
