/*
 * Checks an image and prepares it in place for one start code, with no I/O. PrepareImageBuffer is
 * the entry point. It checks that the buffer is large enough and that the image meets the code's
 * least size. For 0x1005 and 0x1007 it verifies the CRC-32 trailer and strips the head and
 * trailer. It then calls LocateTransfer for the first offset and the CRC region. The caller fills
 * the buffer from the file's end to ImageBufferSize with ImageFill(code) beforehand.
 */
#include "protocol/image_prep.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "protocol/packet_header.h"
#include "util/crc32.h"
#include "util/format.h"

namespace wick {

bool IsStartOfTransfer(uint16_t code) {
  return code == CODE_START_WHOLE || code == CODE_START_FIRMWARE || code == CODE_START_MODULE ||
         code == CODE_START_CHANNEL;
}

bool HasHeadAndTrailer(uint16_t code) {
  return code == CODE_START_WHOLE || code == CODE_START_FIRMWARE;
}

int64_t ImageBufferSize(int64_t size) {
  // Rounds up to whole 8,192-byte blocks: 10,000 bytes give 2 blocks, 16,384 bytes; zero or a
  // negative size gives 0.
  return size <= 0 ? 0 : BlocksCovering(size) * BLOCK_SIZE;
}

uint8_t ImageFill(uint16_t code) {
  return HasHeadAndTrailer(code) ? 0xFF : 0x00;
}

int64_t ImageLeastSize(uint16_t code) {
  switch (code) {
    case CODE_START_WHOLE:
      return IMAGE_HEAD_SIZE + IMAGE_TRAILER_SIZE;
    case CODE_START_FIRMWARE:
      // 0x20000 + 0x180000: the firmware CRC region ends at 0x1A0000, so a shorter image cannot
      // hold it.
      return FIRMWARE_START + int64_t{FIRMWARE_CRC_SIZE};
    case CODE_START_MODULE:
      return MODULE_CRC_SIZE;
    default:
      // 0x1043 has no fixed region, so any size passes, an empty one too.
      return 0;
  }
}

bool LongEnough(uint16_t code, int64_t size, std::string& reason) {
  // A shorter image would put the checksum region, or the trailer, outside it.
  if (int64_t least = ImageLeastSize(code); size < least) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "the image has %" PRId64 " bytes, code 0x%x needs at least %" PRId64, size, code,
                  least);
    reason = text;
    return false;
  }
  return true;
}

bool ReadTrailer(const uint8_t* file, int64_t size, uint32_t& stored, uint32_t& computed) {
  // The second test keeps the length given to Crc32 within its 32-bit count.
  if (size < IMAGE_TRAILER_SIZE || size - IMAGE_TRAILER_SIZE > UINT32_MAX) {
    return false;
  }
  const uint8_t* t = file + size - IMAGE_TRAILER_SIZE;
  stored = static_cast<uint32_t>(t[0]) | static_cast<uint32_t>(t[1]) << 8 |
           static_cast<uint32_t>(t[2]) << 16 | static_cast<uint32_t>(t[3]) << 24;
  computed = Crc32(file, static_cast<uint32_t>(size - IMAGE_TRAILER_SIZE));
  return true;
}

bool PrepareImageBuffer(uint16_t code, std::vector<uint8_t>& buffer, int64_t size,
                        PreparedImage& out, std::string& reason) {
  char text[160];
  out = PreparedImage{};
  // The buffer must hold the file's bytes and the whole blocks covering them.
  if (size < 0 || static_cast<int64_t>(buffer.size()) < ImageBufferSize(size) ||
      static_cast<int64_t>(buffer.size()) < size) {
    std::snprintf(text, sizeof text, "an image of %" PRId64 " bytes cannot be sent", size);
    reason = text;
    return false;
  }
  if (!LongEnough(code, size, reason)) {
    return false;
  }
  if (HasHeadAndTrailer(code)) {
    uint32_t stored = 0;
    uint32_t computed = 0;
    ReadTrailer(buffer.data(), size, stored, computed);
    out.computedCrc = computed;
    if (stored != computed) {
      reason = TrailerMismatch(stored, computed);
      return false;
    }
    // Reached only when the trailer matches: a refused buffer keeps the file's bytes as they were
    // read.
    StripHeadAndTrailer(buffer.data(), size);
  }
  // computedCrc is kept across LocateTransfer. LocateTransfer's result is not checked, because
  // LongEnough has already passed for the same code and size.
  const uint32_t computed = out.computedCrc;
  LocateTransfer(code, buffer.data(), size, out, reason);
  out.computedCrc = computed;
  return true;
}

void StripHeadAndTrailer(uint8_t* image, int64_t size) {
  if (size < IMAGE_HEAD_SIZE + IMAGE_TRAILER_SIZE) {
    return;
  }
  const auto s = static_cast<size_t>(size);
  const size_t head = IMAGE_HEAD_SIZE;
  const size_t both = IMAGE_HEAD_SIZE + IMAGE_TRAILER_SIZE;
  // memmove, since the two ranges overlap. For 100 bytes, the 32 payload bytes at offset 64 go to
  // 0, and bytes 32 to 99 become 0xFF.
  std::memmove(image, image + head, s - both);
  std::memset(image + s - both, 0xFF, both);
}

bool LocateTransfer(uint16_t code, const uint8_t* prepared, int64_t size, PreparedImage& out,
                    std::string& reason) {
  if (!LongEnough(code, size, reason)) {
    return false;
  }
  switch (code) {
    case CODE_START_FIRMWARE:
      out.firstOffset = FIRMWARE_START;
      out.crcEnd = FIRMWARE_START + int64_t{FIRMWARE_CRC_SIZE};
      break;
    case CODE_START_MODULE:
      out.firstOffset = 0;
      out.crcEnd = MODULE_CRC_SIZE;
      break;
    default:  // 0x1005: all S prepared bytes; 0x1043: the S file bytes
      out.firstOffset = 0;
      out.crcEnd = size;
      break;
  }
  // For 0x1005 the region is the file's size over the stripped image: 10,000 bytes give the
  // 9,932-byte payload followed by 68 bytes of 0xFF.
  out.crc = Crc32(prepared + out.firstOffset, static_cast<uint32_t>(out.crcEnd - out.firstOffset));
  return true;
}

std::string TrailerMismatch(uint32_t stored, uint32_t computed) {
  return "image CRC mismatch: stored " + FormatCrc(stored) + ", computed " + FormatCrc(computed);
}

}  // namespace wick
