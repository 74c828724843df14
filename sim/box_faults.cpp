// The faults that options put into the box's run: noise before headers, a bad header or a flood
// before a block request, blocks corrupted or asked for again, a start over, a line that vanishes
// or jams, and the final CRC asked for early.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "protocol/packet_header.h"
#include "sim/box.h"

namespace wick::sim {

namespace {

// After a jam, the line counts as quiet once nothing has come for this long.
constexpr int kQuietAfterJamMs = 300;

}  // namespace

uint8_t Box::NextNoise() {
  noise_ = noise_ * 1103515245u + 12345u;
  return static_cast<uint8_t>(noise_ >> 16);
}

std::vector<uint8_t> Box::WithNoise(const std::vector<uint8_t>& header) {
  std::vector<uint8_t> out;
  for (int i = 0; i < options_.noiseBytes; ++i) {
    uint8_t b = NextNoise();
    out.push_back(b == 0xFD ? 0xFC : b);
  }
  out.insert(out.end(), header.begin(), header.end());
  return out;
}

bool Box::BeforeBlockRequest(uint16_t code, uint16_t arg) {
  if (block_requests_ == options_.badHeaderAtBlock) {
    if (!SendHeader(BoxHeaderWithWrongEnd(code, arg), "a header with a wrong end mark")) {
      return false;
    }
    Log("sent " + Describe(code, arg) +
        " with the end mark 8D C5; repeating the request until the tool answers");
    repeat_ = BoxHeader(code, arg);
  }
  if (block_requests_ == options_.floodAtBlock) {
    std::vector<uint8_t> flood(static_cast<size_t>(std::max(0, options_.floodBytes)));
    for (size_t i = 0; i < flood.size(); ++i) {
      const int byte = options_.floodByte;
      flood[i] = byte >= 0 && byte <= 0xFF                          ? static_cast<uint8_t>(byte)
                 : byte == BoxOptions::kSyncRichFlood && i % 2 == 0 ? RX_SYNC_BYTE
                                                                    : NextNoise();
    }
    if (!FailWait(line_.Write(flood, AnswerTimeout()), "room on the line for the flood",
                  options_.answerTimeoutMs)) {
      return false;
    }
    Log("sent " + std::to_string(flood.size()) +
        " bytes of garbage; repeating the request until the tool answers");
    repeat_ = BoxHeader(code, arg);
  }
  return true;
}

bool Box::CorruptsNow(const Block& b) {
  return !b.blank && options_.corruptEvery > 0 && ++data_blocks_ % options_.corruptEvery == 0;
}

void Box::Corrupt(Block& b, size_t pos) {
  b.data[pos % BLOCK_SIZE] ^= 0x5A;
  Log(Where(pos) + ": corrupted one byte of it, as asked");
}

bool Box::AskAgainIfDue(size_t pos, const Block& b) {
  if (options_.resendEvery <= 0 || result_.blocks % options_.resendEvery != 0) {
    return true;
  }
  Block again;
  if (!AskBlock(CODE_NEXT_BLOCK, ARG_RESEND, pos, again)) {
    return false;
  }
  if (again.blank != b.blank || again.crc != b.crc || again.data != b.data) {
    return Fail(Where(pos) + " came back different when asked for again");
  }
  return true;
}

bool Box::StartsOverNow() const {
  return !restarted_ && options_.restartAtBlock > 0 && result_.blocks == options_.restartAtBlock;
}

bool Box::StartOver() {
  // The box starts over: its queries again, then the transfer from its first block.
  restarted_ = true;
  Log("starting over after " + std::to_string(result_.blocks) + " blocks, as asked");
  if (!UpgradeQuery() || !SizeQuery()) {
    return false;
  }
  std::fill(image_.begin(), image_.end(), 0xFF);
  result_.blocks = 0;
  result_.blanks = 0;
  return true;
}

bool Box::Vanish() {
  Log("closing the line after " + std::to_string(result_.blocks) + " blocks, as asked");
  ReleaseKeptSlave();
  // The descriptor stays the caller's: /dev/null takes its place, the line itself is closed.
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0 || dup2(null, fd_) < 0) {
    Fail("closing the line: " + SystemReason());
  }
  if (null >= 0) {
    close(null);
  }
  return Fail("the box closed the line after " + std::to_string(result_.blocks) +
              " blocks, as asked");
}

bool Box::EarlyCrc(const std::string& when, const std::string& holds) {
  const std::string what = "the reply to 0x1023 " + when;
  PcHeader h;
  if (!SendRequest(CODE_TRANSFER_DONE, 0, false) || !ReadPcHeader(what, h)) {
    return false;
  }
  result_.receivedCrc = h.HighLow();
  Log("0x1023 answered " + when + ": crc " + Hex(result_.receivedCrc, 8));
  return Fail("the box asked for the final CRC " + when + ", as asked: " + holds);
}

bool Box::JamsNow() const {
  return options_.jamAtBlock >= 0 && result_.blocks >= options_.jamAtBlock;
}

// The block's header has been read (and whatever of its data came with it): the box asks for the
// block twice more and reads nothing, so that the tool's copies pile up on the line until its
// writes fail (two copies are more than a pseudo-terminal holds). Then it drops what it has not
// read, and the rest of a write the tool was still in, and asks for the final CRC.
bool Box::Jam(size_t pos) {
  Log("jamming the line at " + Where(pos) + ": asking for it twice more and reading nothing for " +
      std::to_string(options_.jamMs) + " ms");
  // Not counted as block requests: no bad header or flood goes with them, as none is answered.
  for (int copy = 0; copy < 2; ++copy) {
    ++result_.resendsAsked;
    if (!SendRequest(CODE_NEXT_BLOCK, ARG_RESEND, false)) {
      return false;
    }
  }
  const std::string jam = "the jam at " + Where(pos) + " to end";
  // The jam's time running out is its normal end.
  Wait w = line_.Hold(options_.jamMs);
  if (w == Wait::kOk || w == Wait::kTimeout) {
    w = line_.DropUntilQuiet(kQuietAfterJamMs, options_.answerTimeoutMs);
    if (w == Wait::kTimeout) {
      return Fail("the tool kept writing for " + std::to_string(options_.answerTimeoutMs) +
                  " ms after the jam at " + Where(pos));
    }
  }
  if (!FailWait(w, jam, options_.jamMs)) {
    return false;
  }
  Log("dropped what the line held unread");
  return EarlyCrc("after the line jammed at " + Where(pos),
                  "it dropped what it had not read and holds no whole image");
}

}  // namespace wick::sim
