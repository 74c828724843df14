#include "cli/wait_port.h"

#include <chrono>

#include "cli/flash.h"
#include "platform/open_failure.h"
#include "platform/port_monitor.h"
#include "platform/port_names.h"

namespace wick::cli {

int WaitForPort(const std::string& port, double seconds, std::string& error) {
  if (seconds <= 0) {
    return kExitOk;
  }
  const std::string device = platform::DevicePathForPort(port);
  auto limit =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(seconds));
  if (platform::WaitForPath(device, limit, [] { return StopSignal() != 0; })) {
    return kExitOk;
  }
  if (StopSignal() != 0) {
    error = "interrupted while waiting for " + device + " to appear; nothing was sent";
    return kExitInterrupted;
  }
  error = platform::ExplainMissingDevice(port, device, seconds);
  return kExitPort;
}

}  // namespace wick::cli
