// What the upgrade engine tells its front end: the kinds of upgrade as the window's mode values,
// and the engine's steps, reported on the protocol thread after the step each describes.
#pragma once

#include <cstdint>
#include <string>

namespace wick {

// The kinds of upgrade, as the window's mode value.
enum UpgradeMode : int32_t {
  kModeFirmware = 1,
  kModeBootAndFirmware = 2,
  kModeModule = 3,
  kModeChannel = 4,
};

// What the engine did, for front ends that show progress and failures in words.
struct EngineEvent {
  enum Kind {
    kQueryAnswered,    // the box's upgrade or size query was answered
    kTransferStarted,  // an image was prepared for a start-of-transfer code
    kBlockSent,        // a data block was written (offset is the block's; see written)
    kBlankSkipped,     // a blank block was announced instead of sent (see written)
    kBlockNotSent,     // a block request got no block (reason says why)
    kTransferRefused,  // the image cannot be vouched for: no block of this transfer goes out
    kUpgradeDone,      // the box asked for the final CRC and the CRC reply went out (see written)
  };
  Kind kind = kTransferStarted;
  uint16_t code = 0;        // the box's code that caused the step
  int32_t offset = 0;       // block offset in the prepared image
  int32_t imageSize = 0;    // size of the prepared image
  int32_t firstOffset = 0;  // where the transfer's first block lies
  int64_t crcEnd = 0;       // kTransferStarted: where the region the final CRC describes ends
  int blanks = 0;           // kTransferStarted: the transfer's blank blocks
  uint32_t crc = 0;         // the block's CRC, or the final CRC
  bool resend = false;      // the block went once more at the box's request
  // Blocks: every write of it went out whole. A block whose write failed is not sent: the writes
  // stop at the first failure, and reason says why. kUpgradeDone: the reply was written and it
  // and everything before it left the PC.
  bool written = true;
  std::string reason = {};  // kTransferRefused, kBlockNotSent, a write or drain that failed: why
};

}  // namespace wick
