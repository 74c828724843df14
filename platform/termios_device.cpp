#include "platform/termios_device.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <thread>

#include "platform/device_common.h"
#include "platform/open_failure.h"
#include "platform/steady_time.h"
#include "platform/termios_settings.h"

namespace wick::platform {
namespace {

// Modem-control ioctls fail with these on devices without modem lines (pseudo-terminals).
bool NoModemLines(int err) {
  return err == ENOTTY || err == EINVAL || err == ENOTSUP;
}

// The line is gone (hung up, unplugged): there is nothing left to drop or purge, and closing such
// a port must still succeed, or it could never be opened afresh.
bool LineGone(int err) {
  return err == EIO || err == ENXIO || err == ENODEV;
}

class TermiosDevice final : public DeviceCommon {
 public:
  TermiosDevice(int fd, int wake, int error, std::optional<termios> saved = std::nullopt)
      : DeviceCommon(wake, error), fd_(fd), saved_(saved) {}
  ~TermiosDevice() override { Close(); }

  bool IsValid() const override { return fd_ >= 0; }

  bool GetState(DCB& dcb) override {
    termios t{};
    if (!Usable()) {
      return false;
    }
    if (tcgetattr(fd_, &t) != 0) {
      return Fail();
    }
    dcb = LineSettingsOf(t);
    return true;
  }

  // The line becomes raw and 8-bit clean whatever the record asks for (ApplyLineSettings).
  bool SetState(const DCB& dcb) override {
    termios t{};
    if (!Usable()) {
      return false;
    }
    if (tcgetattr(fd_, &t) != 0) {
      return Fail();
    }
    if (!ApplyLineSettings(dcb, t)) {
      return Fail(EINVAL);
    }
    if (tcsetattr(fd_, TCSANOW, &t) != 0) {
      return Fail();
    }
    // tcsetattr succeeds when any one change took; a speed or size the driver refused shows only
    // when the settings are read back.
    termios check{};
    if (tcgetattr(fd_, &check) != 0) {
      return Fail();
    }
    if (!LineSettingsTook(t, check)) {
      return Fail(EINVAL);
    }
    return ApplyRtsControl(dcb);
  }

  bool Purge(uint32_t flags) override {
    if (!Usable()) {
      return false;
    }
    bool tx = flags & (PURGE_TXABORT | PURGE_TXCLEAR);
    bool rx = flags & (PURGE_RXABORT | PURGE_RXCLEAR);
    if (!tx && !rx) {
      return true;
    }
    int which = tx && rx ? TCIOFLUSH : (tx ? TCOFLUSH : TCIFLUSH);
    return tcflush(fd_, which) == 0 || LineGone(errno) || Fail();
  }

  bool EscapeFunction(uint32_t function) override {
    if (!Usable()) {
      return false;
    }
    int bits = 0;
    unsigned long request = 0;
    switch (function) {
      case SETRTS:
        bits = TIOCM_RTS;
        request = TIOCMBIS;
        break;
      case CLRRTS:
        bits = TIOCM_RTS;
        request = TIOCMBIC;
        break;
      case SETDTR:
        bits = TIOCM_DTR;
        request = TIOCMBIS;
        break;
      case CLRDTR:
        bits = TIOCM_DTR;
        request = TIOCMBIC;
        break;
      default:
        return Fail(EINVAL);
    }
    if (ioctl(fd_, request, &bits) != 0 && !NoModemLines(errno) && !LineGone(errno)) {
      return Fail();
    }
    return true;
  }

  bool GetModemStatus(uint32_t& status) override {
    status = 0;
    if (!Usable()) {
      return false;
    }
    int lines = 0;
    if (ioctl(fd_, TIOCMGET, &lines) != 0) {
      return Fail(NoModemLines(errno) ? ENOTTY : errno);
    }
    status =
        ((lines & TIOCM_CTS) != 0 ? MS_CTS_ON : 0) | ((lines & TIOCM_DSR) != 0 ? MS_DSR_ON : 0) |
        ((lines & TIOCM_RI) != 0 ? MS_RING_ON : 0) | ((lines & TIOCM_CD) != 0 ? MS_RLSD_ON : 0);
    return true;
  }

  bool ClearError(uint32_t& errors, COMSTAT& status) override {
    errors = 0;
    status = COMSTAT{};
    if (!Usable()) {
      return false;
    }
    // A read of 0 bytes looks the same on an idle line and on one whose far side is gone; only
    // poll tells them apart.
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 0) < 0) {
      return Fail();
    }
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
      return Fail(EIO);
    }
    int waiting = 0;
    if (ioctl(fd_, FIONREAD, &waiting) != 0) {
      return Fail();
    }
    int queued = 0;
    if (ioctl(fd_, TIOCOUTQ, &queued) == 0 && queued > 0) {
      status.cbOutQue = static_cast<uint32_t>(queued);
    }
    status.cbInQue = waiting > 0 ? static_cast<uint32_t>(waiting) : 0;
    return true;
  }

  bool WaitEvent(uint32_t& events) override {
    events = 0;
    if (!Usable()) {
      return false;
    }
    if (Mask() == 0) {
      return Fail(EINVAL);
    }
    pollfd p[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
    for (;;) {
      int n = poll(p, 2, -1);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n < 0) {
        return Fail();
      }
      break;
    }
    if (p[1].revents & POLLIN) {
      uint64_t count = 0;
      [[maybe_unused]] ssize_t r = read(wake_, &count, sizeof count);
      return Fail(ECANCELED);
    }
    if (Mask() & EV_RXCHAR) {
      events = EV_RXCHAR;
      return true;
    }
    return Fail(ECANCELED);
  }

  bool Read(void* dest, uint32_t count, uint32_t& got) override {
    got = 0;
    if (!Usable()) {
      return false;
    }
    const ReadBudget budget = ReadBudgetFor(count);
    auto* out = static_cast<unsigned char*>(dest);
    while (got < count) {
      ssize_t r = read(fd_, out + got, count - got);
      if (r > 0) {
        got += static_cast<uint32_t>(r);
        continue;
      }
      if (r < 0 && errno == EINTR) {
        continue;
      }
      if (r < 0 && errno != EAGAIN) {
        return Fail();
      }
      if (budget.immediate) {
        break;
      }
      const int64_t left = budget.LeftMs(got > 0);
      if (left <= 0) {
        break;
      }
      pollfd p{fd_, POLLIN, 0};
      int n = poll(&p, 1, static_cast<int>(left));
      if (n == 0) {
        break;
      }
      if (n < 0 && errno != EINTR) {
        return Fail();
      }
      if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
        return Fail(EIO);
      }
    }
    return true;
  }

  bool Write(const void* src, uint32_t count, uint32_t& written) override {
    written = 0;
    if (!Usable()) {
      return false;
    }
    const int64_t deadline = WriteDeadlineFor(count);
    const auto* in = static_cast<const unsigned char*>(src);
    while (written < count) {
      ssize_t r = write(fd_, in + written, count - written);
      if (r > 0) {
        written += static_cast<uint32_t>(r);
        continue;
      }
      if (r < 0 && errno == EINTR) {
        continue;
      }
      if (r < 0 && errno != EAGAIN) {
        return Fail();
      }
      int64_t left = deadline - SteadyNowMs();
      if (left <= 0) {
        return Fail(ETIMEDOUT);
      }
      pollfd p{fd_, POLLOUT, 0};
      int n = poll(&p, 1, static_cast<int>(left));
      if (n < 0 && errno != EINTR) {
        return Fail();
      }
      if (n > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
        return Fail(EIO);
      }
    }
    return true;
  }

  bool Drain(uint32_t slackMs, uint32_t& left) override {
    left = 0;
    if (!Usable()) {
      return false;
    }
    termios t{};
    const uint32_t baud = tcgetattr(fd_, &t) == 0 ? LineSettingsOf(t).BaudRate : 0;
    // tcdrain could wait for ever on a line held by flow control; the queue is looked at instead.
    int64_t deadline = -1;
    for (;;) {
      int queued = 0;
      if (ioctl(fd_, TIOCOUTQ, &queued) != 0) {
        // Not a tty: nothing is queued. Gone: what was last seen queued is lost with it.
        return !LineGone(errno) || left == 0;
      }
      left = queued > 0 ? static_cast<uint32_t>(queued) : 0;
      if (left == 0) {
        break;
      }
      if (deadline < 0) {
        deadline = DrainDeadlineFor(left, baud, slackMs);
      }
      const int64_t wait = deadline - SteadyNowMs();
      if (wait <= 0) {
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min<int64_t>(wait, 10)));
    }
    // A line with modem lines is a real UART or adapter, with a buffer of its own behind the
    // driver's queue: the time its characters take at the line's speed (ten bits each).
    int lines = 0;
    if (baud == 0 || ioctl(fd_, TIOCMGET, &lines) != 0) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(OwnBufferMs(baud)));
    return true;
  }

  bool Close() override {
    bool ok = true;
    CloseCommon(fd_ >= 0);
    if (fd_ >= 0) {
      // The port is left as it was found (a console's settings, a terminal program's), not raw.
      if (saved_) {
        tcsetattr(fd_, TCSANOW, &*saved_);
      }
      // Releases the flock with the descriptor.
      ok = ::close(fd_) == 0;
      if (!ok) {
        error_ = errno;
      }
      fd_ = -1;
    }
    return ok;
  }

 private:
  int fd_;
  std::optional<termios> saved_;  // the settings read at open, restored at close
};

}  // namespace

int OpenSerialDescriptor(const std::string& path, int& error, bool shared) {
  error = 0;
  auto failed = [&error](int err) {
    error = err;
    return -1;
  };
  // Opening /dev/tty or the controlling terminal would take the operator's own terminal.
  if (IsOwnTerminal(path)) {
    return failed(EBUSY);
  }
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return failed(errno);
  }
  auto closeAndFail = [&](int err) {
    ::close(fd);
    return failed(err);
  };
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    return closeAndFail(errno == EWOULDBLOCK ? EBUSY : errno);
  }
  // TIOCEXCL keeps out later opens by other users; a non-tty fails here and is reported by the
  // first settings query instead, as an unusable device would be.
  if (ioctl(fd, TIOCEXCL) != 0 && errno != ENOTTY) {
    return closeAndFail(errno);
  }
  // Neither of them keeps out a program that had the terminal open before (a terminal program, a
  // login prompt): the box's protocol would be mixed with its bytes. Such a port is refused;
  // ExplainOpenFailure names the holder.
  if (!shared && isatty(fd) && !FindDeviceHolders(path).empty()) {
    return closeAndFail(EBUSY);
  }
  return fd;
}

std::unique_ptr<SerialDevice> OpenTermiosDevice(const std::string& path) {
  int err = 0;
  int fd = OpenSerialDescriptor(path, err);
  if (fd < 0) {
    return std::make_unique<TermiosDevice>(-1, -1, err);
  }
  std::optional<termios> saved;
  if (termios t{}; tcgetattr(fd, &t) == 0) {
    saved = t;
  }
  int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    err = errno;
    ::close(fd);
    return std::make_unique<TermiosDevice>(-1, -1, err);
  }
  return std::make_unique<TermiosDevice>(fd, wake, 0, saved);
}

int OpenTermiosLine(const std::string& path, const DCB& settings, int& error, bool shared) {
  int fd = OpenSerialDescriptor(path, error, shared);
  if (fd < 0) {
    return -1;
  }
  termios t{};
  if (tcgetattr(fd, &t) != 0) {
    error = errno;
  } else if (!ApplyLineSettings(settings, t)) {
    error = EINVAL;
  } else {
    // A read with nothing to read then says EAGAIN; with VMIN 0 it would return 0, which a caller
    // that polls takes for the end of the line.
    t.c_cc[VMIN] = 1;
    if (tcsetattr(fd, TCSANOW, &t) == 0) {
      return fd;
    }
    error = errno;
  }
  ::close(fd);
  return -1;
}

}  // namespace wick::platform
