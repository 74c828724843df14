// The box's end of the line: bounded reads and writes that a stop request wakes up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/system_reason.h"

namespace wick::sim {

using platform::SystemReason;

// After a header with a wrong end mark the tool drops the ten headers that follow it as well, so
// the box repeats its request at this pace until the answer starts, a few more times than needed.
inline constexpr int kRepeatEveryMs = 500;
inline constexpr int kMaxRepeats = 15;

enum class Wait { kOk, kTimeout, kGone, kStopped, kFailed };

// Bytes read beyond what was asked for stay pending for the next read.
//
// With a baud rate, the line takes the time a UART's does, 10 bits a byte (8N1), on a
// pseudo-terminal too: a byte the tool wrote counts as received only at its arrival time (the
// line was free from the first byte of a burst on, and each byte follows the one before it), and
// the box's own bytes go out in small pieces, each when its last byte would have crossed the line.
class Line {
 public:
  // Puts fd into non-blocking mode; it stays the caller's. `heard` (if given) is called once, when
  // the tool's first byte has been read.
  Line(int fd, std::stop_token stop, uint32_t baud = 0, std::function<void()> heard = {});
  ~Line();
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;

  bool usable() const { return wake_ >= 0 && error_.empty(); }
  const std::string& error() const { return error_; }

  // Waits until `count` bytes are pending. timeoutMs bounds the wait for the first byte and every
  // gap after it (negative: no limit). While no byte has come, `repeat` (if given) is called every
  // kRepeatEveryMs, at most kMaxRepeats times.
  Wait Fill(size_t count, int timeoutMs, const std::function<Wait()>& repeat = {});
  std::vector<uint8_t> Take(size_t count);
  size_t pending() const { return pending_.size(); }
  // Writes all bytes; timeoutMs bounds each wait for room on the line (negative: no limit).
  Wait Write(const std::vector<uint8_t>& bytes, int timeoutMs);
  // Reads nothing for timeoutMs: what the tool writes stays on the line. Ends sooner, with kGone,
  // when the tool hangs up, or on stop.
  Wait Hold(int timeoutMs);
  // Discards what the line holds unread: the bytes pending here and the terminal's input queue.
  void DropUnread();
  // Discards what comes until the line has been quiet for quietMs: the rest of a write the tool
  // was in the middle of. kTimeout when it is still not quiet after limitMs; kGone when the tool
  // hangs up.
  Wait DropUntilQuiet(int quietMs, int limitMs);

 private:
  // About a millisecond of the line per piece the box sends.
  static constexpr int64_t kPieceNs = 1'000'000;

  // The bytes that have crossed the line by now (all that were read, without line time).
  size_t Arrived() const;
  // Sleeps until the steady clock reaches dueNs, or a stop.
  Wait SleepUntil(int64_t dueNs);
  Wait WriteNow(const uint8_t* bytes, size_t size, int timeoutMs);
  // timeoutNs < 0: no limit.
  Wait PollFor(short events, int64_t timeoutNs, short& revents);
  // Reads what the line holds. A read of 0 or EIO means the tool's side went away; so does a
  // hang-up with nothing left to read.
  Wait ReadSome(short revents);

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
  std::function<void()> heard_;
  bool spoke_ = false;  // the tool's first byte has been read
};

}  // namespace wick::sim
