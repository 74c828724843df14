// `wickflash-cli flash --wait-port`: the run waits for its adapter to be plugged in.
#pragma once

#include <string>

namespace wick::cli {

// Waits up to `seconds` for the device that `port` names to exist. kExitOk when it does (at once
// when it is there already, or when seconds is 0); otherwise its exit code with the reason in
// `error`: kExitPort when it did not appear in time, kExitInterrupted on Ctrl-C or SIGTERM.
int WaitForPort(const std::string& port, double seconds, std::string& error);

}  // namespace wick::cli
