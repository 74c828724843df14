// How the box's headers are framed on the line: every header starts with the sync byte and is 12
// bytes long. The receive thread aligns on the one and hands over once it holds the other; the
// protocol's header format builds on both.
#pragma once

#include <cstdint>

namespace wick {

inline constexpr uint8_t RX_SYNC_BYTE = 0xFD;
inline constexpr uint32_t N_BYTE_HEADER_SIZE = 12;

}  // namespace wick
