#include "platform/network_device.h"

#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/com_port_control.h"
#include "platform/debug_output.h"
#include "platform/device_common.h"
#include "platform/net_connect.h"
#include "platform/steady_time.h"
#include "platform/telnet_codec.h"

namespace wick::platform {

namespace {

constexpr size_t kReadChunk = 4096;

// What the socket may hold unsent or unacknowledged: two of a block's pieces at their largest
// (1,024 bytes of 0xFF doubled), so that, as on a serial port, the tool is never far ahead of the
// line, a server that stops taking bytes makes the next write fail within its timeout, and what is
// queued leaves within a bounded time (Drain). The kernel doubles it for its own bookkeeping.
constexpr int kSendBufferBytes = 4096;

// Keepalive probes after 2 s of silence, one a second: a dead connection is found within
// kDeadConnectionLimit also while nothing is being sent.
void SetSocketOptions(int fd) {
  const int on = 1;
  const int idle = 2;
  const int interval = 1;
  const int count = 3;
  const unsigned limit = static_cast<unsigned>(kDeadConnectionLimit.count());
  // Each piece of a block goes out as it is written, not held back to fill a segment.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
  setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSendBufferBytes, sizeof kSendBufferBytes);
}

const char* ControlName(uint8_t value) {
  switch (value) {
    case rfc2217::kDtrOn:
      return "DTR on";
    case rfc2217::kDtrOff:
      return "DTR off";
    case rfc2217::kRtsOn:
      return "RTS on";
    case rfc2217::kRtsOff:
      return "RTS off";
    default:
      return "no flow control";
  }
}

std::vector<uint8_t> BigEndian32(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

class NetworkDevice final : public DeviceCommon {
 public:
  // A device that did not open.
  explicit NetworkDevice(int error) : DeviceCommon(-1, error) {}

  NetworkDevice(const PortAddress& address, int fd, int wake, int arrived)
      : DeviceCommon(wake, 0),
        address_(address),
        key_(PortKey(address.given)),
        fd_(fd),
        arrived_(arrived),
        dcb_(BoxLineSettings()) {
    if (address.kind == PortKind::kRfc2217) {
      telnet_.emplace();
    }
    MarkNetworkPortOpen(key_, true);
  }
  ~NetworkDevice() override { Close(); }

  // The first exchange after connecting: false with the reason in LastError when the server turned
  // this client away or does not take COM-port control.
  bool Start() {
    if (!telnet_) {
      // A raw port says nothing of its own; a server that turns a client away closes at once.
      const int64_t until = SteadyNowMs() + kTurnedAwayWindow.count();
      std::unique_lock lock(lineMu_);
      WaitUntil(lock, until, [this] { return gone_ != 0; });
      return gone_ == 0 || TurnedAway();
    }
    std::vector<uint8_t> opening;
    {
      std::lock_guard lock(lineMu_);
      opening = telnet_->Opening();
    }
    if (!Send(opening, SteadyNowMs() + kNegotiationBound.count())) {
      return false;
    }
    std::unique_lock lock(lineMu_);
    const bool answered = WaitUntil(lock, SteadyNowMs() + kNegotiationBound.count(), [this] {
      return gone_ != 0 || telnet_->comPort() != rfc2217::ComPortClient::Option::kAsked;
    });
    if (gone_ != 0) {
      return TurnedAway();
    }
    if (!answered) {
      return Fail(kNetNoOptionAnswer);
    }
    if (telnet_->comPort() == rfc2217::ComPortClient::Option::kRefused) {
      return Fail(kNetOptionRefused);
    }
    return true;
  }

  bool IsValid() const override { return fd_ >= 0; }

  bool GetState(DCB& dcb) override {
    if (!Usable()) {
      return false;
    }
    std::lock_guard lock(lineMu_);
    dcb = dcb_;
    return true;
  }

  bool SetState(const DCB& dcb) override {
    if (!Usable()) {
      return false;
    }
    if (!telnet_) {
      Note(
          "the line settings and modem lines of a raw TCP port are the device server's: set "
          "them there (" +
          std::string(kBoxLineText) + ", no flow control)");
      std::lock_guard lock(lineMu_);
      dcb_ = dcb;
      return true;
    }
    const uint8_t parity = static_cast<uint8_t>(dcb.Parity + 1);  // NONE is 1 on the wire
    const uint8_t stop = dcb.StopBits == ONESTOPBIT ? 1 : (dcb.StopBits == TWOSTOPBITS ? 2 : 3);
    const struct {
      uint8_t command;
      std::vector<uint8_t> value;
    } settings[] = {
        {rfc2217::kSetBaudRate, BigEndian32(dcb.BaudRate)},
        {rfc2217::kSetDataSize, {dcb.ByteSize}},
        {rfc2217::kSetParity, {parity}},
        {rfc2217::kSetStopSize, {stop}},
    };
    std::vector<uint8_t> out;
    std::array<uint32_t, std::size(settings)> before{};
    {
      std::lock_guard lock(lineMu_);
      for (size_t i = 0; i < std::size(settings); ++i) {
        before[i] = telnet_->Answers(settings[i].command);
        const std::vector<uint8_t> c =
            rfc2217::ComPortClient::Command(settings[i].command, settings[i].value);
        out.insert(out.end(), c.begin(), c.end());
      }
    }
    if (!Send(out, SteadyNowMs() + kNegotiationBound.count())) {
      return false;
    }
    {
      std::unique_lock lock(lineMu_);
      const bool answered = WaitUntil(lock, SteadyNowMs() + kNegotiationBound.count(), [&] {
        for (size_t i = 0; i < std::size(settings); ++i) {
          if (telnet_->Answers(settings[i].command) == before[i]) {
            return gone_ != 0;
          }
        }
        return true;
      });
      if (gone_ != 0) {
        return Fail(gone_);
      }
      for (const auto& s : settings) {
        if (!answered || telnet_->LastAnswer(s.command) != s.value) {
          return Fail(kNetSettingsRefused);
        }
      }
      dcb_ = dcb;
    }
    return Control(rfc2217::kNoFlowControl) && ApplyRtsControl(dcb);
  }

  // What the box sent before now is dropped: the bytes here, those in the socket, and (RFC 2217)
  // the server's receive buffer, and what comes before the server's answer to that purge. Written
  // bytes are not purged: they may still be on their way to the box, and the server's transmit
  // buffer cannot be drained from here, so purging it could lose a reply counted as sent.
  bool Purge(uint32_t flags) override {
    if (!Usable()) {
      return false;
    }
    if ((flags & (PURGE_RXABORT | PURGE_RXCLEAR)) == 0) {
      return true;
    }
    uint32_t before = 0;
    {
      std::lock_guard lock(lineMu_);
      Pull();
      in_.clear();
      if (!telnet_ || gone_ != 0) {
        return true;
      }
      before = telnet_->Answers(rfc2217::kPurgeData);
      discardUntilPurged_ = true;
    }
    if (!Send(rfc2217::ComPortClient::Command(rfc2217::kPurgeData, {rfc2217::kPurgeReceive}),
              SteadyNowMs() + kNegotiationBound.count())) {
      return LostIsFine();
    }
    std::unique_lock lock(lineMu_);
    if (!noPurgeAnswers_ &&
        !WaitUntil(lock, SteadyNowMs() + kControlAnswerBound.count(),
                   [&] { return gone_ != 0 || telnet_->Answers(rfc2217::kPurgeData) != before; }) &&
        gone_ == 0) {
      noPurgeAnswers_ = true;
      lock.unlock();
      Note("the server did not confirm the purge of its receive buffer within " +
           std::to_string(kControlAnswerBound.count()) + " ms; going on without waiting for it");
      lock.lock();
    }
    discardUntilPurged_ = false;
    return true;
  }

  bool EscapeFunction(uint32_t function) override {
    if (!Usable()) {
      return false;
    }
    uint8_t value = 0;
    switch (function) {
      case SETRTS:
        value = rfc2217::kRtsOn;
        break;
      case CLRRTS:
        value = rfc2217::kRtsOff;
        break;
      case SETDTR:
        value = rfc2217::kDtrOn;
        break;
      case CLRDTR:
        value = rfc2217::kDtrOff;
        break;
      default:
        return Fail(EINVAL);
    }
    return !telnet_ || Control(value);
  }

  bool ClearError(uint32_t& errors, COMSTAT& status) override {
    errors = 0;
    status = COMSTAT{};
    if (!Usable()) {
      return false;
    }
    std::vector<uint8_t> replies;
    {
      std::lock_guard lock(lineMu_);
      Pull();
      if (gone_ != 0) {
        return Fail(gone_);
      }
      status.cbInQue = static_cast<uint32_t>(std::min<size_t>(in_.size(), UINT32_MAX));
      replies.swap(replies_);
    }
    int queued = 0;
    if (ioctl(fd_, SIOCOUTQ, &queued) == 0 && queued > 0) {
      status.cbOutQue = static_cast<uint32_t>(queued);
    }
    SendReplies(replies);
    return true;
  }

  bool WaitEvent(uint32_t& events) override {
    events = 0;
    if (!Usable()) {
      return false;
    }
    for (;;) {
      const uint32_t mask = Mask();
      if (mask == 0) {
        return Fail(EINVAL);
      }
      std::vector<uint8_t> replies;
      {
        std::lock_guard lock(lineMu_);
        Pull();
        replies.swap(replies_);
        // A connection that is gone counts, so that the reader goes on to find out.
        if (!in_.empty() || gone_ != 0) {
          events = mask & EV_RXCHAR;
          return events != 0 || Fail(ECANCELED);
        }
      }
      SendReplies(replies);
      // Bytes the protocol thread took in while it waited for an answer wake the wait too.
      pollfd p[3] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}, {arrived_, POLLIN, 0}};
      if (poll(p, 3, -1) < 0 && errno != EINTR) {
        return Fail();
      }
      uint64_t count = 0;
      if (p[1].revents & POLLIN) {
        [[maybe_unused]] ssize_t r = read(wake_, &count, sizeof count);
        return Fail(ECANCELED);
      }
      if (p[2].revents & POLLIN) {
        [[maybe_unused]] ssize_t r = read(arrived_, &count, sizeof count);
      }
    }
  }

  bool Read(void* dest, uint32_t count, uint32_t& got) override {
    got = 0;
    if (!Usable()) {
      return false;
    }
    auto* out = static_cast<uint8_t*>(dest);
    const ReadBudget budget = ReadBudgetFor(count);
    std::unique_lock lock(lineMu_);
    for (;;) {
      Pull();
      const uint32_t take = static_cast<uint32_t>(std::min<size_t>(count - got, in_.size()));
      std::copy_n(in_.begin(), take, out + got);
      in_.erase(in_.begin(), in_.begin() + take);
      got += take;
      if (got == count || budget.immediate) {
        break;
      }
      if (gone_ != 0) {
        return Fail(gone_);
      }
      const int64_t left = budget.LeftMs(got > 0);
      if (left <= 0) {
        break;
      }
      lock.unlock();
      pollfd p{fd_, POLLIN, 0};
      const int n = poll(&p, 1, static_cast<int>(left));
      lock.lock();
      if (n == 0) {
        Pull();  // what came at the last moment
        const uint32_t last = static_cast<uint32_t>(std::min<size_t>(count - got, in_.size()));
        std::copy_n(in_.begin(), last, out + got);
        in_.erase(in_.begin(), in_.begin() + last);
        got += last;
        break;
      }
    }
    std::vector<uint8_t> replies;
    replies.swap(replies_);
    lock.unlock();
    SendReplies(replies);
    return true;
  }

  // The piece goes out in one send: encoded whole first (0xFF doubled for Telnet), so that the
  // pacing between a block's pieces is kept on the wire.
  bool Write(const void* src, uint32_t count, uint32_t& written) override {
    written = 0;
    if (!Usable()) {
      return false;
    }
    {
      std::lock_guard lock(lineMu_);
      if (gone_ != 0) {
        return Fail(gone_);
      }
    }
    const int64_t deadline = WriteDeadlineFor(count);
    const auto* in = static_cast<const uint8_t*>(src);
    std::vector<uint8_t> encoded;
    if (telnet_) {
      telnet::AppendData(std::span<const uint8_t>(in, count), encoded);
    } else {
      encoded.assign(in, in + count);
    }
    size_t sent = 0;
    const bool ok = Send(encoded, deadline, &sent);
    // The bytes whose whole encoding left; half of a doubled 0xFF that did not is sent first next
    // time, so that the stream stays well formed (see Send).
    size_t at = 0;
    while (written < count && at + (telnet_ && in[written] == telnet::kIac ? 2 : 1) <= sent) {
      at += telnet_ && in[written] == telnet::kIac ? 2 : 1;
      ++written;
    }
    return ok;
  }

  // What the server has not acknowledged yet, with what is still to be sent, bounded like a local
  // line's: twice the line time of what is queued when the wait begins, plus slackMs. Then, as
  // behind an adapter, the line time of what the server may still hold for its serial port.
  bool Drain(uint32_t slackMs, uint32_t& left) override {
    left = 0;
    if (!Usable()) {
      return false;
    }
    uint32_t baud = 0;
    {
      std::lock_guard lock(lineMu_);
      baud = dcb_.BaudRate;
    }
    int64_t deadline = -1;
    for (;;) {
      int queued = 0;
      if (ioctl(fd_, SIOCOUTQ, &queued) != 0) {
        return Fail();
      }
      left = queued > 0 ? static_cast<uint32_t>(queued) : 0;
      if (left == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(OwnBufferMs(baud)));
        return true;
      }
      {
        std::lock_guard lock(lineMu_);
        Pull();
        if (gone_ != 0) {
          return Fail(gone_);  // what was queued is lost with the connection
        }
      }
      if (deadline < 0) {
        deadline = DrainDeadlineFor(left, baud, slackMs);
      }
      const int64_t wait = deadline - SteadyNowMs();
      if (wait <= 0) {
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min<int64_t>(wait, 2)));
    }
  }

  bool Close() override {
    CloseCommon(fd_ >= 0);
    if (arrived_ >= 0) {
      ::close(arrived_);
      arrived_ = -1;
    }
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
      MarkNetworkPortOpen(key_, false);
    }
    return true;
  }

 private:
  // Dropping a modem line or purging a connection that is gone has nothing left to do: a close
  // after a lost line must succeed, or the port could not be opened afresh. A send that only ran
  // out of time still fails.
  bool LostIsFine() {
    std::lock_guard lock(lineMu_);
    Pull();
    return gone_ != 0 || sendBroken_;
  }

  // The server closed the connection as it came; what it said before is kept for the words of
  // the failure ("Port already in use", "Device open failure: ..."). Called with lineMu_ held.
  bool TurnedAway() {
    std::string said;
    for (uint8_t b : in_) {
      if (b >= 0x20 && b < 0x7F) {
        said += static_cast<char>(b);
      } else if (!said.empty() && said.back() != ' ') {
        said += ' ';
      }
    }
    while (!said.empty() && said.back() == ' ') {
      said.pop_back();
    }
    NoteServerWords(key_, said.substr(0, 200));
    return Fail(kNetClosedAtOnce);
  }

  void Note(const std::string& text) { DebugOutput(address_.given + ": " + text + "\n"); }

  // Takes in what the socket holds: the line's bytes into in_, Telnet's commands handled (answers
  // into replies_), the end of the connection into gone_. Called with lineMu_ held; never waits.
  void Pull() {
    uint8_t chunk[kReadChunk];
    bool tookData = false;
    while (gone_ == 0) {
      const ssize_t n = recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        break;
      }
      if (n <= 0) {
        // The server closed the connection (ser2net when it is stopped, or when it hands the port
        // to another client), or the network broke it (ETIMEDOUT after kDeadConnectionLimit).
        gone_ = n == 0 || errno == EPIPE ? ECONNRESET : errno;
        break;
      }
      const std::span<const uint8_t> bytes(chunk, static_cast<size_t>(n));
      if (!telnet_) {
        in_.insert(in_.end(), bytes.begin(), bytes.end());
        tookData = true;
        continue;
      }
      std::vector<uint8_t> data;
      std::vector<telnet::Command> commands;
      decoder_.Feed(bytes, data, commands);
      size_t keepFrom = 0;
      for (const telnet::Command& c : commands) {
        const uint32_t purges = telnet_->Answers(rfc2217::kPurgeData);
        telnet_->Take(c, replies_);
        // What came before the server's answer to a purge was on its way before the purge.
        if (discardUntilPurged_ && telnet_->Answers(rfc2217::kPurgeData) != purges) {
          discardUntilPurged_ = false;
          in_.clear();
          keepFrom = c.at;
        }
      }
      if (discardUntilPurged_) {
        keepFrom = data.size();
      }
      in_.insert(in_.end(), data.begin() + static_cast<ptrdiff_t>(keepFrom), data.end());
      tookData = tookData || keepFrom < data.size();
    }
    if (tookData) {
      uint64_t one = 1;
      [[maybe_unused]] ssize_t r = write(arrived_, &one, sizeof one);
    }
  }

  // Waits (lineMu_ held by `lock`, released while waiting) until done() or the deadline; true when
  // done() came. The socket is looked at whenever it has something, and every few milliseconds in
  // case the receive thread took it in.
  bool WaitUntil(std::unique_lock<std::mutex>& lock, int64_t deadline,
                 const std::function<bool()>& done) {
    for (;;) {
      Pull();
      std::vector<uint8_t> replies;
      replies.swap(replies_);
      if (!replies.empty()) {
        lock.unlock();
        SendReplies(replies);
        lock.lock();
      }
      if (done()) {
        return true;
      }
      const int64_t left = deadline - SteadyNowMs();
      if (left <= 0) {
        return false;
      }
      lock.unlock();
      pollfd p{fd_, POLLIN, 0};
      poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 5)));
      lock.lock();
    }
  }

  // Sends bytes whole, waiting for room until the deadline. False with the errno (ETIMEDOUT when
  // the deadline passed; ECONNRESET when the connection is gone); `sent` says how many went.
  bool Send(const std::vector<uint8_t>& bytes, int64_t deadline, size_t* sent = nullptr) {
    std::lock_guard lock(sendMu_);
    // Half of a doubled 0xFF left by a write that timed out goes first.
    std::vector<uint8_t> all;
    const std::vector<uint8_t>* out = &bytes;
    if (!unsentHalf_.empty()) {
      all = unsentHalf_;
      all.insert(all.end(), bytes.begin(), bytes.end());
      out = &all;
    }
    const size_t extra = out->size() - bytes.size();
    size_t done = 0;
    int error = 0;
    while (done < out->size()) {
      const ssize_t n = send(fd_, out->data() + done, out->size() - done, MSG_NOSIGNAL);
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        error = errno == EPIPE ? ECONNRESET : errno;
        sendBroken_ = true;
        break;
      }
      const int64_t left = deadline - SteadyNowMs();
      if (left <= 0) {
        error = ETIMEDOUT;
        break;
      }
      pollfd p{fd_, POLLOUT, 0};
      poll(&p, 1, static_cast<int>(left));
    }
    unsentHalf_.clear();
    const size_t ofBytes = done > extra ? done - extra : 0;
    if (sent != nullptr) {
      *sent = ofBytes;
    }
    if (error == 0) {
      return true;
    }
    // A doubled 0xFF cut after its first half: the second goes out before anything else.
    if (telnet_ && ofBytes > 0 && ofBytes < bytes.size() && bytes[ofBytes - 1] == telnet::kIac &&
        bytes[ofBytes] == telnet::kIac) {
      size_t run = 0;
      for (size_t i = ofBytes; i > 0 && bytes[i - 1] == telnet::kIac; --i) {
        ++run;
      }
      if (run % 2 == 1) {
        unsentHalf_ = {telnet::kIac};
      }
    }
    return Fail(error);
  }

  void SendReplies(const std::vector<uint8_t>& replies) {
    if (!replies.empty()) {
      Send(replies, SteadyNowMs() + kNegotiationBound.count());
    }
  }

  // SET-CONTROL, waiting briefly for the server's answer (see kControlAnswerBound).
  bool Control(uint8_t value) {
    uint32_t before = 0;
    {
      std::lock_guard lock(lineMu_);
      if (gone_ != 0) {
        return true;
      }
      before = telnet_->Answers(rfc2217::kSetControl);
    }
    if (!Send(rfc2217::ComPortClient::Command(rfc2217::kSetControl, {value}),
              SteadyNowMs() + kNegotiationBound.count())) {
      return LostIsFine();
    }
    std::unique_lock lock(lineMu_);
    if (noControlAnswers_ || WaitUntil(lock, SteadyNowMs() + kControlAnswerBound.count(), [&] {
          return gone_ != 0 || telnet_->Answers(rfc2217::kSetControl) != before;
        })) {
      return true;
    }
    noControlAnswers_ = true;
    lock.unlock();
    Note(std::string("the server did not confirm SET-CONTROL (") + ControlName(value) +
         ") within " + std::to_string(kControlAnswerBound.count()) +
         " ms: its port may have no modem lines (a pseudo-terminal); going on without waiting "
         "for such answers");
    return true;
  }

  PortAddress address_;
  std::string key_;
  int fd_ = -1;
  int arrived_ = -1;  // bytes taken in by a thread other than the reader

  std::mutex lineMu_;  // everything below but what sendMu_ guards
  DCB dcb_;
  std::deque<uint8_t> in_;  // the line's bytes, Telnet taken out
  int gone_ = 0;            // the errno with which the connection ended; 0 while it is up
  std::optional<rfc2217::ComPortClient> telnet_;
  telnet::Decoder decoder_;
  std::vector<uint8_t> replies_;  // answers to the server's negotiation, not sent yet
  bool discardUntilPurged_ = false;
  bool noControlAnswers_ = false;
  bool noPurgeAnswers_ = false;

  std::mutex sendMu_;
  std::vector<uint8_t> unsentHalf_;
  std::atomic<bool> sendBroken_{false};  // a send failed: the connection is gone
};

}  // namespace

std::unique_ptr<SerialDevice> UnopenedDevice(int error) {
  return std::make_unique<NetworkDevice>(error);
}

std::unique_ptr<SerialDevice> OpenNetworkDevice(const PortAddress& address) {
  int error = 0;
  const int fd = ConnectTcp(address.host, address.port, kConnectBound, error);
  if (fd < 0) {
    return UnopenedDevice(error);
  }
  SetSocketOptions(fd);
  const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  const int arrived = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0 || arrived < 0) {
    error = errno;
    for (int f : {fd, wake, arrived}) {
      if (f >= 0) {
        close(f);
      }
    }
    return UnopenedDevice(error);
  }
  auto device = std::make_unique<NetworkDevice>(address, fd, wake, arrived);
  if (!device->Start()) {
    error = device->LastError();
    device->Close();
    return UnopenedDevice(error);
  }
  return device;
}

}  // namespace wick::platform
