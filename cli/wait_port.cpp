#include "cli/wait_port.h"

#include <chrono>
#include <thread>

#include "cli/flash.h"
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
  if (platform::WaitForPath(device, limit, [] { return StopSignal() != 0; })) {
    // Just plugged in: udev and ModemManager have their moment before the port is opened.
    std::this_thread::sleep_for(platform::kNewDeviceSettle);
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
