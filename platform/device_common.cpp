/*
 * Keeps the state that the serial devices share and turns the COMMTIMEOUTS into deadlines on the
 * steady clock. The mask and the timeouts sit under one mutex, because the receive thread's wait
 * and the writer read them while the port class may set them. The eventfd in wake_ is written by
 * CancelWait to wake a wait blocked in poll. The error that LastError reports is recorded by Fail,
 * and by Usable as EBADF once CloseCommon has marked an open device closed. A read takes its
 * ReadBudget once and asks LeftMs on each round of its wait.
 */
#include "platform/device_common.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/steady_time.h"

namespace wick::platform {

bool DeviceCommon::SetMask(uint32_t mask) {
  if (!Usable()) {
    return false;
  }
  {
    std::lock_guard lock(mu_);
    mask_ = mask;
  }
  // This runs after the lock is released; the eventfd write wakes a wait polling it, which then
  // sees the zero mask.
  if (mask == 0) {
    CancelWait();
  }
  return true;
}

bool DeviceCommon::SetTimeouts(const COMMTIMEOUTS& timeouts) {
  if (!Usable()) {
    return false;
  }
  std::lock_guard lock(mu_);
  timeouts_ = timeouts;
  return true;
}

void DeviceCommon::CancelWait() {
  if (wake_ >= 0) {
    uint64_t one = 1;
    // This adds one to the eventfd's counter, so one pending wake-up covers any number of cancels.
    [[maybe_unused]] ssize_t r = write(wake_, &one, sizeof one);
  }
}

bool DeviceCommon::Usable() {
  if (!IsValid()) {
    // Only a device that was open gets EBADF; one that never opened keeps the error it was made
    // with.
    if (closed_) {
      error_ = EBADF;
    }
    return false;
  }
  return true;
}

bool DeviceCommon::Fail() {
  return Fail(errno);
}

bool DeviceCommon::Fail(int error) {
  error_ = error;
  return false;
}

uint32_t DeviceCommon::Mask() {
  std::lock_guard lock(mu_);
  return mask_;
}

COMMTIMEOUTS DeviceCommon::Timeouts() {
  std::lock_guard lock(mu_);
  return timeouts_;
}

bool DeviceCommon::ApplyRtsControl(const DCB& dcb) {
  if (dcb.fRtsControl == RTS_CONTROL_ENABLE) {
    return EscapeFunction(SETRTS);
  }
  if (dcb.fRtsControl == RTS_CONTROL_DISABLE) {
    return EscapeFunction(CLRRTS);
  }
  return true;
}

void DeviceCommon::CloseCommon(bool wasOpen) {
  if (wake_ >= 0) {
    ::close(wake_);
    wake_ = -1;
  }
  // Once set, closed_ stays true, so a second Close of a closed device still reports EBADF.
  closed_ = closed_ || wasOpen;
}

DeviceCommon::ReadBudget DeviceCommon::ReadBudgetFor(uint32_t count) {
  const COMMTIMEOUTS t = Timeouts();
  ReadBudget b;
  // MAXDWORD with no total timeout: return at once with what is there.
  b.immediate = t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == 0 &&
                t.ReadTotalTimeoutConstant == 0;
  // For example, a multiplier of 10, a constant of 100 and count 50 give a deadline 600 ms from
  // now.
  b.deadlineMs =
      SteadyNowMs() + int64_t{t.ReadTotalTimeoutMultiplier} * count + t.ReadTotalTimeoutConstant;
  b.intervalMs = t.ReadIntervalTimeout != MAXDWORD ? t.ReadIntervalTimeout : 0;
  return b;
}

int64_t DeviceCommon::ReadBudget::LeftMs(bool gotSome) const {
  int64_t left = deadlineMs - SteadyNowMs();
  // The interval caps the wait only after the first byte; with the deadline 300 ms away and an
  // interval of 20, 20 is left.
  if (gotSome && intervalMs != 0) {
    left = std::min(left, intervalMs);
  }
  return left;
}

int64_t DeviceCommon::WriteDeadlineFor(uint32_t count) {
  const COMMTIMEOUTS t = Timeouts();
  int64_t budget = int64_t{t.WriteTotalTimeoutMultiplier} * count + t.WriteTotalTimeoutConstant;
  // Both timeouts at 0 give a budget of 0, which falls back to 5000 ms.
  return SteadyNowMs() + (budget == 0 ? kDefaultWriteTimeoutMs : budget);
}

int64_t DeviceCommon::DrainDeadlineFor(uint32_t queued, uint32_t baud, uint32_t slackMs) {
  // For example, 960 bytes at 9600 baud give 1000 ms, plus 1 for the truncated division, so the
  // deadline is now + 2002 ms + slackMs.
  const int64_t lineMs = baud > 0 ? int64_t{queued} * 10 * 1000 / baud + 1 : 0;
  return SteadyNowMs() + 2 * lineMs + slackMs;
}

int64_t DeviceCommon::OwnBufferMs(uint32_t baud) {
  // At 115200 baud, 256 characters take 2,560,000 / 115200 = 22 ms, plus 1 gives 23.
  return baud > 0 ? kOwnBufferChars * 10 * 1000 / baud + 1 : 0;
}

}  // namespace wick::platform
