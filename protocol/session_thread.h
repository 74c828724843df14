// An upgrade session on a protocol thread of its own: made there, used there, destroyed there
// (closing its port and joining its receive thread), before the thread ends. The window, each
// station tile and the fault runs host their sessions this way; wickflash-cli runs its one
// session on its main thread instead.
#pragma once

#include <functional>
#include <memory>

#include "platform/clock.h"
#include "platform/serial_device.h"
#include "protocol/upgrade_session.h"
#include "util/task_queue.h"

namespace wick {

class SessionThread {
 public:
  explicit SessionThread(platform::Clock& clock = platform::RealClock(),
                         platform::SerialDeviceProvider& devices = platform::SystemSerialDevices());
  ~SessionThread();
  SessionThread(const SessionThread&) = delete;
  SessionThread& operator=(const SessionThread&) = delete;

  // Runs work on the protocol thread with the session, and returns at once. Work that runs after
  // the session has gone is dropped.
  void Post(std::function<void(UpgradeSession&)> work);
  // The same, waiting until it has run. False when it could not run (the thread has shut down).
  bool Send(const std::function<void(UpgradeSession&)>& work);

 private:
  // Touched on the protocol thread only; made and destroyed there.
  std::unique_ptr<UpgradeSession> session_;
  // Last: it goes first, so that nothing runs on it once the members above are gone.
  ProtocolThread protocol_;
};

}  // namespace wick
