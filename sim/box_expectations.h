// What the box expects of the tool, apart from the order of the conversation: the fixed words of
// an announcement, the start code that answers each announced kind, and for each start code the
// blocks asked for, the padding after the image and the region the final CRC covers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace wick::sim {

// A fixed word of the announcement: at a byte offset, the value it must carry.
struct AnnouncementField {
  size_t at;
  uint32_t want;
  const char* name;
};
// In the order they arrive. The code (offset 2) and the size (offsets 16 and 18) vary.
std::span<const AnnouncementField> AnnouncementFields();

// The box answers an announcement with its kind's usual start code; nothing for a code that
// announces no kind.
std::optional<uint16_t> TransferCodeFor(uint16_t announcedCode);
// The announced kind in words, "unknown" for a code that announces none.
const char* KindOf(uint16_t announcedCode);

struct TransferLayout {
  uint32_t firstOffset = 0;
  size_t firstBlock = 0;
  size_t endBlock = 0;       // one past the last block asked for; at least one block is
  uint8_t fill = 0x00;       // the padding after the S prepared bytes, up to a whole block
  bool headRemoved = false;  // the last 68 prepared bytes are 0xFF where head and trailer were
  uint32_t crcBegin = 0;
  uint32_t crcLength = 0;
};

// What a transfer with this start code of an image of `size` bytes asks for. Codes the tool does
// not know are taken as 0x1043.
TransferLayout LayoutFor(uint16_t transferCode, uint32_t size);

}  // namespace wick::sim
