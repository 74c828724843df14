/*
 * Turns connection states, engine events and run outcomes into the operator's sentences, and into
 * the progress bar's words and fill. Each function builds its string only from its arguments and
 * the upgrade-kind table, so any text can be checked without a window. Block numbers and shares
 * count from the run's firstOffset rather than from the file's start. ProgressText and
 * ProgressValue read the same RunOutcome fields, so the bar's fill matches the share its words
 * give.
 */
#include "ui/status_text.h"
#include "platform/system_reason.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/open_failure.h"
#include "protocol/image_plan.h"
#include "protocol/packet_header.h"
#include "protocol/upgrade_kinds.h"
#include "util/format.h"

namespace wick::ui {

namespace {

// Block numbers count from the transfer's first block, as the operator sees the run.
int BlockNumber(const EngineEvent& e) {
  // The wick:: qualifier is needed because this one-argument overload would otherwise hide the
  // two-argument wick::BlockNumber from the call.
  return wick::BlockNumber(e.offset, e.firstOffset);
}

int BlockCount(const EngineEvent& e) {
  return wick::BlockCount(e.imageSize, e.firstOffset);
}

// Between the parts of the bar's words.
constexpr const char* kDot = "  \u00b7  ";

// The share of the transfer sent: from its first block, as the block numbers count.
int TransferPercent(const RunOutcome& run) {
  // This is the number of bytes from the first block to the end of the file. It is widened to 64
  // bits before subtracting. Example: fileSize 7000 and firstOffset 1000 give a total of 6000, and
  // an offset of 4000 then gives 3000 sent, which is 50 %.
  const int64_t total = int64_t{run.fileSize} - run.firstOffset;
  // A first offset at or past the end leaves nothing to send, and this return also keeps the
  // division below away from zero.
  if (total <= 0) {
    return 0;
  }
  // Clamping keeps an offset before the first block, or past the end, within 0 to 100 %.
  const int64_t sent = std::clamp<int64_t>(int64_t{run.offset} - run.firstOffset, 0, total);
  return static_cast<int>(sent * 100 / total);
}

}  // namespace

// A mode that no kind has falls back to the firmware kind's filter, so the chooser always gets a
// filter.
const char* FileFilterForMode(int32_t mode) {
  const UpgradeKind* kind = KindOfMode(mode);
  return (kind != nullptr ? kind : KindOfMode(kModeFirmware))->fileFilter;
}

// Example: "Images|*.tav|" gives the description "Images" and the pattern "*.tav", which yields
// "Images (*.tav)". Text with no bar is returned unchanged.
std::string ChooserFilter(const char* filter) {
  std::string text(filter);
  size_t bar = text.find('|');
  if (bar == std::string::npos) {
    return text;
  }
  std::string description = text.substr(0, bar);
  size_t end = text.find('|', bar + 1);
  // With no closing bar, npos is passed as the length, so the pattern runs to the end of the text.
  std::string pattern = text.substr(bar + 1, end == std::string::npos ? end : end - bar - 1);
  // A description that names its pattern already is shown as it stands.
  if (description.find("(" + pattern + ")") != std::string::npos) {
    return description;
  }
  return description + " (" + pattern + ")";
}

const char* ModeTitle(int32_t mode) {
  return KindTitle(KindOfMode(mode));
}

const char* KindTitle(const UpgradeKind* kind) {
  return kind != nullptr ? kind->title : "unknown";
}

std::string ConnectedText(const std::string& port, const std::string& device) {
  // The port name and the device path are shown once when they are the same, and both when they
  // differ.
  std::string where = port == device ? port : port + " (" + device + ")";
  return "Connected to " + where + ". Choose the kind of upgrade and press Load.";
}

std::string StillConnectedText(const std::string& openPort, const std::string& typed) {
  std::string text = "Still connected to " + openPort;
  if (typed != openPort) {
    // An empty field gets words of its own, since an empty name would leave a gap in the sentence.
    text += "; " + (typed.empty() ? std::string("the empty field") : typed) +
            " is not used while it is open";
  }
  return text + ".";
}

std::string ConnectFailedText(const std::string& port, const std::string& device, int error) {
  if (port.empty()) {
    return "Cannot connect: type or choose a port first.";
  }
  // The same words as the CLI's, as a sentence.
  std::string text = platform::ExplainOpenFailure(port, device, error);
  // The cast to unsigned char keeps toupper defined for bytes above 127.
  text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  return text;
}

std::string LineStateText(const std::string& port, int error) {
  if (error == 0) {
    return "The line to " + port + " is back.";
  }
  return "The line to " + port + " was lost: " + platform::SystemReason(error) +
         ". Check the cable and the adapter.";
}

std::string AdapterGoneText(const std::string& port, const std::string& path) {
  return "The adapter of " + port + " is gone (" + path +
         " was removed). Plug it in again: the window says when it is back.";
}

std::string AdapterBackText(const std::string& port, const std::string& path) {
  return "The adapter of " + port + " is back (" + path + "). Press Connect to go on.";
}

std::string LineClosedAfterRunText(const std::string& port, int error) {
  return "Note: the line to " + port + " closed after the run (" + platform::SystemReason(error) +
         "). Press Connect before the next run.";
}

std::string StartSentText(const UpgradeKind* kind, const std::string& port,
                          const std::string& fileName, int32_t size) {
  return std::string("Asked the box on ") + port + " for a " + KindTitle(kind) + " upgrade with " +
         fileName + " (" + std::to_string(size) + " bytes). Waiting for the box...";
}

std::string RunningText(const UpgradeKind* kind, const std::string& port, const std::string& text) {
  std::string title = KindTitle(kind);
  // The title gets a capital letter because it starts the line, so "unknown" becomes "Unknown".
  title[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(title[0])));
  std::string said = text;
  if (!said.empty()) {
    // The event text's capital letter is lowered because the text follows a colon here: "Block 3
    // of 7 sent" becomes "...: block 3 of 7 sent".
    said[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(said[0])));
  }
  return title + " upgrade on " + port + ": " + said;
}

std::string LastBoxText(const std::string& port, const RunOutcome& o) {
  std::string text = "Last box on " + port + ": ";
  if (o.Done()) {
    return text + "done, final CRC " + FormatCrc(o.finalCrc) + " (" + Blocks(o.blocksSent) + ", " +
           FormatDuration(o.durationMs / 1000.0) + ").";
  }
  return text + "failed: " + o.reason + ".";
}

std::string NoStartText(const std::string& error) {
  return "No upgrade started: " + error + ".";
}

std::string EventText(const EngineEvent& e) {
  // "0x%04X" turns a code of 0x1A into "0x001A", which fits the buffer with its terminator;
  // snprintf cuts a wider code short rather than writing past the buffer.
  char code[8];
  std::snprintf(code, sizeof code, "0x%04X", e.code);
  switch (e.kind) {
    case EngineEvent::kTransferStarted:
      return std::string("The box is ready (") + code + "): " + std::to_string(BlockCount(e)) +
             " blocks to send.";
    case EngineEvent::kBlockSent:
      // A block that could not be written whole gets its own sentence and no CRC.
      if (!e.written) {
        return "Block " + std::to_string(BlockNumber(e)) + " of " + std::to_string(BlockCount(e)) +
               " could not be written whole.";
      }
      return "Block " + std::to_string(BlockNumber(e)) + " of " + std::to_string(BlockCount(e)) +
             (e.resend ? " sent again" : " sent") + " (CRC " + FormatCrc(e.crc) + ").";
    case EngineEvent::kBlankSkipped:
      return "Block " + std::to_string(BlockNumber(e)) + " of " + std::to_string(BlockCount(e)) +
             " is blank: skipped.";
    case EngineEvent::kTransferRefused:
      return std::string("Upgrade stopped (") + code + "): " + e.reason +
             ". Nothing more goes to the box.";
    case EngineEvent::kBlockNotSent:
      return std::string("The box asked for a block (") + code + ") and got none: " + e.reason +
             ".";
    case EngineEvent::kUpgradeDone:
      return "The final CRC " + FormatCrc(e.crc) +
             (e.written ? " was sent" : " could not be sent") + " to the box.";
    case EngineEvent::kQueryAnswered:
      // Answered queries produce no text, so the window skips them.
      break;
  }
  return {};
}

std::string OutcomeText(const RunOutcome& o) {
  if (o.Done()) {
    return "Upgrade done: the box got the image, final CRC " + FormatCrc(o.finalCrc) + " (" +
           std::to_string(o.blocksSent) + " blocks, " + std::to_string(o.blanks) + " blank, " +
           FormatDuration(o.durationMs / 1000.0) + ").";
  }
  // A run that was never announced never reached the box, so it is told as no start rather than as
  // a failure.
  if (!o.announced) {
    if (o.ending == RunEnding::kRecord) {
      // Every run leaves a trace: without one the box is not touched.
      return NoStartText(o.reason) +
             " Make room on the disk or fix the folder's permissions, then press Load again.";
    }
    return NoStartText(o.reason);
  }
  std::string text = "Upgrade failed: " + o.reason + ".";
  switch (o.ending) {
    case RunEnding::kBox:
      text += " Check the cable and that the box waits for an upgrade.";
      break;
    case RunEnding::kLine:
      text += " Check the cable and the adapter, then press Connect.";
      break;
    // Other endings carry no advice beyond their reason.
    default:
      break;
  }
  return text;
}

std::string ProgressText(const RunOutcome& run, int64_t stepLimitMs) {
  // An attempt that never reached the box leaves the bar's words empty.
  if (!run.announced) {
    return {};
  }
  // A done run fills the bar, and its words carry no share.
  if (run.Done()) {
    return "Done" + std::string(kDot) + std::to_string(run.blocksSent) + " of " +
           std::to_string(run.blocksTotal) + " blocks in " +
           FormatDuration(run.durationMs / 1000.0);
  }
  const int percent = TransferPercent(run);
  const std::string share = std::to_string(percent) + " %" + kDot;
  const std::string block =
      "block " + std::to_string(run.blocksSent) + " of " + std::to_string(run.blocksTotal);
  if (run.Ended()) {
    // blocksTotal is 0 when the box never asked for a block.
    return share + (run.blocksTotal > 0 ? "stopped at " + block : "stopped before the first block");
  }
  if (run.blocksTotal == 0) {
    if (stepLimitMs <= 0) {
      return share + "waiting for the box";
    }
    // Counted from the announcement, the box's first step: no more than the limit allows.
    const int64_t limit = (stepLimitMs + 999) / 1000;
    const int64_t waited = std::min<int64_t>(std::max<int64_t>(run.durationMs, 0) / 1000, limit);
    return share + "waiting for the box" + kDot + std::to_string(waited) + " s of " +
           std::to_string(limit);
  }
  return share + block + kDot + FormatDuration(SecondsLeft(run)) + " left";
}

int ProgressValue(const RunOutcome& run) {
  // A file size of zero or less leaves the bar empty.
  if (run.fileSize <= 0) {
    return 0;
  }
  // The value is capped at INT32_MAX because the bar's range is an int, and the window caps its
  // range the same way.
  const int64_t size = std::min<int64_t>(run.fileSize, INT32_MAX);
  if (run.Done()) {
    return static_cast<int>(size);
  }
  const int64_t total = run.fileSize - run.firstOffset;
  if (total <= 0) {
    return 0;
  }
  const int64_t sent = std::clamp<int64_t>(int64_t{run.offset} - run.firstOffset, 0, total);
  // The sent share is scaled to the bar's range. Example: fileSize 7000, firstOffset 1000 and
  // offset 4000 give 3000 × 7000 / 6000 = 3500, which is half the bar, matching the 50 % in the
  // words.
  return static_cast<int>(sent * size / total);
}

namespace {

std::string WhatTheBoxHas(const RunOutcome& run) {
  // blocksTotal is 0 until the box has answered, so the question then says no block has gone yet.
  return run.blocksTotal > 0 ? "The box has block " + std::to_string(run.blocksSent) + " of " +
                                   std::to_string(run.blocksTotal) + "."
                             : "The box has been told to start an upgrade and has no block yet.";
}

}  // namespace

std::string LeaveQuestionText(const RunOutcome& run) {
  return WhatTheBoxHas(run) +
         " Leaving now stops the upgrade, and the box is left without a whole image.";
}

std::string ReplaceQuestionText(const RunOutcome& run, const std::string& fileName) {
  return WhatTheBoxHas(run) + " Stop this upgrade and start " + fileName + "?";
}

std::string PendingImageText(const std::string& fileName) {
  return "Connect, then the upgrade of " + fileName + " starts.";
}

std::string NotAnImageText(const std::string& fileName) {
  std::string extensions;
  // Patterns already listed are skipped, so an extension that several kinds share is named once,
  // in the table's order.
  for (const UpgradeKind& kind : UpgradeKinds()) {
    const std::string pattern = std::string("*") + kind.extension;
    if (extensions.find(pattern) == std::string::npos) {
      extensions += (extensions.empty() ? "" : ", ") + pattern;
    }
  }
  return fileName + " is not an upgrade image: the window takes " + extensions + " files.";
}

}  // namespace wick::ui
