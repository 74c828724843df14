/*
 * Plays the box in one fuzzed run and judges the tool's bytes by the box's own rules. Request
 * follows the tool's transfer state from the box's requests and queues what each request is owed.
 * Read buffers the tool's bytes, sizes each packet from its header and passes whole ones to Take.
 * Take checks the one announcement, then hands every other packet to TakeAnswer, which matches it
 * against the front of the queue. Only the first fault is kept, and it stops all further decoding.
 */
#include "fuzz/session_box.h"

#include <algorithm>
#include <cstring>

#include "protocol/packet_header.h"
#include "protocol/upgrade_kinds.h"
#include "sim/box_wire.h"
#include "util/crc32.h"

namespace wick::fuzz {

namespace {

bool IsStartCode(uint16_t code) {
  return code == CODE_START_WHOLE || code == CODE_START_FIRMWARE || code == CODE_START_MODULE ||
         code == CODE_START_CHANNEL;
}

// The packet in words: "0x1020 arg 1".
std::string Words(uint16_t code, uint16_t arg) {
  return sim::Hex(code) + " arg " + std::to_string(arg);
}

}  // namespace

SessionBox::SessionBox(uint16_t announcedCode, uint32_t size)
    : announcedCode_(announcedCode), size_(size) {
  // Rounds up to whole blocks: with BLOCK_SIZE b, a size of 2b+1 gives 3 blocks; a size of 0 gives
  // none.
  blocks_ = (size_t{size} + BLOCK_SIZE - 1) / BLOCK_SIZE;
}

void SessionBox::Fail(std::string why) {
  // Later faults are dropped, so Fault() names the first thing the tool got wrong.
  if (fault_.empty()) {
    fault_ = std::move(why);
  }
}

std::vector<uint8_t> SessionBox::Request(uint16_t code, uint16_t arg) {
  Awaited awaited;
  // Once over, nothing is queued and lastAwaited_ becomes kNothing, but the header is still
  // returned for the box to send.
  if (transfer_ == kOver) {
    // The run has ended: the tool answers nothing more.
  } else if (code == CODE_UPGRADE_QUERY) {
    awaited.what = Awaited::kUpgradeReply;
  } else if (code == CODE_SIZE_QUERY) {
    awaited.what = Awaited::kSizeReply;
  } else if (code == CODE_TRANSFER_DONE) {
    // Also before any transfer: the tool answers, and the run fails.
    awaited.what = Awaited::kCrc;
    // Queues kCrc before ending the transfer, so the tool's CRC reply is still owed and read,
    // however few blocks were asked.
    crcAsked_ = true;
    transfer_ = kOver;
  } else if (IsStartCode(code) || code == CODE_NEXT_BLOCK) {
    if (IsStartCode(code)) {
      const UpgradeKind* kind = KindOfRequest(announcedCode_);
      const std::vector<uint16_t> codes =
          kind != nullptr ? kind->StartCodes() : std::vector<uint16_t>{};
      const sim::TransferLayout layout = sim::LayoutFor(code, size_);
      // Refused when the code is not among the announced kind's start codes (an unknown kind gives
      // an empty list, so every start is refused) or when the CRC region runs past the image; the
      // 64-bit sum cannot wrap.
      if (std::find(codes.begin(), codes.end(), code) == codes.end() ||
          uint64_t{layout.crcBegin} + layout.crcLength > size_) {
        // Refused: another kind's code, or an image too short for it.
        transfer_ = kOver;
        code_ = code;
        lastAwaited_ = Awaited::kNothing;
        return sim::BoxHeader(code, arg);
      }
      // A start code starts the transfer over: the box drops what it held.
      transfer_ = kReady;
      code_ = code;
      layout_ = layout;
      cursor_ = layout_.firstBlock;
      // A new start zeroes the image and clears the held and asked marks, so nothing from an
      // earlier transfer counts.
      image_.assign(blocks_ * BLOCK_SIZE, 0);
      held_.assign(blocks_, false);
      asked_.assign(blocks_, false);
    }
    if (transfer_ == kReady) {
      // A resend steps back one block, never before the first: with the cursor at firstBlock+2,
      // the box asks for firstBlock+1 again.
      if (arg == ARG_RESEND && cursor_ > layout_.firstBlock) {
        --cursor_;
      }
      // Reached only in a ready transfer; a block request before any start queues nothing.
      if (cursor_ >= blocks_) {
        // Past the image: nothing, and the run cannot end well.
        transfer_ = kOver;
      } else {
        asked_[cursor_] = true;
        awaited = {Awaited::kBlock, cursor_++};
      }
    }
  }
  // Only real awaits are queued, so answers line up one for one with the requests that asked for
  // them.
  if (awaited.what != Awaited::kNothing) {
    awaited_.push_back(awaited);
  }
  lastAwaited_ = awaited.what;
  return sim::BoxHeader(code, arg);
}

void SessionBox::Read(const std::vector<uint8_t>& bytes) {
  in_.insert(in_.end(), bytes.begin(), bytes.end());
  size_t at = 0;
  while (fault_.empty() && in_.size() - at >= sim::kHeaderSize) {
    const uint8_t* h = in_.data() + at;
    // The four header marks are compared byte by byte; a single wrong mark is a fault, and the
    // bytes after it are never decoded.
    if (h[0] != 0xFD || h[1] != 0xC9 || h[10] != 0x8D || h[11] != 0xC5) {
      Fail(sim::PcHeaderMarksFault(std::vector<uint8_t>(h, h + sim::kHeaderSize),
                                   "a packet of the tool's"));
      break;
    }
    const auto code = static_cast<uint16_t>(sim::PcWord(in_, at + 2));
    const auto arg = static_cast<uint16_t>(sim::PcWord(in_, at + 4));
    // A data block (CODE_BLOCK, arg 0) carries BLOCK_SIZE bytes after its header, an arg-1 packet
    // with a kind's code is an announcement, and everything else, blank blocks included, is the
    // header alone.
    size_t length = sim::kHeaderSize;
    if (code == CODE_BLOCK && arg == 0) {
      length += BLOCK_SIZE;
    } else if (arg == 1 && KindOfRequest(code) != nullptr) {
      length = sim::kAnnouncementSize;
    }
    // An incomplete packet stays in in_ until later bytes finish it.
    if (in_.size() - at < length) {
      break;
    }
    Take({h, length});
    at += length;
  }
  in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(at));
}

void SessionBox::Take(std::span<const uint8_t> packet) {
  auto word = [&](size_t at) { return static_cast<uint32_t>(packet[at] | packet[at + 1] << 8); };
  const auto code = static_cast<uint16_t>(word(2));
  const auto arg = static_cast<uint16_t>(word(4));
  lastRead_ = Words(code, arg);
  // Announcements are recognised by the length Read gave them.
  if (packet.size() == sim::kAnnouncementSize) {
    if (announced_) {
      return Fail("a second announcement (" + Words(code, arg) + ") in one run");
    }
    announced_ = true;
    for (const sim::AnnouncementField& f : sim::AnnouncementFields()) {
      if (word(f.at) != f.want) {
        return Fail("the announcement carries " + std::string(f.name) + " " + sim::Hex(word(f.at)) +
                    ", expected " + sim::Hex(f.want));
      }
    }
    // Two little-endian words, low word at 16 and high word at 18.
    const uint32_t size = word(16) | (word(18) << 16);
    if (code != announcedCode_ || size != size_) {
      return Fail("the announcement carries " + sim::Hex(code) + " and " + std::to_string(size) +
                  " bytes, expected " + sim::Hex(announcedCode_) + " and " + std::to_string(size_));
    }
    return;
  }
  if (!announced_) {
    return Fail(Words(code, arg) + " came before the announcement");
  }
  TakeAnswer(packet);
}

void SessionBox::TakeAnswer(std::span<const uint8_t> packet) {
  const sim::PcHeader h =
      sim::DecodePcHeader(std::vector<uint8_t>(packet.begin(), packet.begin() + sim::kHeaderSize));
  if (awaited_.empty()) {
    return Fail(Words(h.code, h.arg) + " came, and the box had asked for nothing more");
  }
  // Answers are matched first in, first out; one with nothing queued is a fault.
  const Awaited a = awaited_.front();
  awaited_.pop_front();
  // Counted as soon as it is dequeued, even if the answer then fails.
  ++answers_;
  switch (a.what) {
    case Awaited::kUpgradeReply:
      if (h.code != CODE_UPGRADE_B || h.arg != 0 || h.data1 != 0 || h.data2 != 0) {
        return Fail(Words(h.code, h.arg) + " came for 0x1001, expected 0x1004 arg 0 with 0, 0");
      }
      return;
    case Awaited::kSizeReply:
      if (h.code != CODE_UPGRADE_F || h.arg != 0 || h.LowHigh() != size_) {
        return Fail(Words(h.code, h.arg) + " with " + std::to_string(h.LowHigh()) +
                    " came for 0x1011, expected 0x1006 arg 0 with " + std::to_string(size_));
      }
      return;
    case Awaited::kCrc:
      if (h.code != CODE_CRC || h.arg != 0) {
        return Fail(Words(h.code, h.arg) + " came for 0x1023, expected the CRC reply");
      }
      crcReceived_ = true;
      // Read in HighLow order, while the size reply above is compared in LowHigh order.
      receivedCrc_ = h.HighLow();
      return;
    case Awaited::kBlock:
    case Awaited::kNothing:
      break;
  }
  const std::string where = "block " + std::to_string(a.block);
  uint8_t* into = image_.data() + a.block * BLOCK_SIZE;
  if (h.code != CODE_BLOCK || h.arg > 1) {
    return Fail(Words(h.code, h.arg) + " came for " + where + ", expected 0x1020");
  }
  // Arg 1 is a blank block: its values must be zero, and it stands for BLOCK_SIZE bytes of 0xFF.
  if (h.arg == 1) {
    if (h.data1 != 0 || h.data2 != 0) {
      return Fail(where + " came blank with the values " + sim::Hex(h.data1) + ", " +
                  sim::Hex(h.data2) + ", expected 0, 0");
    }
    std::memset(into, 0xFF, BLOCK_SIZE);
  } else {
    const uint8_t* data = packet.data() + sim::kHeaderSize;
    const uint32_t own = Crc32(data, BLOCK_SIZE);
    if (own != h.HighLow()) {
      return Fail(where + ": its header says CRC " + sim::Hex(h.HighLow(), 8) + ", its data give " +
                  sim::Hex(own, 8));
    }
    // All-0xFF data must come as a blank header; sent as data, it is a fault.
    if (std::all_of(data, data + BLOCK_SIZE, [](uint8_t b) { return b == 0xFF; })) {
      return Fail(where + " is all 0xFF but came as data, not as a blank header");
    }
    std::memcpy(into, data, BLOCK_SIZE);
  }
  // Set only once every check has passed, so a refused block stays not held.
  held_[a.block] = true;
}

bool SessionBox::AskedRegion() const {
  // False when no transfer is ready or the layout has no CRC region.
  if (transfer_ != kReady || layout_.crcLength == 0) {
    return false;
  }
  const size_t first = layout_.crcBegin / BLOCK_SIZE;
  // Rounds the region out to whole blocks: with BLOCK_SIZE b, crcBegin b/2 and length b give
  // blocks 0 and 1.
  const size_t end = (size_t{layout_.crcBegin} + layout_.crcLength + BLOCK_SIZE - 1) / BLOCK_SIZE;
  for (size_t b = first; b < end; ++b) {
    // A region block beyond asked_ counts as never asked.
    if (b >= asked_.size() || !asked_[b]) {
      return false;
    }
  }
  return true;
}

}  // namespace wick::fuzz
