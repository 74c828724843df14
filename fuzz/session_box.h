// The box's side of one run in the session fuzzer: what the box asked for and what, by the
// protocol's own rules, the tool owes it in return; the tool's bytes as the box reads them,
// decoded by the box's own rules (sim/box_wire, sim/box_expectations), not by the engine's; and the
// image the box holds, block by block. It checks the tool independently: anything it cannot read,
// did not ask for, or whose block CRC does not match is its fault in words.
#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <vector>

#include "sim/box_expectations.h"

namespace wick::fuzz {

// What the box awaits for one of its requests.
struct Awaited {
  enum What { kNothing, kUpgradeReply, kSizeReply, kBlock, kCrc };
  What what = kNothing;
  size_t block = 0;  // kBlock: the block's index in the image
};

class SessionBox {
 public:
  // The run the operator started: the box expects the announcement of this kind (its start
  // request's code) and this size.
  SessionBox(uint16_t announcedCode, uint32_t size);

  // The box sends a request: its bytes (as the box sends them), and what it now awaits. The
  // tool's state is followed by the protocol's rules: a start code of another kind, or one the
  // image is too short for, is refused and ends the run; a block request before any start code
  // gets nothing; one past the image gets nothing and ends the run; the final CRC ends the run;
  // after the end nothing is answered.
  std::vector<uint8_t> Request(uint16_t code, uint16_t arg);
  // The box reads these bytes of the tool's and decodes every whole packet they complete.
  void Read(const std::vector<uint8_t>& bytes);

  // The first thing the tool sent that the box could not take; empty while there is none.
  const std::string& Fault() const { return fault_; }
  bool Announced() const { return announced_; }
  // The transfer the box asked for last, and where its blocks stand.
  bool Transferring() const { return transfer_ == kReady; }
  bool Over() const { return transfer_ == kOver; }
  uint16_t TransferCode() const { return code_; }
  const sim::TransferLayout& Layout() const { return layout_; }
  size_t Cursor() const { return cursor_; }
  size_t Blocks() const { return blocks_; }
  // What the box awaits for its last request.
  Awaited::What LastAwaited() const { return lastAwaited_; }
  // Every block of the final CRC's region has been asked for in this transfer, and is held or owed.
  bool AskedRegion() const;
  // The box sent 0x1023 while the tool still answered, and read the CRC it got.
  bool CrcAsked() const { return crcAsked_; }
  bool CrcReceived() const { return crcReceived_; }
  uint32_t ReceivedCrc() const { return receivedCrc_; }
  // Answers read (replies, blocks, the CRC): the tool made a step for each.
  int Answers() const { return answers_; }
  // What the box holds of the region the final CRC describes; blocks it never got are empty
  // in held.
  const std::vector<uint8_t>& Image() const { return image_; }
  const std::vector<bool>& Held() const { return held_; }
  // The last packet read, in words (for the moves of a failing session).
  const std::string& LastRead() const { return lastRead_; }

 private:
  enum Transfer { kNone, kReady, kOver };
  void Fail(std::string why);
  // The packet at the front of in_, its length known and held whole.
  void Take(std::span<const uint8_t> packet);
  void TakeAnswer(std::span<const uint8_t> packet);

  const uint16_t announcedCode_;
  const uint32_t size_;
  bool announced_ = false;
  Transfer transfer_ = kNone;
  uint16_t code_ = 0;
  sim::TransferLayout layout_;
  size_t blocks_ = 0;  // blocks of the prepared image
  size_t cursor_ = 0;  // the block the tool sends for the next 0x1021
  std::deque<Awaited> awaited_;
  Awaited::What lastAwaited_ = Awaited::kNothing;
  std::vector<uint8_t> in_;  // read, not yet decoded
  std::vector<uint8_t> image_;
  std::vector<bool> held_;
  std::vector<bool> asked_;
  bool crcAsked_ = false;
  bool crcReceived_ = false;
  uint32_t receivedCrc_ = 0;
  int answers_ = 0;
  std::string fault_;
  std::string lastRead_;
};

}  // namespace wick::fuzz
