// When a serial device that has just appeared may be opened or named: once udev has finished with
// it where udevd runs, else after a fixed pause.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace wick::platform {

// Where no udevd runs (containers, a system without it), a device that has just appeared is taken
// as ready after this pause; devtmpfs made the node and nothing else will come.
inline constexpr std::chrono::milliseconds kNewDeviceSettle{500};
// Where udevd runs, the longest wait for it to finish with a device; after it, the device is taken
// as ready anyway (a busy or stuck udev must not hold a run for ever).
inline constexpr std::chrono::milliseconds kUdevReadyLimit{3000};
// How often readiness is looked at while waiting.
inline constexpr std::chrono::milliseconds kReadyLookInterval{25};

// udev's run-time files; tests give folders of their own.
struct UdevFiles {
  std::string control = "/run/udev/control";  // udevd's control socket: it runs
  std::string data = "/run/udev/data";        // its database, one file per device it handled
};

// Whether udevd runs here (its control socket exists).
bool UdevRuns(const UdevFiles& udev = {});

// Whether udev has finished with `device` (a node, or a link to one): its database entry
// (data/c<major>:<minor>) exists and was written after the node was made or last changed. udev
// writes it after it has set the node's group and mode and made its links; an entry from before
// (the adapter pulled and plugged in again before udev caught up) does not count.
bool UdevDoneWith(const std::string& device, const UdevFiles& udev = {});

// A device that has just appeared, from the moment it was seen.
class NewDevice {
 public:
  using Clock = std::chrono::steady_clock;
  explicit NewDevice(std::string device, UdevFiles udev = {},
                     Clock::time_point seen = Clock::now());

  // True once the device may be opened: where udevd runs, when it has finished with the device
  // (at most kUdevReadyLimit after it was seen); else kNewDeviceSettle after it was seen.
  bool Ready(Clock::time_point now = Clock::now()) const;
  // How long until Ready should be asked again: the look interval with udev, the rest of the pause
  // without.
  std::chrono::milliseconds NextLook(Clock::time_point now = Clock::now()) const;
  // Whether Ready goes by udev (true) or by the fixed pause.
  bool ByUdev() const { return byUdev_; }
  const std::string& device() const { return device_; }

 private:
  std::string device_;
  UdevFiles udev_;
  Clock::time_point seen_;
  bool byUdev_;
};

// Waits until a device that has just appeared is ready (NewDevice::Ready); false when
// `stopRequested` said so first (asked at each look).
bool WaitUntilReady(const std::string& device, const std::function<bool()>& stopRequested = {},
                    const UdevFiles& udev = {});

}  // namespace wick::platform
