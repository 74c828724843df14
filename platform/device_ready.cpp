/*
 * Decides when a device node that has just appeared may be used. NewDevice records when the device
 * was seen, and at construction it also fixes whether udevd runs, so udevd starting or stopping
 * later does not change the mode. With udevd, the device is ready once its database entry is newer
 * than the node, or at the limit. Without udevd, it is ready after the fixed pause. WaitUntilReady
 * loops: it asks stopRequested, then Ready, then sleeps for NextLook capped at 200 ms.
 */
#include "platform/device_ready.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <thread>

namespace wick::platform {

namespace {

bool Later(const timespec& a, const timespec& b) {
  // Seconds are compared first, then nanoseconds; equal times count as later, so an entry written
  // at the node's change time counts.
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec >= b.tv_nsec;
}

}  // namespace

bool UdevRuns(const UdevFiles& udev) {
  struct stat st {};
  return stat(udev.control.c_str(), &st) == 0;
}

bool UdevDoneWith(const std::string& device, const UdevFiles& udev) {
  struct stat node {};
  // stat follows links, so a link is judged by its node; a missing path or a node that is not a
  // device is never done.
  if (stat(device.c_str(), &node) != 0 || !(S_ISCHR(node.st_mode) || S_ISBLK(node.st_mode))) {
    return false;
  }
  // For example, a character device with major 188 and minor 0 gives data/c188:0.
  const std::string entry = udev.data + "/" + (S_ISCHR(node.st_mode) ? "c" : "b") +
                            std::to_string(major(node.st_rdev)) + ":" +
                            std::to_string(minor(node.st_rdev));
  struct stat db {};
  return stat(entry.c_str(), &db) == 0 && Later(db.st_mtim, node.st_ctim);
}

NewDevice::NewDevice(std::string device, UdevFiles udev, Clock::time_point seen)
    : device_(std::move(device)), udev_(std::move(udev)), seen_(seen), byUdev_(UdevRuns(udev_)) {}

bool NewDevice::Ready(Clock::time_point now) const {
  if (!byUdev_) {
    // Without udev, readiness comes only from time, 500 ms after the device was seen.
    return now - seen_ >= kNewDeviceSettle;
  }
  // The limit wins even when the entry never appears, so a stuck udev delays a device by at most
  // 3000 ms.
  return now - seen_ >= kUdevReadyLimit || UdevDoneWith(device_, udev_);
}

std::chrono::milliseconds NewDevice::NextLook(Clock::time_point now) const {
  if (byUdev_) {
    return kReadyLookInterval;
  }
  // Rounding up keeps the sleep from ending a fraction of a millisecond early; once the pause has
  // passed, the result is 0.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(seen_ + kNewDeviceSettle - now);
  return std::max(left, std::chrono::milliseconds(0));
}

bool WaitUntilReady(const std::string& device, const std::function<bool()>& stopRequested,
                    const UdevFiles& udev) {
  // The device counts as seen when this call starts, so the pause runs from here.
  NewDevice fresh(device, udev);
  for (;;) {
    if (stopRequested && stopRequested()) {
      return false;
    }
    if (fresh.Ready()) {
      return true;
    }
    // The stop question is asked at least five times a second.
    std::this_thread::sleep_for(std::min(fresh.NextLook(), std::chrono::milliseconds(200)));
  }
}

}  // namespace wick::platform
