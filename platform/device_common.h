// What the serial devices of this layer (termios, a device server's port) share: the last error,
// the event mask and the timeouts as the port class sets them, the wake-up of a wait, and the
// budgets of a read and a write under those timeouts.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/serial_device.h"

namespace wick::platform {

class DeviceCommon : public SerialDevice {
 public:
  int LastError() const override { return error_.load(); }
  // Setting the mask to 0 also ends a WaitEvent in progress.
  bool SetMask(uint32_t mask) override;
  // The device sizes its queues itself.
  bool Setup(uint32_t, uint32_t) override { return Usable(); }
  bool SetTimeouts(const COMMTIMEOUTS& timeouts) override;
  void CancelWait() override;

 protected:
  // wake: an eventfd that CancelWait writes and WaitEvent polls (taken over; -1 for a device that
  // did not open).
  DeviceCommon(int wake, int error) : wake_(wake), error_(error) {}

  // False for a device that did not open or was closed (EBADF then).
  bool Usable();
  bool Fail();  // with errno
  bool Fail(int error);
  uint32_t Mask();
  COMMTIMEOUTS Timeouts();
  // RTS as the record's RTS control asks (SETRTS, CLRRTS), once its line settings took.
  bool ApplyRtsControl(const DCB& dcb);
  // Closes the wake-up, for Close; a device that was open is closed from then on (EBADF).
  void CloseCommon(bool wasOpen);

  // How long a read of `count` bytes may take under the timeouts: at once with what is there
  // (immediate), or until the deadline, with at most the interval between bytes once some came
  // (0 when none is set).
  struct ReadBudget {
    bool immediate = false;
    int64_t deadlineMs = 0;
    int64_t intervalMs = 0;
    // What is left of the wait, given whether bytes came already.
    int64_t LeftMs(bool gotSome) const;
  };
  ReadBudget ReadBudgetFor(uint32_t count);
  // The deadline of a write of `count` bytes: its timeouts, or kDefaultWriteTimeoutMs without any,
  // so that a box or server that stops taking bytes never holds the writer for ever.
  int64_t WriteDeadlineFor(uint32_t count);
  // The deadline of a drain that finds `queued` bytes waiting at `baud` (0: no line time): twice
  // their line time, ten bits a character, plus slackMs.
  static int64_t DrainDeadlineFor(uint32_t queued, uint32_t baud, uint32_t slackMs);
  // What an adapter, a UART or a device server holds in a transmit buffer of its own once the queue
  // we can see is empty, in characters: none of them counts it (the FT232R has 256 bytes, a 16550A
  // 16). The time it takes at `baud`, ten bits a character; 0 without a baud rate.
  static constexpr int64_t kOwnBufferChars = 256;
  static int64_t OwnBufferMs(uint32_t baud);
  static constexpr int64_t kDefaultWriteTimeoutMs = 5000;

  int wake_;
  // The receive thread's wait and read and the protocol thread's writes fail at the same moment
  // when the line goes: each may record its errno.
  std::atomic<int> error_;

 private:
  bool closed_ = false;
  std::mutex mu_;  // mask and timeouts, read by the receive thread's wait and the writer
  uint32_t mask_ = 0;
  COMMTIMEOUTS timeouts_{};
};

}  // namespace wick::platform
