// What an image will cost on the line, worked out before anything is sent: the check that every
// front end makes before it announces an upgrade, and the blocks, blank blocks and time of a
// transfer for each start code the box may ask for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wick {

struct UpgradeKind;
struct RunOutcome;

// The protocol's own pacing per block at 115200 baud with a box that answers at once: 1,090 ms of
// pauses, the line time of the last piece and the receive thread's cycle for a data block; the
// header and one cycle for a blank one.
inline constexpr double DATA_BLOCK_SECONDS = 1.192;
inline constexpr double BLANK_BLOCK_SECONDS = 0.061;
// The announcement and the box's two questions before the first block.
inline constexpr double SETUP_SECONDS = 0.2;

struct TransferPlan {
  uint16_t code = 0;
  bool ok = false;
  std::string reason;        // why the image cannot be sent with this code
  int64_t preparedSize = 0;  // bytes of the prepared image, whole blocks
  int32_t firstOffset = 0;
  int blocks = 0;    // blocks the box asks for, from the first one on
  int blanks = 0;    // of these, the all-0xFF ones that go as a header alone
  uint32_t crc = 0;  // the final CRC the box will be told
  double seconds = 0;
};

// Reads the whole image. False with a message naming the file and the reason (missing,
// unreadable, 2 GiB or more).
bool ReadImage(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);

TransferPlan PlanTransfer(uint16_t code, const std::vector<uint8_t>& file);

// The check before the box is told to start. What no start code of the kind can use is refused
// (missing, unreadable, a folder, 2 GiB or more, empty, a head-and-trailer image whose trailer does
// not match); what depends on the code the box will choose (too short for 0x1007 or 0x1041) is
// only a warning, since the box alone chooses the code: the engine refuses it in words if the
// box does ask for that code.
struct ImageCheck {
  bool ok = false;
  std::string refusal;                // why the image cannot be used, naming the file
  std::vector<std::string> warnings;  // one per start code that cannot use it
  int64_t size = 0;
  std::vector<TransferPlan> plans;  // one per start code of the kind, the usual one first
};

ImageCheck CheckImage(const std::string& path, const UpgradeKind& kind);
// The same for an image already read whole.
ImageCheck CheckImageBytes(const std::string& path, const std::vector<uint8_t>& file,
                           const UpgradeKind& kind);

// What is left of a running transfer at the protocol's own pacing, the blank share so far standing
// for the rest.
double SecondsLeft(const RunOutcome& run);

// "1:05", "0:07".
std::string FormatDuration(double seconds);

}  // namespace wick
