/*
 * Holds the fixed expectations of the box: the words an announcement must carry at set offsets,
 * the start code for each announced kind, and the block range, padding and CRC region that each
 * start code implies.
 */
#include "sim/box_expectations.h"

#include <algorithm>

#include "protocol/packet_header.h"
#include "protocol/upgrade_kinds.h"

namespace wick::sim {

std::span<const AnnouncementField> AnnouncementFields() {
  // Static, so the returned span stays valid after the call; the offsets go up, which keeps them
  // in the order the bytes arrive.
  static constexpr AnnouncementField kFields[] = {
      {0, HEADER_START_MARK, "start mark"},
      {4, 1, "argument"},
      {6, 12, "body length"},
      {8, 0, "second value word"},
      {10, HEADER_END_MARK, "end mark"},
      {12, BODY_START_MARK, "body start mark"},
      {14, 0, "reserved word at offset 14"},
      {20, BODY_END_MARK, "body end mark"},
      {22, 0, "reserved word at offset 22"},
  };
  return kFields;
}

std::optional<uint16_t> TransferCodeFor(uint16_t announcedCode) {
  const UpgradeKind* kind = KindOfRequest(announcedCode);
  return kind != nullptr ? std::optional<uint16_t>(kind->UsualStartCode()) : std::nullopt;
}

const char* KindOf(uint16_t announcedCode) {
  const UpgradeKind* kind = KindOfRequest(announcedCode);
  return kind != nullptr ? kind->title : "unknown";
}

// The switch picks the fill, head handling and CRC region for each code; the block range then
// follows from the size. For example, a whole transfer of 20000 bytes with 8192-byte blocks gives
// endBlock 3.
TransferLayout LayoutFor(uint16_t transferCode, uint32_t size) {
  TransferLayout layout;
  switch (transferCode) {
    case CODE_START_WHOLE:
      layout = {.fill = 0xFF, .headRemoved = true, .crcBegin = 0, .crcLength = size};
      break;
    case CODE_START_FIRMWARE:
      layout = {.firstOffset = 0x20000,
                .fill = 0xFF,
                .headRemoved = true,
                .crcBegin = 0x20000,
                .crcLength = 0x180000};
      break;
    case CODE_START_MODULE:
      layout = {.fill = 0x00, .headRemoved = false, .crcBegin = 0, .crcLength = 0x40000};
      break;
    default:  // 0x1043, and codes the tool does not know
      layout = {.fill = 0x00, .headRemoved = false, .crcBegin = 0, .crcLength = size};
      break;
  }
  layout.firstBlock = layout.firstOffset / BLOCK_SIZE;
  // Rounds the size up to whole blocks, but never lets endBlock fall to firstBlock or below. A
  // size of 0, or a firmware image no longer than its first offset, still asks for one block.
  layout.endBlock =
      std::max<size_t>((size_t{size} + BLOCK_SIZE - 1) / BLOCK_SIZE, layout.firstBlock + 1);
  return layout;
}

}  // namespace wick::sim
