/*
 * Tracks one upgrade run from its announcement to its ending, turning engine events, arriving
 * bytes, line state and the clock into a RunOutcome with an exit code. Announce or Refuse begins a
 * fresh outcome; OnEvent, OnBytes, OnLineState and CheckProgress advance it only while it is
 * running. Every ending goes through End, which stamps the exit code, reason and duration and
 * calls onEnded. Step marks progress by resetting the time and byte count that CheckProgress
 * measures against the step limit.
 */
#include "protocol/upgrade_run.h"
#include "platform/system_reason.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "protocol/packet_header.h"
#include "util/format.h"

namespace wick {

namespace {

// Whole seconds print without a fraction: 30000 gives "30 s", 1500 gives "1.5 s".
std::string Seconds(int64_t ms) {
  char text[32];
  if (ms % 1000 == 0) {
    std::snprintf(text, sizeof text, "%lld s", static_cast<long long>(ms / 1000));
  } else {
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(ms) / 1000);
  }
  return text;
}

}  // namespace

// Built once; ExitCodeOf and EndingName scan it, so kNone, absent here, gets exit code 0 and the
// name "running". kLine and kBox share exit code 4.
const std::vector<EndingInfo>& Endings() {
  static const std::vector<EndingInfo> endings = {
      {RunEnding::kDone, 0, "done", "the box got the whole image and its final CRC"},
      {RunEnding::kPort, 2, "port failed",
       "the port could not be opened (missing, busy, no permission), or it did not appear within "
       "--wait-port"},
      {RunEnding::kImage, 3, "image refused",
       "the image cannot be used (missing, not a regular file, empty, 2 GiB or more, a bad "
       "trailer, too short for every start code of the kind), or cannot be sent for the start "
       "code the box chose; the box is told nothing when the image is refused before the run"},
      {RunEnding::kLine, 4, "line lost",
       "the line was lost, or a block or the final CRC could not be written, or the box did not "
       "take the last bytes"},
      {RunEnding::kBox, 4, "box failed",
       "the box made no step forward within -t, or asked for the final CRC before it had the "
       "whole image"},
      {RunEnding::kRecord, 5, "record not written",
       "the run's record (--report) could not be written, so the box was not told to start; or "
       "the box got its image but the record's final line could not be written"},
      {RunEnding::kInterrupted, 130, "interrupted",
       "interrupted by Ctrl-C, SIGTERM or SIGHUP: nothing more is sent, the port is closed and "
       "DTR dropped (before the announcement: nothing was sent)"},
  };
  return endings;
}

int ExitCodeOf(RunEnding ending) {
  for (const EndingInfo& e : Endings()) {
    if (e.ending == ending) {
      return e.exitCode;
    }
  }
  return 0;  // kNone: not ended
}

const char* EndingName(RunEnding ending) {
  for (const EndingInfo& e : Endings()) {
    if (e.ending == ending) {
      return e.name;
    }
  }
  return "running";
}

std::string Blocks(int n) {
  return std::to_string(n) + (n == 1 ? " block" : " blocks");
}

UpgradeRun::UpgradeRun(platform::Clock& clock) : clock_(clock) {}

void UpgradeRun::Announce(const UpgradeKind& kind, int64_t size) {
  // Ending the running run first lets onEnded report it before its outcome is overwritten.
  if (outcome_.Running()) {
    End(RunState::kFailed, RunEnding::kInterrupted, "a new run was started in its place");
  }
  outcome_ = RunOutcome{};
  outcome_.state = RunState::kAnnounced;
  outcome_.announced = true;
  outcome_.kind = &kind;
  outcome_.fileSize = size;
  written_.clear();
  neededWritten_ = 0;
  startMs_ = clock_.NowMs();
  // The announcement counts as a step, so the step limit runs from it.
  Step();
}

void UpgradeRun::Step() {
  lastStepMs_ = clock_.NowMs();
  bytesSinceStep_ = 0;
}

void UpgradeRun::OnBytes(size_t count) {
  if (outcome_.Running()) {
    // Bytes only shape the wording of a stall; they never reset the step timer.
    bytesSinceStep_ += static_cast<int64_t>(count);
  }
}

std::string WhereTheRunIs(const RunOutcome& run) {
  if (run.state != RunState::kTransferring) {
    return "before the box asked for any block";
  }
  return "at block " + std::to_string(run.blocksSent) + " of " + std::to_string(run.blocksTotal);
}

std::string UpgradeRun::AtBlock() const {
  return WhereTheRunIs(outcome_);
}

void UpgradeRun::OnEvent(const EngineEvent& e) {
  if (!outcome_.Running()) {
    return;
  }
  RunOutcome& o = outcome_;
  switch (e.kind) {
    case EngineEvent::kQueryAnswered:
      Step();
      break;
    case EngineEvent::kTransferStarted: {
      // A box that starts over gets the whole transfer again: only the last one counts.
      if (o.state == RunState::kTransferring) {
        // Only a start that arrives while a transfer is under way counts as a restart; the first
        // start leaves restarts at zero.
        ++o.restarts;
      }
      o.state = RunState::kTransferring;
      o.startCode = e.code;
      o.firstOffset = e.firstOffset;
      o.offset = e.offset;
      o.blocksTotal = BlockCount(e.imageSize, e.firstOffset);
      // Without a region (an engine that did not say), every block of the transfer is needed.
      o.blocksNeeded = e.crcEnd <= e.firstOffset
                           ? o.blocksTotal
                           : static_cast<int>(std::clamp<int64_t>(
                                 BlocksCovering(e.crcEnd, e.firstOffset), 0, o.blocksTotal));
      o.blocksSent = 0;
      o.blanks = 0;
      o.blanksTotal = e.blanks;
      o.finalCrc = e.crc;
      // One flag per block, cleared on every start, so blocks of an earlier transfer never count
      // toward the final-CRC check.
      written_.assign(static_cast<size_t>(std::max(0, o.blocksTotal)), false);
      neededWritten_ = 0;
      Step();
      break;
    }
    case EngineEvent::kBlockSent:
    case EngineEvent::kBlankSkipped: {
      const int index = BlockNumber(e.offset, o.firstOffset) - 1;
      const std::string what =
          "block " + std::to_string(index + 1) + " of " + std::to_string(o.blocksTotal);
      if (!e.written) {
        End(RunState::kFailed, RunEnding::kLine,
            what + " could not be written to the port (" + e.reason + ")");
        break;
      }
      // blocksSent holds the highest block reached, not a count: a first send at or below it adds
      // nothing, and blanks grows only when that highest block moves forward.
      if (e.resend) {
        ++o.resends;
      } else if (index + 1 > o.blocksSent) {
        o.blanks += e.kind == EngineEvent::kBlankSkipped ? 1 : 0;
        o.blocksSent = index + 1;
      }
      // The bounds check keeps an out-of-range offset away from written_, and the flag makes a
      // block sent twice count once; only indices below blocksNeeded raise neededWritten_.
      if (index >= 0 && static_cast<size_t>(index) < written_.size() && !written_[index]) {
        written_[index] = true;
        neededWritten_ += index < o.blocksNeeded ? 1 : 0;
      }
      if (e.kind == EngineEvent::kBlockSent) {
        // Blank blocks get only a short reply with no data, so only data blocks add bytes.
        o.dataBytes += BLOCK_SIZE;
      }
      // offset follows the block just reported, even when a resend stepped back.
      o.offset = e.offset + static_cast<int32_t>(BLOCK_SIZE);
      Step();
      break;
    }
    case EngineEvent::kBlockNotSent:
      // Before any transfer nothing was sent for it, and the box may still send its start code:
      // the run goes on (a box that never starts ends at the step limit). During a transfer, a
      // block the box asked for that cannot go means the box cannot end up with the image.
      if (o.state == RunState::kTransferring) {
        End(RunState::kFailed, RunEnding::kBox,
            "the box asked for a block the image does not have, " + AtBlock() + " (" + e.reason +
                ")");
      }
      break;
    case EngineEvent::kTransferRefused:
      o.startCode = e.code;
      End(RunState::kFailed, RunEnding::kImage,
          "the box asked for " + FormatHex(e.code, 4) +
              ", and the image cannot be sent for it: " + e.reason);
      break;
    case EngineEvent::kUpgradeDone:
      o.finalCrc = e.crc;
      // Checked in order: no transfer yet, too few needed blocks written, then the write of the
      // CRC reply itself; the run is done only when all three pass.
      if (o.state != RunState::kTransferring) {
        End(RunState::kFailed, RunEnding::kBox,
            "the box asked for the final CRC before any transfer started: it has not got the "
            "image");
      } else if (neededWritten_ < o.blocksNeeded) {
        End(RunState::kFailed, RunEnding::kBox,
            "the box asked for the final CRC after " + std::to_string(neededWritten_) + " of " +
                Blocks(o.blocksNeeded) + ": it has not got the image");
      } else if (!e.written) {
        End(RunState::kFailed, RunEnding::kLine,
            e.reason.empty()
                ? "the final CRC " + FormatCrc(e.crc) +
                      " could not be written to the port: the box may not have got it"
                : "the final CRC " + FormatCrc(e.crc) + " did not leave the PC: " + e.reason);
      } else {
        End(RunState::kDone, RunEnding::kDone,
            "the box got the image: " + Blocks(o.blocksSent) + " (" + std::to_string(o.blanks) +
                " blank), final CRC " + FormatCrc(e.crc));
      }
      break;
  }
}

void UpgradeRun::OnLineState(int error) {
  // A line that came back leaves the outcome as it is.
  if (error == 0) {
    return;
  }
  if (outcome_.Running()) {
    End(RunState::kFailed, RunEnding::kLine,
        std::string("the line to the box was lost (") + platform::SystemReason(error) + ") " +
            AtBlock());
  } else if (outcome_.Ended() && outcome_.note.empty()) {
    outcome_.note = std::string("the line was lost after the run had ended (") +
                    platform::SystemReason(error) + ")";
  }
}

void UpgradeRun::Fail(RunEnding ending, const std::string& reason) {
  if (outcome_.Running()) {
    End(RunState::kFailed, ending, reason);
  }
}

void UpgradeRun::Refuse(RunEnding ending, const std::string& reason) {
  if (outcome_.Running()) {
    // A new attempt while a run goes on takes its place: the old run ends first, in words.
    End(RunState::kFailed, RunEnding::kInterrupted, "a new run was started in its place");
  }
  // The fresh outcome is never announced: its duration counts from now and it ends at once with
  // the given ending.
  outcome_ = RunOutcome{};
  startMs_ = clock_.NowMs();
  End(RunState::kFailed, ending, reason);
}

bool UpgradeRun::CheckProgress() {
  // The gap must exceed the limit: with 30000 ms and the last step at 10000, the run fails only
  // once NowMs passes 40000.
  if (!outcome_.Running() || clock_.NowMs() - lastStepMs_ <= stepLimitMs_) {
    return false;
  }
  const std::string limit = Seconds(stepLimitMs_);
  // Whether any bytes arrived since the last step tells silence apart from traffic the tool does
  // not know.
  std::string reason = bytesSinceStep_ == 0
                           ? "the box went silent for " + limit
                           : "the box sent " + Grouped(bytesSinceStep_) +
                                 " bytes but no request the tool knows for " + limit;
  if (outcome_.state == RunState::kTransferring) {
    reason += " (" + AtBlock() + ")";
  } else {
    reason += " after the announcement";
  }
  End(RunState::kFailed, RunEnding::kBox, reason);
  return true;
}

RunOutcome UpgradeRun::Outcome() const {
  RunOutcome copy = outcome_;
  // Only a running copy gets a live duration; an ended one keeps what End stamped.
  if (copy.Running()) {
    copy.durationMs = clock_.NowMs() - startMs_;
  }
  return copy;
}

void UpgradeRun::End(RunState state, RunEnding ending, const std::string& reason) {
  outcome_.state = state;
  outcome_.ending = ending;
  outcome_.exitCode = ExitCodeOf(ending);
  outcome_.reason = reason;
  outcome_.durationMs = clock_.NowMs() - startMs_;
  // onEnded may be empty; when set, it fires on every call to End.
  if (onEnded) {
    onEnded(outcome_);
  }
}

}  // namespace wick
