/*
 * Line wraps the box's end of the line as a non-blocking descriptor. A stop request wakes every
 * wait through an eventfd. When a baud rate is given, reads and writes are paced to it: each byte
 * read gets an arrival time ten bit times after the one before it, and Arrived counts only bytes
 * whose time has passed. Fill waits for bytes and may resend a request, Take removes them from the
 * front, and Write sends in paced pieces. Hold, DropUnread and DropUntilQuiet let the line fill up
 * unread and then empty it.
 */
#include "sim/box_line.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/steady_time.h"

namespace wick::sim {

// byte_ns_ is ten bit times: at 115200 baud, 10'000'000'000 / 115200 gives 86805 ns per byte. A
// baud of 0 turns pacing off.
Line::Line(int fd, std::stop_token stop, uint32_t baud, std::function<void()> heard)
    : fd_(fd),
      stop_(std::move(stop)),
      byte_ns_(baud > 0 ? 10'000'000'000 / baud : 0),
      heard_(std::move(heard)) {
  wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_ >= 0) {
    // The stop callback makes the eventfd readable, and ppoll in PollFor and SleepUntil wakes on
    // it. Nothing ever reads it back, so once a stop is requested it stays readable.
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

// The callback is dropped before the eventfd is closed, so a late stop cannot write to a closed
// descriptor.
Line::~Line() {
  on_stop_.reset();
  if (wake_ >= 0) {
    close(wake_);
  }
}

// The deadline is reset by every new byte and every repeat, so timeoutMs limits silence rather
// than total time; a negative timeout waits for ever.
Wait Line::Fill(size_t count, int timeoutMs, const std::function<Wait()>& repeat) {
  const size_t startSize = pending_.size();
  int64_t deadline = platform::SteadyNowMs() + timeoutMs;
  int64_t nextRepeat = platform::SteadyNowMs() + kRepeatEveryMs;
  int repeats = 0;
  while (Arrived() < count) {
    int64_t now = platform::SteadyNowMs();
    // Repeats happen only while nothing new has come since the call began, so they stop as soon as
    // the tool's answer starts.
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
      // The bytes have been read but are still crossing the line. The wait ends when the last
      // wanted byte, index count - 1, is due.
      int64_t untilArrival = std::max<int64_t>(0, arrival_ns_[count - 1] - platform::SteadyNowNs());
      waitNs = waitNs < 0 ? untilArrival : std::min(waitNs, untilArrival);
    }
    short revents = 0;
    Wait w = PollFor(POLLIN, waitNs, revents);
    if (w == Wait::kOk) {
      size_t before = pending_.size();
      Wait r = ReadSome(revents);
      if (pending_.size() > before) {
        deadline = platform::SteadyNowMs() + timeoutMs;
      }
      if (r != Wait::kOk) {
        // A hang-up or failure still counts as success if enough bytes were already read.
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
    now = platform::SteadyNowMs();
    if (mayRepeat && now >= nextRepeat) {
      if (Wait r = repeat(); r != Wait::kOk) {
        return r;
      }
      ++repeats;
      nextRepeat = platform::SteadyNowMs() + kRepeatEveryMs;
      deadline = platform::SteadyNowMs() + timeoutMs;
    } else if (timeoutMs >= 0 && now >= deadline) {
      return Wait::kTimeout;
    }
  }
  return Wait::kOk;
}

// Take ignores arrival times, so callers take bytes only after Fill. arrival_ns_ is empty when
// pacing is off, hence the min.
std::vector<uint8_t> Line::Take(size_t count) {
  count = std::min(count, pending_.size());
  arrival_ns_.erase(arrival_ns_.begin(), arrival_ns_.begin() + static_cast<ptrdiff_t>(std::min(
                                                                   count, arrival_ns_.size())));
  std::vector<uint8_t> out(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(count));
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(count));
  return out;
}

Wait Line::Write(const std::vector<uint8_t>& bytes, int timeoutMs) {
  if (byte_ns_ == 0) {
    return WriteNow(bytes.data(), bytes.size(), timeoutMs);
  }
  // A write starts no earlier than the end of the previous one, so writes queue one behind
  // another. Each piece is written when its last byte would have finished.
  const int64_t start = std::max(platform::SteadyNowNs(), send_free_ns_);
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

// Reads nothing, so unread bytes stay on the line. Running out of time is reported as kTimeout
// unless a stop was requested.
Wait Line::Hold(int timeoutMs) {
  const int64_t deadline = platform::SteadyNowMs() + timeoutMs;
  for (;;) {
    const int64_t left = deadline - platform::SteadyNowMs();
    if (left <= 0) {
      return stop_.stop_requested() ? Wait::kStopped : Wait::kTimeout;
    }
    // No events asked for: only a hang-up, an error or the stop wakes the wait.
    short revents = 0;
    Wait w = PollFor(0, left * 1'000'000, revents);
    if (w == Wait::kOk && (revents & (POLLHUP | POLLERR)) != 0) {
      return Wait::kGone;
    }
    if (w != Wait::kOk && w != Wait::kTimeout) {
      return w;
    }
  }
}

void Line::DropUnread() {
  tcflush(fd_, TCIFLUSH);  // on a descriptor that is no terminal, only the pending bytes go
  pending_.clear();
  arrival_ns_.clear();
  last_arrival_ns_ = 0;
}

// Each round drops everything, then waits quietMs for more. The limit is counted from the start
// and checked only after more bytes arrive.
Wait Line::DropUntilQuiet(int quietMs, int limitMs) {
  const int64_t deadline = platform::SteadyNowMs() + limitMs;
  for (;;) {
    DropUnread();
    short revents = 0;
    Wait w = PollFor(POLLIN, int64_t{quietMs} * 1'000'000, revents);
    if (w == Wait::kTimeout) {
      return Wait::kOk;  // quiet
    }
    if (w != Wait::kOk) {
      return w;
    }
    // A hang-up or error with no data means the other end has closed.
    if ((revents & POLLIN) == 0 && (revents & (POLLHUP | POLLERR)) != 0) {
      return Wait::kGone;
    }
    if (platform::SteadyNowMs() >= deadline) {
      return Wait::kTimeout;
    }
  }
}

// The arrival times only ever go up, because each burst starts at or after the last one, so
// upper_bound finds how many are due.
size_t Line::Arrived() const {
  if (byte_ns_ == 0) {
    return pending_.size();
  }
  return static_cast<size_t>(
      std::upper_bound(arrival_ns_.begin(), arrival_ns_.end(), platform::SteadyNowNs()) -
      arrival_ns_.begin());
}

// Polls only the eventfd, so any event on it means stop.
Wait Line::SleepUntil(int64_t dueNs) {
  for (;;) {
    int64_t left = dueNs - platform::SteadyNowNs();
    if (stop_.stop_requested()) {
      return Wait::kStopped;
    }
    if (left <= 0) {
      return Wait::kOk;
    }
    pollfd wake{wake_, POLLIN, 0};
    timespec ts{static_cast<time_t>(left / 1'000'000'000), static_cast<long>(left % 1'000'000'000)};
    if (ppoll(&wake, 1, &ts, nullptr) > 0) {
      return Wait::kStopped;
    }
  }
}

// The deadline resets after every partial write, so timeoutMs limits how long the line may stay
// full.
Wait Line::WriteNow(const uint8_t* bytes, size_t size, int timeoutMs) {
  size_t done = 0;
  int64_t deadline = platform::SteadyNowMs() + timeoutMs;
  while (done < size) {
    ssize_t n = write(fd_, bytes + done, size - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      deadline = platform::SteadyNowMs() + timeoutMs;
      continue;
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      int64_t wait = timeoutMs < 0 ? -1 : deadline - platform::SteadyNowMs();
      if (timeoutMs >= 0 && wait <= 0) {
        return Wait::kTimeout;
      }
      short revents = 0;
      Wait w = PollFor(POLLOUT, wait < 0 ? -1 : wait * 1'000'000, revents);
      // A wake without POLLOUT comes from a hang-up or error on the line.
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

// An interrupted poll is reported as kTimeout, so callers recheck their clocks. revents is set
// only on kOk, and a negative timeout waits without limit.
Wait Line::PollFor(short events, int64_t timeoutNs, short& revents) {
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

// Reads until the descriptor would block. The first bytes ever read call heard_ exactly once.
Wait Line::ReadSome(short revents) {
  for (;;) {
    uint8_t buffer[16384];
    ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n > 0) {
      pending_.insert(pending_.end(), buffer, buffer + n);
      if (byte_ns_ > 0) {
        // A burst starts when its first byte was read, or queues behind the one still on the
        // line.
        int64_t t = std::max(platform::SteadyNowNs(), last_arrival_ns_);
        for (ssize_t i = 0; i < n; ++i) {
          t += byte_ns_;
          arrival_ns_.push_back(t);
        }
        last_arrival_ns_ = t;
      }
      if (!spoke_) {
        spoke_ = true;
        if (heard_) {
          heard_();
        }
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
      // With nothing left to read, a hang-up without POLLIN means the other end is gone.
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

}  // namespace wick::sim
