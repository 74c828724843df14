// `wickflash-cli flash --wait-port`: the run waits for its adapter to be plugged in.
#pragma once

#include <string>

#include "cli/reporter.h"

namespace wick::cli {

// Waits up to `seconds` for the device that `port` names to exist. kExitOk when it does (at once
// when it is there already, or when seconds is 0); otherwise reports the failure and returns its
// exit code: kExitPort when it did not appear in time, kExitInterrupted on Ctrl-C or SIGTERM.
int WaitForPort(const std::string& port, double seconds, Reporter& report);

}  // namespace wick::cli
