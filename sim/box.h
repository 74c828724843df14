// The box itself: one upgrade run on a line, as RunBox plays it. Its normal conversation is in
// box.cpp, the faults that options put into it in box_faults.cpp, the modes that replace it in
// box_modes.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

#include "sim/box_expectations.h"
#include "sim/box_line.h"
#include "sim/box_options.h"
#include "sim/box_pty.h"
#include "sim/box_wire.h"

namespace wick::sim {

// A block as the tool answered a request for it.
struct Block {
  bool blank = false;
  uint32_t crc = 0;
  std::vector<uint8_t> data;
};

class Box {
 public:
  // pty: the pair whose kept slave to let go of once the tool has spoken; none on a serial device.
  Box(int fd, const BoxPty* pty, const BoxOptions& options, std::stop_token stop);
  Box(const Box&) = delete;
  Box& operator=(const Box&) = delete;

  BoxResult Run();

 private:
  // --- The conversation (box.cpp) ---
  bool Fail(std::string why);
  void Log(const std::string& line) const;
  int AnswerTimeout() const;
  // Fails with words for any outcome but kOk.
  bool FailWait(Wait w, const std::string& what, int timeoutMs);
  bool SendHeader(const std::vector<uint8_t>& header, const std::string& what);
  // Sends a request; a request that brings a block counts towards the faults placed by block
  // request (BeforeBlockRequest).
  bool SendRequest(uint16_t code, uint16_t arg, bool bringsBlock);
  // Waits for `count` bytes of an answer and takes them.
  bool ReadAnswer(size_t count, const std::string& what, std::vector<uint8_t>& out);
  // A 12-byte header from the tool, its marks checked.
  bool ReadPcHeader(const std::string& what, PcHeader& out);
  bool Expect(const std::string& what, const char* field, uint32_t got, uint32_t want);
  bool ReadAnnouncement();
  bool UpgradeQuery();
  bool SizeQuery();
  std::string Where(size_t pos) const;
  // Asks for a block and reads the tool's answer: a header with the block's CRC and the 8192
  // bytes, or a blank header alone.
  bool AskBlock(uint16_t code, uint16_t arg, size_t pos, Block& out);
  // The tool's answer to a block request already sent.
  bool ReadBlock(uint16_t code, uint16_t arg, size_t pos, Block& out);
  // Takes a block whose CRC matched into the image.
  void Accept(size_t pos, const Block& b);
  // The last blocks from pos and the final CRC asked at once, read late (lateEndBlocks).
  bool AskTheEndLate(size_t pos, uint16_t firstCode);
  bool CrcMatches(const Block& b, size_t pos) const;
  bool Transfer();
  bool FinalCrc();
  // What the preparation leaves in the blocks beyond the file's own bytes (only where blocks came).
  bool CheckPreparation();
  void ReleaseKeptSlave();

  // --- The faults (box_faults.cpp) ---
  // Noise that the tool's receive side has to skip before the header: anything but 0xFD.
  std::vector<uint8_t> WithNoise(const std::vector<uint8_t>& header);
  // Before block request number badHeaderAtBlock or floodAtBlock: the bad header or the flood, and
  // the real request to repeat until the tool's answer starts.
  bool BeforeBlockRequest(uint16_t code, uint16_t arg);
  // Whether to corrupt this copy of a block (every corruptEvery-th data block, its first copy).
  bool CorruptsNow(const Block& b);
  void Corrupt(Block& b, size_t pos);
  // After every resendEvery-th block: asks for it again and checks that the same block comes.
  bool AskAgainIfDue(size_t pos, const Block& b);
  // Whether to start over now (restartAtBlock), and the queries that begin it.
  bool StartsOverNow() const;
  bool StartOver();
  bool Vanish();
  // Asks for the final CRC where the box does not hold the whole image: the run fails, whatever
  // the tool answers.
  bool EarlyCrc(const std::string& when, const std::string& holds);
  bool JamsNow() const;
  bool Jam(size_t pos);

  // --- The modes (box_modes.cpp) ---
  bool StaySilent();
  bool SendGarbageOnly();
  bool CrcFirst();

  uint8_t NextNoise();

  int fd_;
  const BoxPty* pty_;
  const BoxOptions& options_;
  Line line_;
  BoxResult result_;
  TransferLayout layout_;
  std::vector<uint8_t> image_;
  std::vector<uint8_t> repeat_;  // the request to repeat while the tool recovers from a bad header
  int block_requests_ = 0;
  int data_blocks_ = 0;  // data blocks received, for corruptEvery
  bool restarted_ = false;
  bool crcAsked_ = false;  // the final CRC was asked already (with the last blocks, read late)
  uint32_t noise_ = 0x2545F491u;
};

}  // namespace wick::sim
