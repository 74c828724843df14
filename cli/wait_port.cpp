#include "cli/wait_port.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "cli/flash.h"
#include "platform/device_ready.h"
#include "platform/open_failure.h"
#include "platform/port_address.h"
#include "platform/port_monitor.h"

namespace wick::cli {

namespace {

using Clock = std::chrono::steady_clock;

// A device server's port: its server is asked for a connection again and again until it takes one
// (then closed: the run opens its own), within the limit.
bool WaitForServer(const std::string& port, Clock::duration limit,
                   const std::function<bool()>& stop) {
  const auto until = Clock::now() + limit;
  constexpr auto kBetween = std::chrono::milliseconds(250);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (platform::PortPresent(
            port, std::clamp(left, std::chrono::milliseconds(1), platform::kPresenceBound))) {
      return true;
    }
    if (stop() || Clock::now() + kBetween >= until) {
      return false;
    }
    std::this_thread::sleep_for(kBetween);
  }
}

}  // namespace

bool WaitForPort(const std::string& port, double seconds, RunEnding& ending, std::string& reason) {
  if (seconds <= 0) {
    return true;
  }
  std::string wrong;
  const std::optional<platform::PortAddress> address = platform::ParsePortAddress(port, wrong);
  if (!address) {
    return true;  // the open says what is wrong with it
  }
  const std::string& device = address->IsNetwork() ? address->given : address->device;
  auto limit =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(seconds));
  auto stop = [] { return StopSignal() != 0; };
  if (address->IsNetwork()) {
    if (WaitForServer(port, limit, stop)) {
      return true;
    }
  } else if (platform::WaitForPath(device, std::chrono::milliseconds(0))) {
    return true;  // there already: opened at once
  } else if (platform::WaitForPath(device, limit, stop) && platform::WaitUntilReady(device, stop)) {
    // Just plugged in: opened once udev has set it up (or after a fixed pause where no udevd runs).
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
