/*
 * Provides an in-memory serial device for tests. FakeSerialDevices::Open hands out FakeDevice
 * objects that all share one FakeLine, and the test uses that line to feed incoming bytes, inject
 * failures, hang up and read back the calls and the output. Each device operation first goes
 * through Call, which records the call under the line's mutex and may fail it with EBADF or an
 * injected errno. Only after that does the operation touch the shared queues, again under that
 * mutex. WaitEvent blocks on the line's condition variable, so Feed, HangUp, CancelWait and
 * SetMask each notify it after changing what its predicate reads.
 */
#include "tests/support/fake_serial_device.h"

#include <algorithm>
#include <cerrno>

namespace wick::test {

using namespace platform;

void FakeLine::Feed(const std::vector<uint8_t>& bytes) {
  std::lock_guard lock(mu);
  incoming.insert(incoming.end(), bytes.begin(), bytes.end());
  cv.notify_all();
}

// An err of 0 erases the entry rather than storing 0, because Call fails any operation whose name
// is present in fail, whatever its value.
void FakeLine::Fail(const std::string& op, int err) {
  std::lock_guard lock(mu);
  if (err == 0) {
    fail.erase(op);
  } else {
    fail[op] = err;
  }
}

void FakeLine::HangUp() {
  std::lock_guard lock(mu);
  hungUp = true;
  cv.notify_all();
}

// Clamps n to what is queued, so the default SIZE_MAX takes everything; with 3 bytes unread,
// TakeUnread(5) returns those 3 and leaves unread empty.
std::vector<uint8_t> FakeLine::TakeUnread(size_t n) {
  std::lock_guard lock(mu);
  n = std::min(n, unread.size());
  std::vector<uint8_t> out(unread.begin(), unread.begin() + static_cast<std::ptrdiff_t>(n));
  unread.erase(unread.begin(), unread.begin() + static_cast<std::ptrdiff_t>(n));
  return out;
}

std::vector<std::string> FakeLine::Calls() {
  std::lock_guard lock(mu);
  return calls;
}

namespace {

class FakeDevice final : public SerialDevice {
 public:
  FakeDevice(std::shared_ptr<FakeLine> line, bool valid, int error)
      : line_(std::move(line)), valid_(valid), error_(error) {}

  bool IsValid() const override { return valid_; }
  int LastError() const override { return error_; }

  // Returns the DCB last accepted by SetState, or an all-zero DCB before any; state_ belongs to
  // this device, not to the shared line.
  bool GetState(DCB& dcb) override {
    if (!Call("GetState")) {
      return false;
    }
    dcb = state_;
    return true;
  }
  bool SetState(const DCB& dcb) override {
    // Call cuts the recorded string at the first '(' to find the operation name, so
    // Fail("SetState", ...) matches however the fields here are formatted.
    if (!Call("SetState(" + std::to_string(dcb.BaudRate) + "," + std::to_string(dcb.ByteSize) +
              "," + std::to_string(dcb.Parity) + "," + std::to_string(dcb.StopBits) + ",cts" +
              std::to_string(dcb.fOutxCtsFlow) + ",dsr" + std::to_string(dcb.fOutxDsrFlow) +
              ",rts" + std::to_string(dcb.fRtsControl) + ",xon" + std::to_string(dcb.XonLim) +
              ",xoff" + std::to_string(dcb.XoffLim) + ")")) {
      return false;
    }
    state_ = dcb;
    return true;
  }
  bool SetMask(uint32_t mask) override {
    if (!Call("SetMask(" + std::to_string(mask) + ")")) {
      return false;
    }
    // mask_ is changed under the line's mutex and the waiters woken because WaitEvent's predicate
    // reads it: SetMask(0) releases a thread blocked in WaitEvent, which then returns false.
    std::lock_guard lock(line_->mu);
    mask_ = mask;
    line_->cv.notify_all();
    return true;
  }
  bool Setup(uint32_t in, uint32_t out) override {
    return Call("Setup(" + std::to_string(in) + "," + std::to_string(out) + ")");
  }
  bool Purge(uint32_t flags) override {
    if (!Call("Purge(" + std::to_string(flags) + ")")) {
      return false;
    }
    std::lock_guard lock(line_->mu);
    // Receive flags drop bytes the tool has not read yet; transmit flags drop the box's unread
    // copy of the output, which ClearError and Drain count when countsOutput is set.
    if (flags & (PURGE_RXABORT | PURGE_RXCLEAR)) {
      line_->incoming.clear();
    }
    if (flags & (PURGE_TXABORT | PURGE_TXCLEAR)) {
      line_->unread.clear();
    }
    return true;
  }
  bool SetTimeouts(const COMMTIMEOUTS& t) override {
    return Call("SetTimeouts(" + std::to_string(t.ReadIntervalTimeout) + "," +
                std::to_string(t.ReadTotalTimeoutMultiplier) + "," +
                std::to_string(t.ReadTotalTimeoutConstant) + "," +
                std::to_string(t.WriteTotalTimeoutMultiplier) + "," +
                std::to_string(t.WriteTotalTimeoutConstant) + ")");
  }
  bool EscapeFunction(uint32_t function) override {
    return Call("EscapeFunction(" + std::to_string(function) + ")");
  }
  bool ClearError(uint32_t& errors, COMSTAT& status) override {
    // The outputs are zeroed before Call, so a failed call leaves no stale counts; a hung-up line
    // fails with EIO after the call has been recorded.
    errors = 0;
    status = COMSTAT{};
    if (!Call("ClearError")) {
      return false;
    }
    std::lock_guard lock(line_->mu);
    if (line_->hungUp) {
      error_ = EIO;
      return false;
    }
    status.cbInQue = static_cast<uint32_t>(line_->incoming.size());
    // cbOutQue stays 0 unless countsOutput is set, so by default the output looks sent as soon as
    // Write returns.
    status.cbOutQue = line_->countsOutput ? static_cast<uint32_t>(line_->unread.size()) : 0;
    return true;
  }
  bool WaitEvent(uint32_t& events) override {
    events = 0;
    if (!Call("WaitEvent")) {
      return false;
    }
    std::unique_lock lock(line_->mu);
    // Wakes on a cleared mask, a cancel, a hang-up or pending bytes; a hang-up alone still returns
    // true with EV_RXCHAR, and it is the next ClearError that reports EIO.
    line_->cv.wait(lock, [&] {
      return mask_ == 0 || line_->cancelled || line_->hungUp || !line_->incoming.empty();
    });
    if (line_->cancelled || mask_ == 0) {
      // The cancel flag is consumed here, so one CancelWait releases one wait; a cancel made while
      // no thread waits makes the next WaitEvent return false at once.
      line_->cancelled = false;
      return false;
    }
    events = EV_RXCHAR;
    return true;
  }
  void CancelWait() override {
    std::lock_guard lock(line_->mu);
    line_->cancelled = true;
    line_->cv.notify_all();
  }
  bool Read(void* dest, uint32_t count, uint32_t& got) override {
    got = 0;
    if (!Call("Read")) {
      return false;
    }
    std::lock_guard lock(line_->mu);
    auto* out = static_cast<uint8_t*>(dest);
    // Never blocks: copies up to count bytes, oldest first, and succeeds with got 0 when nothing
    // is queued.
    while (got < count && !line_->incoming.empty()) {
      out[got++] = line_->incoming.front();
      line_->incoming.pop_front();
    }
    return true;
  }
  bool Write(const void* src, uint32_t count, uint32_t& written) override {
    written = 0;
    if (!Call("Write")) {
      return false;
    }
    std::lock_guard lock(line_->mu);
    // Succeeds with written 0 and records nothing in unread, written, writes or the log.
    if (line_->writeTakesNothing) {
      return true;
    }
    // writeChunk caps each write: with writeChunk 4, a Write of 10 bytes reports 4 written, and
    // only those 4 bytes go to unread, written and writes.
    written = line_->writeChunk > 0 ? std::min(count, line_->writeChunk) : count;
    const auto* in = static_cast<const uint8_t*>(src);
    if (line_->keepUnread) {
      line_->unread.insert(line_->unread.end(), in, in + written);
    }
    if (line_->keepWritten) {
      line_->written.insert(line_->written.end(), in, in + written);
      line_->writes.emplace_back(in, in + written);
    }
    if (line_->log != nullptr) {
      line_->log->Add("write " + std::to_string(written));
    }
    return true;
  }
  bool Drain(uint32_t slackMs, uint32_t& left) override {
    left = 0;
    if (!Call("Drain(" + std::to_string(slackMs) + ")")) {
      return false;
    }
    // onDrain is copied under the lock and run without it, because the callback may call
    // TakeUnread, which takes the same mutex.
    std::function<void()> box;
    {
      std::lock_guard lock(line_->mu);
      box = line_->onDrain;
    }
    if (box) {
      box();
    }
    std::lock_guard lock(line_->mu);
    left = line_->countsOutput ? static_cast<uint32_t>(line_->unread.size()) : 0;
    // Succeeds only when the box has read everything; without countsOutput, left is always 0.
    return left == 0;
  }
  bool Close() override {
    if (!Call("Close")) {
      return false;
    }
    // From here on Call fails every operation with EBADF, but it still records each one.
    valid_ = false;
    return true;
  }

 private:
  // Records the call and applies an injected failure.
  bool Call(const std::string& what) {
    std::lock_guard lock(line_->mu);
    if (line_->keepCalls) {
      line_->calls.push_back(what);
    }
    if (!valid_) {
      error_ = EBADF;
      return false;
    }
    // The operation name is the text before '(', or the whole string when there is none:
    // SetMask(1) becomes SetMask.
    std::string op = what.substr(0, what.find('('));
    auto it = line_->fail.find(op);
    if (it != line_->fail.end()) {
      error_ = it->second;
      return false;
    }
    return true;
  }

  std::shared_ptr<FakeLine> line_;
  bool valid_;
  int error_;
  uint32_t mask_ = 0;
  DCB state_{};
};

}  // namespace

// Open is recorded even when keepCalls is false; with openFails it returns an invalid device
// carrying openError rather than no device, so callers check IsValid.
std::unique_ptr<SerialDevice> FakeSerialDevices::Open(const std::string& name) {
  std::lock_guard lock(line_->mu);
  line_->calls.push_back("Open(" + name + ")");
  if (line_->openFails) {
    return std::make_unique<FakeDevice>(line_, false, line_->openError);
  }
  return std::make_unique<FakeDevice>(line_, true, 0);
}

}  // namespace wick::test
