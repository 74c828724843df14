// The protocol's pacing: the pauses the PC keeps between what it sends, and what they make a block
// cost on the line with a box that answers at once. The engine sleeps these pauses; the plans,
// the progress and the upgrade benchmark estimate from them.
#pragma once

#include <algorithm>
#include <cstdint>

#include "platform/comm_types.h"
#include "protocol/packet_header.h"
#include "serial/rx_thread.h"

namespace wick {

// Every send waits this long after it is written.
inline constexpr uint32_t SEND_PAUSE_MS = 10;
// A data block's data follows its header after this pause, and each 1,024-byte piece but the
// first after PIECE_PAUSE_MS (on top of the send pause).
inline constexpr uint32_t DATA_PAUSE_MS = 20;
inline constexpr uint32_t PIECE_PAUSE_MS = 140;

inline constexpr uint32_t PIECES_PER_BLOCK = BLOCK_SIZE / PIECE_SIZE;

// The pauses of one block: a data block's header and pieces are nine sends, with the data pause
// and seven piece pauses, 1,090 ms; a blank block is its header alone, one send.
inline constexpr uint32_t DATA_BLOCK_PAUSES_MS = SEND_PAUSE_MS * (1 + PIECES_PER_BLOCK) +
                                                 DATA_PAUSE_MS +
                                                 PIECE_PAUSE_MS * (PIECES_PER_BLOCK - 1);
inline constexpr uint32_t BLANK_BLOCK_PAUSES_MS = SEND_PAUSE_MS;
static_assert(DATA_BLOCK_PAUSES_MS == 1090);

// The receive thread's read steps, 51 ms apart.
inline constexpr uint32_t RX_CYCLE_MS = RX_READ_PAUSE_MS + RX_CYCLE_PAUSE_MS;

// When the box's next request is in, in microseconds after the hand-over of the last one returns
// (at most 0: it is in already). On a bare pseudo-terminal (baud 0) the line takes no time. On a
// line, the request can come only after the block's last bytes crossed it (a data block's last
// piece, a blank block's header, written one send pause before the hand-over returns) and the
// box's 12-byte request crossed back, 10 bits a byte.
constexpr int64_t RequestInUs(uint32_t baud, bool data) {
  if (baud == 0) {
    return 0;
  }
  const int64_t lastBytes = data ? PIECE_SIZE : N_BYTE_HEADER_SIZE;
  return (lastBytes + N_BYTE_HEADER_SIZE) * 10 * 1000000 / baud - int64_t{SEND_PAUSE_MS} * 1000;
}

// What a block costs from one request to the next with a box that answers at once: its pauses,
// then the wait for the box's next request. Stepped (the default), that request is taken in by the
// receive thread's first read step from the hand-over on that finds it there; with quick replies
// the moment it is in, which makes this the floor the protocol and the line allow.
constexpr uint32_t BlockMs(uint32_t baud, bool data, bool quick = false) {
  const uint32_t pauses = data ? DATA_BLOCK_PAUSES_MS : BLANK_BLOCK_PAUSES_MS;
  const int64_t inUs = RequestInUs(baud, data);
  if (quick) {
    return pauses + static_cast<uint32_t>((std::max<int64_t>(0, inUs) + 999) / 1000);
  }
  const int64_t stepUs = int64_t{RX_CYCLE_MS} * 1000;
  const int64_t steps = std::max<int64_t>(1, (inUs + stepUs - 1) / stepUs);
  return pauses + static_cast<uint32_t>(steps) * RX_CYCLE_MS;
}

// At the box's baud rate: a data block's last piece arrives about 80 ms after the hand-over, so
// the second step finds the request, 1.192 s; a blank block, 0.061 s. With quick replies 1.170 s
// and 0.010 s: the box's request after a blank block is in before its send pause has ended.
static_assert(BlockMs(platform::kBoxBaudRate, true) == 1192);
static_assert(BlockMs(platform::kBoxBaudRate, false) == 61);
static_assert(BlockMs(platform::kBoxBaudRate, true, true) == 1170);
static_assert(BlockMs(platform::kBoxBaudRate, false, true) == 10);
static_assert(BlockMs(0, true, true) == 1090 && BlockMs(0, false, true) == 10);
// A block's time at the box's baud rate, in seconds.
constexpr double BlockSeconds(bool data, bool quick) {
  return BlockMs(platform::kBoxBaudRate, data, quick) / 1000.0;
}
// The announcement and the box's two questions before the first block: three answers, each
// taken in like a blank block's request: 0.2 s stepped (0.18 rounded up), 0.03 s quick.
constexpr double SetupSeconds(bool quick) {
  return quick ? 3 * BlockSeconds(false, true) : 0.2;
}

}  // namespace wick
