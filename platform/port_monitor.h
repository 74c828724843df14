// Serial devices appearing and disappearing while a program runs: an adapter plugged in or pulled.
//
// Watched with inotify on /dev, /dev/serial/by-id and /dev/serial/by-path, not through libudev: no
// new dependency, it works in containers where no udevd runs (devtmpfs makes the nodes, inotify
// sees them), and tests drive it by creating and removing files in a folder of their own. Folders
// of an owner's own (a line's link anywhere, the folder a link leads to) can be added. Where
// inotify cannot be had, every folder is looked at once a second instead.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/device_ready.h"

namespace wick::platform {

enum class PortChange { kAppeared, kDisappeared };

// The folders a PortMonitor watches; tests give folders of their own.
struct PortFolders {
  std::string dev = "/dev";                // device nodes, by the names port_list knows
  std::string byId = "/dev/serial/by-id";  // every link; udev makes the folder with the first one
  std::string byPath{};                    // the same for by-path; empty: "by-path" beside byId
  // The by-path folder: byPath, or the by-path folder beside byId.
  std::string ByPathFolder() const;
  // Whether a path the monitor reported is one of udev's links (by-id, by-path), not a device.
  bool IsLink(const std::string& path) const;
};

class PortMonitor {
 public:
  // Called on the monitor's own thread with the full path of the node or link (/dev/ttyUSB0,
  // /dev/serial/by-id/usb-..., /dev/serial/by-path/pci-...); an owner with a thread of its own hops
  // to it from there. udev's temporary links (a leading dot) are never reported.
  using Callback = std::function<void(const std::string& path, PortChange change)>;

  // What exists at construction is taken as known and not reported; every change after it is.
  explicit PortMonitor(Callback onChange, PortFolders folders = {});
  ~PortMonitor();  // stops the thread and waits for it: no call comes after it returns
  PortMonitor(const PortMonitor&) = delete;
  PortMonitor& operator=(const PortMonitor&) = delete;

  // False when inotify could not be had; error() says why. The folders are then looked at once
  // a second (kPollInterval), and changes are reported that late.
  bool ok() const { return error_.empty(); }
  // Whether it watches at all, with inotify or by looking once a second; false only when not even
  // the thread's own wake-up could be had.
  bool Watching() const { return thread_.joinable(); }
  const std::string& error() const { return error_; }
  static constexpr std::chrono::milliseconds kPollInterval{1000};

  // Folders watched besides the three above, every entry of them reported: the folders of the
  // ports an owner follows. Replaces the last set. Folders that do not exist yet are followed from
  // their nearest existing ancestor. Entries present when a folder is first watched are reported
  // as appeared, so that nothing made between the owner's last look and the watch is missed.
  void WatchFolders(std::vector<std::string> folders);

 private:
  struct State;
  void Run(std::stop_token stop);
  // The owner's folders as last asked for; the watches added.
  std::vector<const void*> TakeFolders();

  std::unique_ptr<State> state_;
  std::string error_;
  std::jthread thread_;  // last: stopped and joined before the state goes
};

// A device node appears before udev has given it its group and made its stable links: who opens or
// names a device that has just appeared waits until it is ready (device_ready.h: WaitUntilReady,
// NewDevice; kNewDeviceSettle where no udevd runs).

// Waits until `path` exists (a device node made, a link to one), for at most `limit`; true at once
// when it exists already. The wait sleeps on inotify, also while the path's folder does not exist
// yet. `stopRequested`, when given, is asked about five times a second and ends the wait.
bool WaitForPath(const std::string& path, std::chrono::milliseconds limit,
                 const std::function<bool()>& stopRequested = {});

}  // namespace wick::platform
