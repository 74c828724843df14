// The presence of ports for a thread that must not wait, such as a window's: a network port's
// server is asked on a thread of the watch's own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "platform/port_address.h"

namespace wick::platform {

class PresenceWatch {
 public:
  // Called on the watch's thread when a network port's answer changes, its first answer included.
  using Changed = std::function<void(const std::string& port, bool present)>;

  explicit PresenceWatch(Changed changed = {},
                         std::chrono::milliseconds every = std::chrono::seconds(2),
                         std::chrono::milliseconds bound = kPresenceBound);
  // Ends a probe under way within its bound.
  ~PresenceWatch();
  PresenceWatch(const PresenceWatch&) = delete;
  PresenceWatch& operator=(const PresenceWatch&) = delete;

  // Never waits on the network. A device is looked at now (PortPresent). A network port gives its
  // last answer and is probed again (PortPresent, on the watch's thread) when that answer is older
  // than `every`; before its first answer it counts as present, so that a run on it is not held
  // back and says in words why its server cannot be reached.
  bool Present(const std::string& port);

 private:
  using Clock = std::chrono::steady_clock;
  struct Entry {
    bool answered = false;
    bool present = true;
    bool queued = false;
    Clock::time_point when{};  // of the last answer
  };
  void Probe(std::stop_token stop);

  Changed changed_;
  std::chrono::milliseconds every_;
  std::chrono::milliseconds bound_;
  std::mutex mu_;
  std::condition_variable_any wake_;
  std::map<std::string, Entry> ports_;
  std::deque<std::string> queue_;
  std::jthread thread_;  // last: stopped and joined before the rest goes
};

}  // namespace wick::platform
