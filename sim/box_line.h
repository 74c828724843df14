// The box's end of the line, and the bookkeeping of the slave sides that BoxPty keeps open.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace wick::sim {

int64_t NowMs();
int64_t NowNs();  // the steady clock, for the line's time
// strerror of errno, captured at the failure.
std::string SystemReason();

// The slave descriptors that BoxPty objects keep open, by master descriptor.
void KeepSlave(int master, int slave);
void ReleaseKeptSlave(int master);

// After a header with a wrong end mark the tool drops the ten headers that follow it as well, so
// the box repeats its request at this pace until the answer starts, a few more times than needed.
inline constexpr int kRepeatEveryMs = 500;
inline constexpr int kMaxRepeats = 15;

enum class Wait { kOk, kTimeout, kGone, kStopped, kFailed };

// The box's end of the line: bounded reads and writes that a stop request wakes up. Bytes read
// beyond what was asked for stay pending for the next read.
//
// With a baud rate, the line takes the time a UART's does, 10 bits a byte (8N1), on a
// pseudo-terminal too: a byte the tool wrote counts as received only at its arrival time (the
// line was free from the first byte of a burst on, and each byte follows the one before it), and
// the box's own bytes go out in small pieces, each when its last byte would have crossed the line.
class Line {
 public:
  Line(int fd, std::stop_token stop, uint32_t baud = 0)
      : fd_(fd), stop_(std::move(stop)), byte_ns_(baud > 0 ? 10'000'000'000 / baud : 0) {
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ >= 0) {
      on_stop_.emplace(stop_, [this] {
        uint64_t one = 1;
        ssize_t written = write(wake_, &one, sizeof one);
        (void)written;
      });
    } else {
      error_ = "eventfd: " + SystemReason();
    }
    int flags = fcntl(fd_, F_GETFL);
    if (flags < 0 || fcntl(fd_, F_SETFL, flags | O_NONBLOCK) < 0) {
      error_ = "the line's descriptor: " + SystemReason();
    }
  }

  ~Line() {
    on_stop_.reset();
    if (wake_ >= 0) {
      close(wake_);
    }
  }

  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;

  bool usable() const { return wake_ >= 0 && error_.empty(); }
  const std::string& error() const { return error_; }

  // Waits until `count` bytes are pending. timeoutMs bounds the wait for the first byte and every
  // gap after it (negative: no limit). While no byte has come, `repeat` (if given) is called every
  // kRepeatEveryMs, at most kMaxRepeats times.
  Wait Fill(size_t count, int timeoutMs, const std::function<Wait()>& repeat = {}) {
    const size_t startSize = pending_.size();
    int64_t deadline = NowMs() + timeoutMs;
    int64_t nextRepeat = NowMs() + kRepeatEveryMs;
    int repeats = 0;
    while (Arrived() < count) {
      int64_t now = NowMs();
      bool mayRepeat = repeat && pending_.size() == startSize && repeats < kMaxRepeats;
      int64_t wait = timeoutMs < 0 ? -1 : std::max<int64_t>(0, deadline - now);
      if (mayRepeat) {
        int64_t untilRepeat = std::max<int64_t>(0, nextRepeat - now);
        wait = wait < 0 ? untilRepeat : std::min(wait, untilRepeat);
      }
      int64_t waitNs = wait < 0 ? -1 : wait * 1'000'000;
      // Every byte wanted has been read and is still on the line: wake when the last one arrives.
      const bool onLine = pending_.size() >= count;
      if (onLine) {
        int64_t untilArrival = std::max<int64_t>(0, arrival_ns_[count - 1] - NowNs());
        waitNs = waitNs < 0 ? untilArrival : std::min(waitNs, untilArrival);
      }
      short revents = 0;
      Wait w = PollFor(POLLIN, waitNs, revents);
      if (w == Wait::kOk) {
        size_t before = pending_.size();
        Wait r = ReadSome(revents);
        if (pending_.size() > before) {
          deadline = NowMs() + timeoutMs;
        }
        if (r != Wait::kOk) {
          return pending_.size() >= count ? Wait::kOk : r;
        }
        continue;
      }
      if (w != Wait::kTimeout) {
        return w;
      }
      if (onLine) {
        continue;  // the tool sent it all; only the line's time is left
      }
      now = NowMs();
      if (mayRepeat && now >= nextRepeat) {
        if (Wait r = repeat(); r != Wait::kOk) {
          return r;
        }
        ++repeats;
        nextRepeat = NowMs() + kRepeatEveryMs;
        deadline = NowMs() + timeoutMs;
      } else if (timeoutMs >= 0 && now >= deadline) {
        return Wait::kTimeout;
      }
    }
    return Wait::kOk;
  }

  std::vector<uint8_t> Take(size_t count) {
    count = std::min(count, pending_.size());
    arrival_ns_.erase(arrival_ns_.begin(), arrival_ns_.begin() + static_cast<ptrdiff_t>(std::min(
                                                                     count, arrival_ns_.size())));
    std::vector<uint8_t> out(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(count));
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(count));
    return out;
  }

  size_t pending() const { return pending_.size(); }

  // Writes all bytes; timeoutMs bounds each wait for room on the line (negative: no limit).
  Wait Write(const std::vector<uint8_t>& bytes, int timeoutMs) {
    if (byte_ns_ == 0) {
      return WriteNow(bytes.data(), bytes.size(), timeoutMs);
    }
    const int64_t start = std::max(NowNs(), send_free_ns_);
    const size_t piece = static_cast<size_t>(std::max<int64_t>(1, kPieceNs / byte_ns_));
    for (size_t done = 0; done < bytes.size();) {
      size_t n = std::min(piece, bytes.size() - done);
      int64_t due = start + static_cast<int64_t>(done + n) * byte_ns_;
      if (Wait w = SleepUntil(due); w != Wait::kOk) {
        return w;
      }
      if (Wait w = WriteNow(bytes.data() + done, n, timeoutMs); w != Wait::kOk) {
        return w;
      }
      done += n;
      send_free_ns_ = due;
    }
    return Wait::kOk;
  }

 private:
  // About a millisecond of the line per piece the box sends.
  static constexpr int64_t kPieceNs = 1'000'000;

  // The bytes that have crossed the line by now (all that were read, without line time).
  size_t Arrived() const {
    if (byte_ns_ == 0) {
      return pending_.size();
    }
    return static_cast<size_t>(std::upper_bound(arrival_ns_.begin(), arrival_ns_.end(), NowNs()) -
                               arrival_ns_.begin());
  }

  // Sleeps until the steady clock reaches dueNs, or a stop.
  Wait SleepUntil(int64_t dueNs) {
    for (;;) {
      int64_t left = dueNs - NowNs();
      if (stop_.stop_requested()) {
        return Wait::kStopped;
      }
      if (left <= 0) {
        return Wait::kOk;
      }
      pollfd wake{wake_, POLLIN, 0};
      timespec ts{static_cast<time_t>(left / 1'000'000'000),
                  static_cast<long>(left % 1'000'000'000)};
      if (ppoll(&wake, 1, &ts, nullptr) > 0) {
        return Wait::kStopped;
      }
    }
  }

  Wait WriteNow(const uint8_t* bytes, size_t size, int timeoutMs) {
    size_t done = 0;
    int64_t deadline = NowMs() + timeoutMs;
    while (done < size) {
      ssize_t n = write(fd_, bytes + done, size - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
        deadline = NowMs() + timeoutMs;
        continue;
      }
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        int64_t wait = timeoutMs < 0 ? -1 : deadline - NowMs();
        if (timeoutMs >= 0 && wait <= 0) {
          return Wait::kTimeout;
        }
        short revents = 0;
        Wait w = PollFor(POLLOUT, wait < 0 ? -1 : wait * 1'000'000, revents);
        if (w == Wait::kOk && (revents & POLLOUT) == 0) {
          return Wait::kGone;
        }
        if (w != Wait::kOk && w != Wait::kTimeout) {
          return w;
        }
        continue;
      }
      if (n == 0 || errno == EIO || errno == EPIPE) {
        return Wait::kGone;
      }
      error_ = "writing to the line: " + SystemReason();
      return Wait::kFailed;
    }
    return Wait::kOk;
  }

  // timeoutNs < 0: no limit.
  Wait PollFor(short events, int64_t timeoutNs, short& revents) {
    if (stop_.stop_requested()) {
      return Wait::kStopped;
    }
    pollfd fds[2] = {{fd_, events, 0}, {wake_, POLLIN, 0}};
    timespec ts{static_cast<time_t>(timeoutNs / 1'000'000'000),
                static_cast<long>(timeoutNs % 1'000'000'000)};
    int n = ppoll(fds, 2, timeoutNs < 0 ? nullptr : &ts, nullptr);
    if (n < 0) {
      if (errno == EINTR) {
        return Wait::kTimeout;  // the caller looks at its clock again
      }
      error_ = "poll: " + SystemReason();
      return Wait::kFailed;
    }
    if (fds[1].revents != 0 || stop_.stop_requested()) {
      return Wait::kStopped;
    }
    if (n == 0) {
      return Wait::kTimeout;
    }
    if ((fds[0].revents & POLLNVAL) != 0) {
      error_ = "the line's descriptor is not open";
      return Wait::kFailed;
    }
    revents = fds[0].revents;
    return Wait::kOk;
  }

  // Reads what the line holds. A read of 0 or EIO means the tool's side went away; so does a
  // hang-up with nothing left to read.
  Wait ReadSome(short revents) {
    for (;;) {
      uint8_t buffer[16384];
      ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n > 0) {
        pending_.insert(pending_.end(), buffer, buffer + n);
        if (byte_ns_ > 0) {
          // A burst starts when its first byte was read, or queues behind the one still on the
          // line.
          int64_t t = std::max(NowNs(), last_arrival_ns_);
          for (ssize_t i = 0; i < n; ++i) {
            t += byte_ns_;
            arrival_ns_.push_back(t);
          }
          last_arrival_ns_ = t;
        }
        if (!heard_) {
          heard_ = true;
          ReleaseKeptSlave(fd_);
        }
        continue;
      }
      if (n == 0) {
        return Wait::kGone;
      }
      if (errno == EINTR) {
        continue;
      }
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        return (revents & (POLLHUP | POLLERR)) != 0 && (revents & POLLIN) == 0 ? Wait::kGone
                                                                               : Wait::kOk;
      }
      if (errno == EIO) {
        return Wait::kGone;
      }
      error_ = "reading from the line: " + SystemReason();
      return Wait::kFailed;
    }
  }

  int fd_;
  int wake_ = -1;
  std::stop_token stop_;
  std::optional<std::stop_callback<std::function<void()>>> on_stop_;
  std::vector<uint8_t> pending_;
  const int64_t byte_ns_;            // one byte's time on the line; 0: no line time
  std::vector<int64_t> arrival_ns_;  // per pending byte, when it has crossed the line
  int64_t last_arrival_ns_ = 0;
  int64_t send_free_ns_ = 0;  // when the box's last byte has gone out
  std::string error_;
  bool heard_ = false;
};

}  // namespace wick::sim
