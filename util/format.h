// printf into a std::string of whatever length the result needs.
#pragma once

#include <cstdint>
#include <string>

namespace wick {

[[gnu::format(printf, 1, 2)]] std::string StringPrintf(const char* format, ...);

// "0x" and digits hexadecimal digits, lower case: "0x1007", "0x00ff".
std::string FormatHex(uint32_t value, int digits);

// A count read by people, in groups of three digits: 4096 -> "4,096".
std::string Grouped(int64_t n);

// A CRC-32 as every text and the run record spell it: "0x0000cafe".
inline std::string FormatCrc(uint32_t crc) {
  return FormatHex(crc, 8);
}

}  // namespace wick
