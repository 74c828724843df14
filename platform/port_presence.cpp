/*
 * Answers whether a port is present without blocking the caller. Devices are checked at once. Each
 * network port's answer is cached under the mutex and refreshed by one probe thread, which takes
 * ports from a queue, probes them unlocked and calls Changed on a first or changed answer.
 */
#include "platform/port_presence.h"

#include <utility>

namespace wick::platform {

PresenceWatch::PresenceWatch(Changed changed, std::chrono::milliseconds every,
                             std::chrono::milliseconds bound)
    : changed_(std::move(changed)),
      every_(every),
      bound_(bound),
      thread_([this](std::stop_token stop) { Probe(stop); }) {}

PresenceWatch::~PresenceWatch() {
  thread_.request_stop();
  wake_.notify_all();
}

bool PresenceWatch::Present(const std::string& port) {
  std::string error;
  const std::optional<PortAddress> address = ParsePortAddress(port, error);
  if (!address || !address->IsNetwork()) {
    return PortPresent(port);
  }
  std::lock_guard lock(mu_);
  Entry& entry = ports_[port];
  // The queued flag keeps a port in the queue at most once, however often it is asked about while
  // its probe waits.
  if (!entry.queued && (!entry.answered || Clock::now() - entry.when >= every_)) {
    entry.queued = true;
    queue_.push_back(port);
    wake_.notify_all();
  }
  return entry.present;
}

void PresenceWatch::Probe(std::stop_token stop) {
  std::unique_lock lock(mu_);
  while (wake_.wait(lock, stop, [this] { return !queue_.empty(); })) {
    const std::string port = queue_.front();
    queue_.pop_front();
    lock.unlock();
    const bool present = PortPresent(port, bound_);
    lock.lock();
    Entry& entry = ports_[port];
    const bool change = !entry.answered || entry.present != present;
    entry = Entry{true, present, false, Clock::now()};
    if (change && changed_) {
      lock.unlock();
      changed_(port, present);
      lock.lock();
    }
  }
}

}  // namespace wick::platform
