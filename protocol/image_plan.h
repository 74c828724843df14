// What an image will cost on the line, worked out before anything is sent: the check that every
// front end makes before it announces an upgrade, and the blocks, blank blocks and time of a
// transfer for each start code the box may ask for.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace wick {

struct UpgradeKind;
struct RunOutcome;

struct TransferPlan {
  uint16_t code = 0;
  bool ok = false;
  std::string reason;        // why the image cannot be sent with this code
  int64_t preparedSize = 0;  // bytes of the prepared image, whole blocks
  int32_t firstOffset = 0;
  int64_t crcEnd = 0;  // where the region the final CRC describes ends
  int blocks = 0;      // blocks the box asks for, from the first one on
  int blanks = 0;      // of these, the all-0xFF ones that go as a header alone
  uint32_t crc = 0;    // the final CRC the box will be told
  double seconds = 0;
};

// The largest image that can be sent: prepared in whole blocks of 8,192 bytes, it must still fit
// the wire's signed 32-bit sizes.
inline constexpr int64_t kLargestImage = int64_t{INT32_MAX} / 8192 * 8192;

// Why an image of size bytes cannot be sent at all (empty, or its prepared size would not fit
// the wire's signed 32-bit sizes); empty when it can. Without the file's name.
std::string SizeRefusal(int64_t size);

// Reads the whole image. False with a message naming the file and the reason (missing,
// unreadable, not a regular file, 2 GiB or more). Only a regular file is read, and it is opened
// without blocking: a FIFO or a device would hold the reader for ever. cancelled, when given, is
// asked between reads; a true answer ends the read (false, error "interrupted").
bool ReadImage(const std::string& path, std::vector<uint8_t>& bytes, std::string& error,
               const std::function<bool()>& cancelled = {});

TransferPlan PlanTransfer(uint16_t code, const std::vector<uint8_t>& file);
// The same for an image already prepared for its kind (stripped for head-and-trailer kinds, filled
// out to whole blocks) from a file of fileSize bytes.
TransferPlan PlanPrepared(uint16_t code, const std::vector<uint8_t>& prepared, int64_t fileSize);

// The check before the box is told to start. What no start code of the kind can use is refused
// (missing, unreadable, a folder, 2 GiB or more, empty, a head-and-trailer image whose trailer does
// not match); what depends on the code the box will choose (too short for 0x1007 or 0x1041) is
// only a warning, since the box alone chooses the code: the engine refuses it in words if the
// box does ask for that code.
//
// The image is read once: the bytes checked are hashed and prepared here, and a run sends exactly
// these (prepared), whatever happens to the file afterwards.
struct ImageCheck {
  bool ok = false;
  bool interrupted = false;           // the check was cancelled before it ended
  std::string refusal;                // why the image cannot be used, naming the file
  std::vector<std::string> warnings;  // one per start code that cannot use it
  int64_t size = 0;
  std::vector<TransferPlan> plans;  // one per start code of the kind, the usual one first
  // Set when ok: the kind, the file, the SHA-256 of its bytes as read, and those bytes prepared for
  // the kind (one preparation serves every code of a kind), whole blocks.
  const UpgradeKind* kind = nullptr;
  std::string path;
  std::string sha256;
  std::shared_ptr<const std::vector<uint8_t>> prepared;
  // What the preparation of a head-and-trailer image took away: its head and its trailer, so that
  // the file's own bytes can still be given (FileBytes). Empty for a raw image.
  std::vector<uint8_t> head;
  std::vector<uint8_t> trailer;

  // The plan of a start code of the kind; null for a code of another kind.
  const TransferPlan* PlanFor(uint16_t code) const;
  // Copies up to count bytes of the file as it was read, from offset on, to dest; returns how many
  // (0 at or past its end). The chunk flow sends the file as it is, not prepared.
  size_t FileBytes(int64_t offset, uint8_t* dest, size_t count) const;
};

// Size and type first (no read for what cannot be sent), then the bytes, the trailer, the digest.
ImageCheck CheckImage(const std::string& path, const UpgradeKind& kind,
                      const std::function<bool()>& cancelled = {});
// The same for an image already read whole.
ImageCheck CheckImageBytes(const std::string& path, std::vector<uint8_t> file,
                           const UpgradeKind& kind);

// A file's last four bytes read as a head-and-trailer image's trailer.
struct TrailerFacts {
  bool present = false;   // the file has four bytes or more
  uint32_t stored = 0;    // the CRC-32 the trailer holds
  uint32_t computed = 0;  // the CRC-32 of the bytes before it
};

// The check of each of the kinds, with the file read and hashed once and each kind's plans worked
// out in the one buffer in turn (what info shows): the image's size in memory, however many
// kinds. No prepared copy is kept (prepared stays null). Empty, with error naming the file and the
// reason, when the file cannot be read. trailer, when given, gets the file's trailer as read.
std::vector<ImageCheck> CheckImageForKinds(const std::string& path,
                                           const std::vector<const UpgradeKind*>& kinds,
                                           std::string& error, TrailerFacts* trailer = nullptr);

// What is left of a running transfer at the protocol's own pacing: its data and blank blocks still
// to go, known from the prepared image.
double SecondsLeft(const RunOutcome& run);

// "1:05", "0:07".
std::string FormatDuration(double seconds);

// One start code's line of the check, as info and the station show it: what will be sent and how
// long it takes, or why it cannot be sent if the box asks for it.
std::string PlanLine(const TransferPlan& plan);

}  // namespace wick
