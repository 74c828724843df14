#include "platform/termios_device.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/open_failure.h"
#include "platform/port_names.h"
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

// What a USB adapter or a UART holds in its own transmit buffer after the driver's queue is empty,
// in characters; the kernel does not count it (the FT232R has 256 bytes, a 16550A 16).
constexpr int64_t kAdapterBufferChars = 256;

class TermiosDevice final : public SerialDevice {
 public:
  TermiosDevice(int fd, int wake, int error, std::optional<termios> saved = std::nullopt)
      : fd_(fd), wake_(wake), error_(error), saved_(saved) {}
  ~TermiosDevice() override { Close(); }

  bool IsValid() const override { return fd_ >= 0; }
  int LastError() const override { return error_.load(); }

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
    if (dcb.fRtsControl == RTS_CONTROL_ENABLE) {
      return EscapeFunction(SETRTS);
    }
    if (dcb.fRtsControl == RTS_CONTROL_DISABLE) {
      return EscapeFunction(CLRRTS);
    }
    return true;
  }

  bool SetMask(uint32_t mask) override {
    if (!Usable()) {
      return false;
    }
    {
      std::lock_guard lock(mu_);
      mask_ = mask;
    }
    if (mask == 0) {
      CancelWait();
    }
    return true;
  }

  bool Setup(uint32_t, uint32_t) override {
    // The kernel sizes its tty queues itself (4095 bytes on a pseudo-terminal, more on a UART).
    return Usable();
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

  bool SetTimeouts(const COMMTIMEOUTS& timeouts) override {
    if (!Usable()) {
      return false;
    }
    std::lock_guard lock(mu_);
    timeouts_ = timeouts;
    return true;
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
    {
      std::lock_guard lock(mu_);
      if (mask_ == 0) {
        return Fail(EINVAL);
      }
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
    std::lock_guard lock(mu_);
    if (mask_ & EV_RXCHAR) {
      events = EV_RXCHAR;
      return true;
    }
    return Fail(ECANCELED);
  }

  void CancelWait() override {
    if (wake_ >= 0) {
      uint64_t one = 1;
      [[maybe_unused]] ssize_t r = write(wake_, &one, sizeof one);
    }
  }

  bool Read(void* dest, uint32_t count, uint32_t& got) override {
    got = 0;
    if (!Usable()) {
      return false;
    }
    COMMTIMEOUTS t = Timeouts();
    // MAXDWORD with no total timeout: return at once with what is there.
    bool immediate = t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == 0 &&
                     t.ReadTotalTimeoutConstant == 0;
    int64_t deadline =
        SteadyNowMs() + int64_t{t.ReadTotalTimeoutMultiplier} * count + t.ReadTotalTimeoutConstant;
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
      if (immediate) {
        break;
      }
      int64_t left = deadline - SteadyNowMs();
      if (got > 0 && t.ReadIntervalTimeout != 0 && t.ReadIntervalTimeout != MAXDWORD) {
        left = std::min<int64_t>(left, t.ReadIntervalTimeout);
      }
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
    COMMTIMEOUTS t = Timeouts();
    int64_t budget = int64_t{t.WriteTotalTimeoutMultiplier} * count + t.WriteTotalTimeoutConstant;
    // Without a write timeout a box that stops reading would hold the writer for ever.
    if (budget == 0) {
      budget = kDefaultWriteTimeoutMs;
    }
    int64_t deadline = SteadyNowMs() + budget;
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
        // Ten bits a character at the line's speed, twice over.
        const int64_t lineMs = baud > 0 ? int64_t{left} * 10 * 1000 / baud + 1 : 0;
        deadline = SteadyNowMs() + 2 * lineMs + slackMs;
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
    std::this_thread::sleep_for(
        std::chrono::milliseconds(kAdapterBufferChars * 10 * 1000 / baud + 1));
    return true;
  }

  bool Close() override {
    bool ok = true;
    if (wake_ >= 0) {
      ::close(wake_);
      wake_ = -1;
    }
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
      closed_ = true;
    }
    return ok;
  }

 private:
  static constexpr int64_t kDefaultWriteTimeoutMs = 5000;

  bool Usable() {
    if (fd_ < 0) {
      if (closed_) {
        error_ = EBADF;
      }
      return false;
    }
    return true;
  }
  bool Fail() { return Fail(errno); }
  bool Fail(int err) {
    error_ = err;
    return false;
  }
  COMMTIMEOUTS Timeouts() {
    std::lock_guard lock(mu_);
    return timeouts_;
  }

  int fd_;
  int wake_;
  // The receive thread's wait and read and the protocol thread's writes fail at the same moment
  // when the line goes: each may record its errno.
  std::atomic<int> error_;
  bool closed_ = false;
  std::mutex mu_;  // mask and timeouts, read by the receive thread's wait and the writer
  uint32_t mask_ = 0;
  COMMTIMEOUTS timeouts_{};
  std::optional<termios> saved_;  // the settings read at open, restored at close
};

class TermiosProvider final : public SerialDeviceProvider {
 public:
  std::unique_ptr<SerialDevice> Open(const std::string& name) override {
    return OpenTermiosDevice(DevicePathForPort(name));
  }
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

SerialDeviceProvider& SystemSerialDevices() {
  static TermiosProvider provider;
  return provider;
}

}  // namespace wick::platform
