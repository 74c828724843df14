// `wickflash-cli flash --wait-port`: the run waits for its adapter to be plugged in.
#pragma once

#include <string>

#include "protocol/upgrade_run.h"

namespace wick::cli {

// Waits up to `seconds` for the device that `port` names to exist, or for a device server's port to
// take a connection. True when it does (at once when it is there already, or when seconds is 0);
// otherwise false with how the run ends and why: the port did not appear in time, or Ctrl-C or
// SIGTERM came first.
bool WaitForPort(const std::string& port, double seconds, RunEnding& ending, std::string& reason);

}  // namespace wick::cli
