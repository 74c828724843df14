/*
 * Turns a flash run's events and state into output in one of three styles. In kLines, Event writes
 * a start line and a line per written block to out_, and Finished a done or fail line; in kBar,
 * Progress and Message redraw a one-line bar on err_ from run_, the last RunOutcome seen.
 * barShown_ records whether the terminal line holds a bar, so Message and Finished erase it before
 * printing. Finished writes its summary to err_ in every style.
 */
#include "cli/reporter.h"

#include <algorithm>

#include "protocol/image_plan.h"
#include "protocol/packet_header.h"
#include "protocol/upgrade_run.h"
#include "util/format.h"

namespace wick::cli {

Reporter::Reporter(ProgressStyle style, std::string port, int64_t fileSize, FILE* out, FILE* err)
    : style_(style), port_(std::move(port)), fileSize_(fileSize), out_(out), err_(err) {}

void Reporter::ClearBar() {
  if (barShown_) {
    // Carriage return, then ESC[K erases from the cursor to the end of the line.
    std::fputs("\r\x1b[K", err_);
    barShown_ = false;
  }
}

void Reporter::Message(const std::string& text) {
  ClearBar();
  std::fprintf(err_, "%s\n", text.c_str());
  std::fflush(err_);
  // No bar is drawn before a Progress has given the run's block total.
  if (style_ == ProgressStyle::kBar && run_.blocksTotal > 0) {
    DrawBar();
  }
}

void Reporter::Event(const EngineEvent& e) {
  if (style_ != ProgressStyle::kLines) {
    return;
  }
  const int blocks = BlockCount(e.imageSize, e.firstOffset);
  switch (e.kind) {
    case EngineEvent::kTransferStarted:
      std::fprintf(out_, "start port=%s code=0x%04x size=%lld blocks=%d first=%d crc=%s\n",
                   port_.c_str(), e.code, static_cast<long long>(fileSize_), blocks, e.firstOffset,
                   FormatCrc(e.crc).c_str());
      break;
    case EngineEvent::kBlockSent:
    case EngineEvent::kBlankSkipped: {
      // Returns before the flush; nothing was written.
      if (!e.written) {
        // A block that did not go out whole is no block of the box's: the run's end says so.
        return;
      }
      const bool blank = e.kind == EngineEvent::kBlankSkipped;
      const int n = BlockNumber(e.offset, e.firstOffset);
      // The end of this block capped at the file size, so the last, short block reports fileSize
      // rather than offset plus a full block.
      const int64_t sent = std::min<int64_t>(e.offset + int64_t{BLOCK_SIZE}, fileSize_);
      std::fprintf(out_,
                   "block port=%s n=%d of=%d offset=%d type=%s resend=%d crc=%s sent=%lld "
                   "size=%lld\n",
                   port_.c_str(), n, blocks, e.offset, blank ? "blank" : "data", e.resend ? 1 : 0,
                   FormatCrc(e.crc).c_str(), static_cast<long long>(sent),
                   static_cast<long long>(fileSize_));
      break;
    }
    default:
      return;
  }
  std::fflush(out_);
}

void Reporter::Progress(const RunOutcome& run) {
  // A change in blocks, resends or restarts redraws at once; otherwise the bar is redrawn at most
  // every 500 ms, so the time left keeps moving while a block is slow.
  const bool moved = run.blocksSent != run_.blocksSent || run.resends != run_.resends ||
                     run.restarts != run_.restarts;
  run_ = run;
  if (style_ == ProgressStyle::kBar && run_.blocksTotal > 0 &&
      (moved || std::chrono::steady_clock::now() - lastDraw_ > std::chrono::milliseconds(500))) {
    DrawBar();
  }
}

void Reporter::DrawBar() {
  lastDraw_ = std::chrono::steady_clock::now();
  // Clamped, so an offset outside the file never draws a bar below 0 or past full.
  const int64_t sent = std::clamp<int64_t>(run_.offset, 0, fileSize_);
  // An empty file shows a full bar rather than dividing by zero.
  const double fraction = fileSize_ > 0 ? static_cast<double>(sent) / fileSize_ : 1.0;
  constexpr int kWidth = 24;
  // Rounded to the nearest cell: half the file fills 12 of 24, 0.53 gives 12.72 + 0.5 and fills
  // 13.
  const int filled = static_cast<int>(fraction * kWidth + 0.5);
  std::string bar(static_cast<size_t>(filled), '#');
  bar.resize(kWidth, '.');
  const double elapsed = run_.durationMs / 1000.0;
  // The image covered per second: a skipped blank block counts at its size, so the rate goes up
  // while blank blocks go by instead of falling as if the line had slowed down.
  const int64_t covered = run_.dataBytes + int64_t{run_.blanks} * BLOCK_SIZE;
  const double rate = elapsed > 0 ? covered / 1024.0 / elapsed : 0;
  // The percentage truncates, so 99.9% shows 99 until the offset reaches the end.
  std::fprintf(err_, "\r\x1b[K[%s] %3d%%  block %d/%d (%d blank)  %.1f KiB/s  %s left", bar.c_str(),
               static_cast<int>(fraction * 100), run_.blocksSent, run_.blocksTotal, run_.blanks,
               rate, FormatDuration(SecondsLeft(run_)).c_str());
  std::fflush(err_);
  barShown_ = true;
}

void Reporter::Finished(const RunOutcome& run, const std::string& message) {
  run_ = run;
  ClearBar();
  if (style_ == ProgressStyle::kLines) {
    if (run.Done()) {
      std::fprintf(out_, "done port=%s crc=%s blocks=%d blanks=%d resends=%d seconds=%.1f\n",
                   port_.c_str(), FormatCrc(run.finalCrc).c_str(), run.blocksSent, run.blanks,
                   run.resends, run.durationMs / 1000.0);
    } else {
      std::string quoted = message;
      // Double quotes become single ones so the reason cannot end its quoted field early.
      std::replace(quoted.begin(), quoted.end(), '"', '\'');
      std::fprintf(out_, "fail port=%s exit=%d block=%d of=%d reason=\"%s\"\n", port_.c_str(),
                   run.exitCode, run.blocksSent, run.blocksTotal, quoted.c_str());
    }
    std::fflush(out_);
  }
  // The human summary goes to err_ in every style, kNone included.
  if (run.Done()) {
    std::fprintf(err_, "%s: done, %s (%d blank) in %s, final CRC %s\n", port_.c_str(),
                 Blocks(run.blocksSent).c_str(), run.blanks,
                 FormatDuration(run.durationMs / 1000.0).c_str(), FormatCrc(run.finalCrc).c_str());
  } else {
    std::fprintf(err_, "%s\n", message.c_str());
  }
  std::fflush(err_);
}

}  // namespace wick::cli
