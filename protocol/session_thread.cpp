#include "protocol/session_thread.h"

#include <utility>

namespace wick {

SessionThread::SessionThread(platform::Clock& clock, platform::SerialDeviceProvider& devices) {
  protocol_.Queue().Send(
      [&] { session_ = std::make_unique<UpgradeSession>(protocol_.Queue(), devices, clock); });
}

SessionThread::~SessionThread() {
  // Set before this thread's first wait for the protocol thread, which may be in such a wait.
  if (session_) {
    session_->Abandon();
  }
  protocol_.Queue().Send([this] { session_.reset(); });
  protocol_.Queue().Shutdown();
}

void SessionThread::Post(std::function<void(UpgradeSession&)> work) {
  protocol_.Queue().Post([this, work = std::move(work)] {
    if (session_) {
      work(*session_);
    }
  });
}

bool SessionThread::Send(const std::function<void(UpgradeSession&)>& work) {
  bool ran = false;
  protocol_.Queue().Send([&] {
    if (session_) {
      work(*session_);
      ran = true;
    }
  });
  return ran;
}

}  // namespace wick
