// What the simulated box does (its faults and modes, its patience, its line) and what it found.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace wick::sim {

struct BoxOptions {
  // The start-of-transfer code to send instead of the one the announced code implies (0x1004 gives
  // 0x1005, 0x1006 gives 0x1007, 0x1040 gives 0x1041, 0x1042 gives 0x1043). Any value goes out as
  // it is; for a code the tool does not know, the box expects blocks as for 0x1043.
  std::optional<uint16_t> transferCode{};
  // This many noise bytes (never 0xFD) go out before each header the box sends, in the same write.
  int noiseBytes = 0;
  // Before block request k (0-based; every request that brings a block counts, the start of
  // transfer being request 0), one header whose end mark is wrong (8D C5) goes out. The tool
  // ignores it and the ten headers after it, so the box then repeats its real request every 500 ms
  // until a byte of the answer arrives.
  int badHeaderAtBlock = -1;
  // Before block request k (counted as for badHeaderAtBlock), floodBytes of garbage go out, any
  // byte value included; the real request is then repeated as after a bad header.
  int floodAtBlock = -1;
  int floodBytes = 100 * 1024;
  // The flood's bytes: -1 any value; 0 to 255 that byte alone (0xFD: every byte a false start of a
  // header); kSyncRichFlood any value, every other byte 0xFD.
  static constexpr int kSyncRichFlood = 256;
  int floodByte = -1;
  // After every N-th accepted block (blank ones included), ask for it again (0x1021 arg 0x00C0) and
  // check that the same block comes back.
  int resendEvery = 0;
  // Corrupt the first copy of every N-th data block received, so that its CRC fails and the box
  // asks for it again.
  int corruptEvery = 0;
  // Close the line once this many blocks have been accepted (0: before the first block request).
  int vanishAfterBlocks = -1;
  // Close the line in the middle of the data of the block after this many accepted blocks.
  int vanishMidBlock = -1;
  // Read and check the announcement, then never send a byte; the run ends when the tool hangs up,
  // on stop, or after answerTimeoutMs, and counts as ok when the announcement was.
  bool silent = false;
  // After the announcement, send only garbage and headers with a code the tool does not know, never
  // a request; the run ends when the tool hangs up, on stop, or after answerTimeoutMs, and counts
  // as failed (the box got no image).
  bool garbageOnly = false;
  // After the two queries, ask for the final CRC (0x1023) before any start of transfer. The run
  // counts as failed: the box got no image, whatever the tool answers.
  bool crcFirst = false;
  // Once this many blocks have been accepted, ask for the final CRC (0x1023) at once, before the
  // rest of the transfer (when the transfer has more blocks than that). The run counts as failed:
  // the box does not hold the whole image, whatever the tool answers.
  int crcAfterBlocks = -1;
  // Once this many blocks have been accepted, the next data block jams the line (blank blocks
  // before it are taken as usual): the box reads the block's header, asks for the block twice more
  // and stops reading, so that what the tool writes piles up unread until the tool's writes fail (a
  // pseudo-terminal holds about 12 KB unread). After jamMs, or as soon as the tool hangs up, the
  // box drops what it has not read and asks for the final CRC. The run counts as failed.
  int jamAtBlock = -1;
  // How long the line stays jammed: longer than the tool waits for one write to finish (it allows
  // 3 ms a byte, about 3 s for each 1 KiB piece of a block).
  int jamMs = 10000;
  // At the end of the transfer, ask for the last lateEndBlocks blocks and the final CRC at once,
  // then read nothing for lateEndMs (a box busy writing its flash, a slow reader): the tool's
  // answers wait on the line, and must still all arrive, also when the tool closes its side
  // meanwhile.
  int lateEndBlocks = 0;
  int lateEndMs = 1000;
  // Once this many blocks have been accepted (at least 1), start over: the upgrade query (0x1001),
  // the size query and the whole transfer again, from its first block.
  int restartAtBlock = -1;
  // How long the box waits for each answer of the tool: for its first byte, and for each further
  // byte while the answer is still incomplete. 0 or less: no limit.
  int answerTimeoutMs = 10000;
  // How long the box waits for the announcement: -1 as long as answerTimeoutMs, 0 without a limit
  // (only stop and a hang-up end the wait).
  int announcementTimeoutMs = -1;
  // The line's rate in baud: bytes in both directions take the time they take on a UART at this
  // rate, 10 bits a byte (8N1), also on a pseudo-terminal. 0: no line time.
  uint32_t baud = 0;
  // One line per step checked (the -v output of wickbox), called on the thread that runs RunBox;
  // may be empty.
  std::function<void(const std::string&)> log{};
};

struct BoxResult {
  bool ok = false;      // everything matched
  std::string failure;  // what did not, in words
  uint16_t announcedCode = 0;
  int32_t announcedSize = 0;
  uint16_t transferCode = 0;
  // What the box received: the prepared image from offset 0 (blocks before the first block's
  // offset stay 0xFF), trimmed to the announced size.
  std::vector<uint8_t> image;
  uint32_t expectedCrc = 0;  // the box's own CRC-32 over the region its transfer code selects
  uint32_t receivedCrc = 0;  // the CRC-32 the tool sent in its reply to 0x1023
  int blocks = 0;            // blocks accepted, blank ones included, each counted once
  int blanks = 0;            // of these, the blank ones (header with arg 1, no data)
  int resendsAsked = 0;      // requests 0x1021 with arg 0x00C0 sent
  // Requests sent again because no answer began within 500 ms of them (after a bad header or a
  // flood): a tool that keeps up with the line answers before the first.
  int repeats = 0;
};

}  // namespace wick::sim
