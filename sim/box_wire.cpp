/*
 * Builds the box's headers and reads the tool's. A box header carries code and argument high byte
 * first, with zero value words. The tool's words are read low byte first.
 */
#include "sim/box_wire.h"

#include "util/format.h"

namespace wick::sim {

std::string Hex(uint32_t value, int digits) {
  return FormatHex(value, digits);
}

std::string Describe(uint16_t code, uint16_t arg) {
  return arg == 0 ? Hex(code) : Hex(code) + " arg " + Hex(arg);
}

std::vector<uint8_t> BoxHeader(uint16_t code, uint16_t arg) {
  // Bytes 0-1 start the header, 2-5 hold code and argument, 6-9 stay zero and 10-11 end it.
  return {0xFD,
          0x00,
          static_cast<uint8_t>(code >> 8),
          static_cast<uint8_t>(code & 0xFF),
          static_cast<uint8_t>(arg >> 8),
          static_cast<uint8_t>(arg & 0xFF),
          0x00,
          0x00,
          0x00,
          0x00,
          0xC5,
          0x8D};
}

// Only the end mark differs from BoxHeader's, so code and argument still read right.
std::vector<uint8_t> BoxHeaderWithWrongEnd(uint16_t code, uint16_t arg) {
  std::vector<uint8_t> header = BoxHeader(code, arg);
  header[10] = 0x8D;
  header[11] = 0xC5;
  return header;
}

PcHeader DecodePcHeader(const std::vector<uint8_t>& b) {
  // Reads the words at offsets 2, 4, 6 and 8; bytes 23 10 at offset 2 give code 0x1023.
  auto word = [&](size_t at) { return static_cast<uint16_t>(PcWord(b, at)); };
  return {word(2), word(4), word(6), word(8)};
}

std::string PcHeaderMarksFault(const std::vector<uint8_t>& b, const std::string& what) {
  char bytes[8];
  // The start mark is checked before the end mark, so a header wrong at both ends is reported by
  // its start.
  if (b[0] != 0xFD || b[1] != 0xC9) {
    std::snprintf(bytes, sizeof bytes, "%02X %02X", b[0], b[1]);
    return what + " starts with " + bytes + ", not FD C9";
  }
  if (b[10] != 0x8D || b[11] != 0xC5) {
    std::snprintf(bytes, sizeof bytes, "%02X %02X", b[10], b[11]);
    return what + " ends with " + bytes + ", not 8D C5";
  }
  return {};
}

}  // namespace wick::sim
