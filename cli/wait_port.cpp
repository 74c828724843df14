#include "cli/wait_port.h"

#include <chrono>

#include "cli/flash.h"
#include "platform/device_ready.h"
#include "platform/open_failure.h"
#include "platform/port_monitor.h"
#include "platform/port_names.h"

namespace wick::cli {

bool WaitForPort(const std::string& port, double seconds, RunEnding& ending, std::string& reason) {
  if (seconds <= 0) {
    return true;
  }
  const std::string device = platform::DevicePathForPort(port);
  auto limit =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(seconds));
  if (platform::WaitForPath(device, std::chrono::milliseconds(0))) {
    return true;  // there already: opened at once
  }
  auto stop = [] { return StopSignal() != 0; };
  // Just plugged in: opened once udev has set it up (or after a fixed pause where no udevd runs).
  if (platform::WaitForPath(device, limit, stop) && platform::WaitUntilReady(device, stop)) {
    return true;
  }
  if (StopSignal() != 0) {
    ending = RunEnding::kInterrupted;
    reason = "interrupted while waiting for " + device + " to appear; nothing was sent";
  } else {
    ending = RunEnding::kPort;
    reason = platform::ExplainMissingDevice(port, device, seconds);
  }
  return false;
}

}  // namespace wick::cli
