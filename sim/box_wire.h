// The headers on the wire as the box sees them: the ones it sends (words high byte first, end
// bytes C5 8D) and the ones the tool sends (words low byte first, end bytes 8D C5), and how the box
// names codes and values in its words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace wick::sim {

inline constexpr size_t kHeaderSize = 12;
inline constexpr size_t kAnnouncementSize = 24;  // a header and its 12-byte body

// 0x followed by `digits` lowercase hexadecimal digits.
std::string Hex(uint32_t value, int digits = 4);
// "0x1021", or "0x1021 arg 0x00c0" for a request with an argument.
std::string Describe(uint16_t code, uint16_t arg);

// A header as the box sends it.
std::vector<uint8_t> BoxHeader(uint16_t code, uint16_t arg);
// The same with its end bytes swapped (8D C5): a header the tool has to refuse.
std::vector<uint8_t> BoxHeaderWithWrongEnd(uint16_t code, uint16_t arg);

// A header as the tool sends it: its four words; the marks are checked by the caller.
struct PcHeader {
  uint16_t code = 0, arg = 0, data1 = 0, data2 = 0;
  // data1 and data2 as one 32-bit value, data1 the high half: a CRC.
  uint32_t HighLow() const { return (static_cast<uint32_t>(data1) << 16) | data2; }
  // data1 and data2 as one 32-bit value, data1 the low half: a size.
  uint32_t LowHigh() const { return data1 | (static_cast<uint32_t>(data2) << 16); }
};

// The words of the tool's 12 header bytes.
PcHeader DecodePcHeader(const std::vector<uint8_t>& bytes);
// An empty text when the bytes start FD C9 and end 8D C5; otherwise what is wrong, in words after
// `what` ("the reply to 0x1001 ends with C5 8D, not 8D C5").
std::string PcHeaderMarksFault(const std::vector<uint8_t>& bytes, const std::string& what);

// A 16-bit word of the tool's bytes at `at`, low byte first.
inline uint32_t PcWord(const std::vector<uint8_t>& bytes, size_t at) {
  return static_cast<uint32_t>(bytes[at] | (bytes[at + 1] << 8));
}

}  // namespace wick::sim
