#include "protocol/upgrade_run.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "protocol/packet_header.h"

namespace wick {

namespace {

// 4096 -> "4,096": counts of bytes are read by people.
std::string Grouped(int64_t n) {
  std::string digits = std::to_string(n);
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) {
    digits.insert(static_cast<size_t>(at), ",");
  }
  return digits;
}

std::string Seconds(int64_t ms) {
  char text[32];
  if (ms % 1000 == 0) {
    std::snprintf(text, sizeof text, "%lld s", static_cast<long long>(ms / 1000));
  } else {
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(ms) / 1000);
  }
  return text;
}

std::string Hex(uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

}  // namespace

int ExitCodeOf(RunEnding ending) {
  switch (ending) {
    case RunEnding::kDone:
    case RunEnding::kNone:
      return 0;
    case RunEnding::kPort:
      return 2;
    case RunEnding::kImage:
      return 3;
    case RunEnding::kLine:
    case RunEnding::kBox:
      return 4;
    case RunEnding::kInterrupted:
      return 130;
  }
  return 4;
}

const char* EndingName(RunEnding ending) {
  switch (ending) {
    case RunEnding::kNone:
      return "running";
    case RunEnding::kDone:
      return "done";
    case RunEnding::kPort:
      return "port failed";
    case RunEnding::kImage:
      return "image refused";
    case RunEnding::kLine:
      return "line lost";
    case RunEnding::kBox:
      return "box failed";
    case RunEnding::kInterrupted:
      return "interrupted";
  }
  return "unknown";
}

UpgradeRun::UpgradeRun(platform::Clock& clock) : clock_(clock) {}

void UpgradeRun::Announce(int32_t mode, int64_t size) {
  if (outcome_.Running()) {
    End(RunState::kFailed, RunEnding::kInterrupted, "a new run was started in its place");
  }
  outcome_ = RunOutcome{};
  outcome_.state = RunState::kAnnounced;
  outcome_.announced = true;
  outcome_.mode = mode;
  outcome_.fileSize = size;
  missedBlock_.clear();
  startMs_ = clock_.NowMs();
  Step();
}

void UpgradeRun::Step() {
  lastStepMs_ = clock_.NowMs();
  bytesSinceStep_ = 0;
}

void UpgradeRun::OnBytes(size_t count) {
  if (outcome_.Running()) {
    bytesSinceStep_ += static_cast<int64_t>(count);
  }
}

std::string UpgradeRun::AtBlock() const {
  return "at block " + std::to_string(outcome_.blocksSent) + " of " +
         std::to_string(outcome_.blocksTotal);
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
    case EngineEvent::kTransferStarted:
      // A box that starts over gets the whole transfer again: only the last one counts.
      if (o.state == RunState::kTransferring) {
        ++o.restarts;
      }
      o.state = RunState::kTransferring;
      o.startCode = e.code;
      o.firstOffset = e.firstOffset;
      o.offset = e.offset;
      o.blocksTotal = (e.imageSize - e.firstOffset) / static_cast<int32_t>(BLOCK_SIZE);
      o.blocksSent = 0;
      o.blanks = 0;
      o.finalCrc = e.crc;
      missedBlock_.clear();
      Step();
      break;
    case EngineEvent::kBlockSent:
    case EngineEvent::kBlankSkipped: {
      const int n = (e.offset - o.firstOffset) / static_cast<int32_t>(BLOCK_SIZE) + 1;
      if (e.resend) {
        ++o.resends;
      } else if (n > o.blocksSent) {
        o.blanks += e.kind == EngineEvent::kBlankSkipped ? 1 : 0;
        o.blocksSent = n;
      }
      if (e.kind == EngineEvent::kBlockSent) {
        o.dataBytes += BLOCK_SIZE;
      }
      o.offset = e.offset + static_cast<int32_t>(BLOCK_SIZE);
      Step();
      break;
    }
    case EngineEvent::kBlockNotSent:
      if (missedBlock_.empty()) {
        missedBlock_ = e.reason;
      }
      break;
    case EngineEvent::kTransferRefused:
      o.startCode = e.code;
      End(RunState::kFailed, RunEnding::kImage,
          "the box asked for " + Hex(e.code, 4) +
              ", and the image cannot be sent for it: " + e.reason);
      break;
    case EngineEvent::kUpgradeDone:
      o.finalCrc = e.crc;
      if (o.state != RunState::kTransferring) {
        End(RunState::kFailed, RunEnding::kBox,
            "the box asked for the final CRC before any transfer started: it has not got the "
            "image");
      } else if (!missedBlock_.empty()) {
        End(RunState::kFailed, RunEnding::kBox,
            "the box asked for the final CRC, but a block it asked for was not sent (" +
                missedBlock_ + "): it has not got the whole image");
      } else if (!e.written) {
        End(RunState::kFailed, RunEnding::kLine,
            "the final CRC " + Hex(e.crc, 8) +
                " could not be written to the port: the box may not have got it");
      } else {
        End(RunState::kDone, RunEnding::kDone,
            "the box got the image: " + std::to_string(o.blocksSent) + " blocks (" +
                std::to_string(o.blanks) + " blank), final CRC " + Hex(e.crc, 8));
      }
      break;
  }
}

void UpgradeRun::OnLineState(int error) {
  if (error == 0) {
    return;
  }
  if (outcome_.Running()) {
    End(RunState::kFailed, RunEnding::kLine,
        std::string("the line to the box was lost (") + std::strerror(error) + ") " + AtBlock());
  } else if (outcome_.Ended() && outcome_.note.empty()) {
    outcome_.note =
        std::string("the line was lost after the run had ended (") + std::strerror(error) + ")";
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
  outcome_ = RunOutcome{};
  startMs_ = clock_.NowMs();
  End(RunState::kFailed, ending, reason);
}

bool UpgradeRun::CheckProgress() {
  if (!outcome_.Running() || clock_.NowMs() - lastStepMs_ <= stepLimitMs_) {
    return false;
  }
  const std::string limit = Seconds(stepLimitMs_);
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
  if (onEnded) {
    onEnded(outcome_);
  }
}

}  // namespace wick
