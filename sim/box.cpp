/*
 * Plays the box's side of an upgrade on a file descriptor, for tests against the tool. Run reads
 * the tool's announcement, then either takes one of the fault paths the options select or goes
 * through the upgrade query, the size query, the block transfer and the final CRC, each step
 * returning false to end the chain. Every failure goes through Fail, which keeps only the first
 * reason. The blocks land in image_, which starts as 0xFF and is cut to the announced size when
 * the run ends. BoxResult gathers the counts the steps keep along the way.
 */
#include "sim/box.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "protocol/packet_header.h"
#include "sim/sim_box.h"
#include "util/crc32.h"

namespace wick::sim {

namespace {

// After a block's first answer fails its CRC, up to this many resend requests follow; the fifth
// failing resend ends the transfer.
constexpr int kMaxResendsPerBlock = 5;

}  // namespace

// The line is given a callback that releases the pty's kept slave; pty may be null (RunBox with a
// bare fd), which ReleaseKeptSlave allows for.
Box::Box(int fd, const BoxPty* pty, const BoxOptions& options, std::stop_token stop)
    : fd_(fd),
      pty_(pty),
      options_(options),
      line_(fd, std::move(stop), options.baud, [this] { ReleaseKeptSlave(); }) {}

// An unusable line fails at once; a bad or missing announcement leaves every later step unrun.
BoxResult Box::Run() {
  if (!line_.usable()) {
    Fail(line_.error());
  } else if (ReadAnnouncement()) {
    if (options_.silent) {
      result_.ok = StaySilent();
    } else if (options_.garbageOnly) {
      result_.ok = SendGarbageOnly();
    } else if (options_.crcFirst) {
      result_.ok = UpgradeQuery() && SizeQuery() && CrcFirst();
    } else {
      result_.ok = UpgradeQuery() && SizeQuery() && Transfer() && FinalCrc();
    }
  }
  // Transfer sized image_ to whole blocks; only the announced bytes are returned, after
  // CheckPreparation has looked at the padding beyond them.
  if (!image_.empty()) {
    image_.resize(static_cast<size_t>(result_.announcedSize));
    result_.image = std::move(image_);
  }
  return std::move(result_);
}

// Only the first reason is kept, so a later FailWait on the same cause cannot hide it; returning
// false lets callers write return Fail(...).
bool Box::Fail(std::string why) {
  if (result_.failure.empty()) {
    result_.failure = std::move(why);
  }
  return false;
}

void Box::Log(const std::string& line) const {
  if (options_.log) {
    options_.log(line);
  }
}

// A zero or negative option becomes -1, the same value ReadAnnouncement passes for an announcement
// timeout of 0.
int Box::AnswerTimeout() const {
  return options_.answerTimeoutMs > 0 ? options_.answerTimeoutMs : -1;
}

// Turns a line wait's outcome into a failure reason; a timeout also says how many bytes of the
// awaited answer did come.
bool Box::FailWait(Wait w, const std::string& what, int timeoutMs) {
  switch (w) {
    case Wait::kOk:
      return true;
    case Wait::kTimeout:
      return Fail("waited " + std::to_string(timeoutMs) + " ms in vain for " + what + " (" +
                  std::to_string(line_.pending()) + " bytes of it came)");
    case Wait::kGone:
      return Fail("the tool side closed the line while the box waited for " + what);
    case Wait::kStopped:
      return Fail("stopped while waiting for " + what);
    case Wait::kFailed:
      return Fail(line_.error() + ", while waiting for " + what);
  }
  return false;
}

// The header goes out with whatever noise WithNoise adds, and the write may wait an answer timeout
// for room on the line.
bool Box::SendHeader(const std::vector<uint8_t>& header, const std::string& what) {
  return FailWait(line_.Write(WithNoise(header), AnswerTimeout()), "room on the line for " + what,
                  options_.answerTimeoutMs);
}

// Only requests that bring a block pass BeforeBlockRequest (which can end the run) and are
// counted.
bool Box::SendRequest(uint16_t code, uint16_t arg, bool bringsBlock) {
  if (bringsBlock) {
    if (!BeforeBlockRequest(code, arg)) {
      return false;
    }
    ++block_requests_;
  }
  return SendHeader(BoxHeader(code, arg), Describe(code, arg));
}

// While repeat_ is set, Fill may write the request again as it waits; repeat_ is cleared after
// this one answer, so repeats apply to a single request, and their count is added to the result.
bool Box::ReadAnswer(size_t count, const std::string& what, std::vector<uint8_t>& out) {
  std::function<Wait()> repeat;
  int repeats = 0;
  if (!repeat_.empty()) {
    repeat = [this, &repeats] {
      ++repeats;
      return line_.Write(WithNoise(repeat_), AnswerTimeout());
    };
  }
  Wait w = line_.Fill(count, AnswerTimeout(), repeat);
  if (!repeat_.empty()) {
    Log("repeated the request " + std::to_string(repeats) + " times before " + what + " began");
    result_.repeats += repeats;
    repeat_.clear();
  }
  if (!FailWait(w, what, options_.answerTimeoutMs)) {
    return false;
  }
  out = line_.Take(count);
  return true;
}

bool Box::ReadPcHeader(const std::string& what, PcHeader& out) {
  std::vector<uint8_t> b;
  if (!ReadAnswer(kHeaderSize, what, b)) {
    return false;
  }
  if (std::string fault = PcHeaderMarksFault(b, what); !fault.empty()) {
    return Fail(std::move(fault));
  }
  out = DecodePcHeader(b);
  return true;
}

bool Box::Expect(const std::string& what, const char* field, uint32_t got, uint32_t want) {
  if (got == want) {
    return true;
  }
  return Fail(what + " carries " + field + " " + Hex(got) + ", expected " + Hex(want));
}

// A negative announcement timeout falls back to the answer timeout, 0 becomes -1, and any positive
// value is used as it is.
bool Box::ReadAnnouncement() {
  int timeout = options_.announcementTimeoutMs < 0    ? AnswerTimeout()
                : options_.announcementTimeoutMs == 0 ? -1
                                                      : options_.announcementTimeoutMs;
  const std::string what = "the announcement";
  if (!FailWait(line_.Fill(kAnnouncementSize, timeout), what, timeout)) {
    return false;
  }
  std::vector<uint8_t> b = line_.Take(kAnnouncementSize);
  result_.announcedCode = static_cast<uint16_t>(PcWord(b, 2));
  // The size is the word at byte 16 as its low half and the word at byte 18 as its high half:
  // 0x0010 and 0x0002 give 0x00020010, 131088 bytes. A high word with its top bit set makes the
  // size negative, which the check below refuses.
  result_.announcedSize = static_cast<int32_t>(PcWord(b, 16) | (PcWord(b, 18) << 16));
  for (const AnnouncementField& f : AnnouncementFields()) {
    if (!Expect(what, f.name, PcWord(b, f.at), f.want)) {
      return false;
    }
  }
  // Transfer dereferences TransferCodeFor of this code without a check; this refusal is what makes
  // that hold.
  if (!TransferCodeFor(result_.announcedCode)) {
    return Fail("the announcement carries the code " + Hex(result_.announcedCode) +
                ", none of 0x1004, 0x1006, 0x1040, 0x1042");
  }
  if (result_.announcedSize < 0) {
    return Fail("the announcement carries the size " + std::to_string(result_.announcedSize) +
                ", which is negative");
  }
  Log("announcement: " + Hex(result_.announcedCode) + " (" + KindOf(result_.announcedCode) + "), " +
      std::to_string(result_.announcedSize) + " bytes");
  return true;
}

bool Box::UpgradeQuery() {
  const std::string what = "the reply to 0x1001";
  PcHeader h;
  if (!SendRequest(CODE_UPGRADE_QUERY, 0, false) || !ReadPcHeader(what, h)) {
    return false;
  }
  // The reply to the upgrade query must be CODE_UPGRADE_B with the argument and both values zero.
  if (!Expect(what, "the code", h.code, CODE_UPGRADE_B) ||
      !Expect(what, "the argument", h.arg, 0) || !Expect(what, "the first value", h.data1, 0) ||
      !Expect(what, "the second value", h.data2, 0)) {
    return false;
  }
  Log("0x1001 answered: 0x1004");
  return true;
}

bool Box::SizeQuery() {
  const std::string what = "the reply to 0x1011";
  PcHeader h;
  if (!SendRequest(CODE_SIZE_QUERY, 0, false) || !ReadPcHeader(what, h)) {
    return false;
  }
  if (!Expect(what, "the code", h.code, CODE_UPGRADE_F) ||
      !Expect(what, "the argument", h.arg, 0)) {
    return false;
  }
  // The tool's stated size has to equal the announced one, or the transfer is never begun.
  int32_t size = static_cast<int32_t>(h.LowHigh());
  if (size != result_.announcedSize) {
    return Fail(what + " carries the size " + std::to_string(size) + ", announced " +
                std::to_string(result_.announcedSize));
  }
  Log("0x1011 answered: 0x1006, size " + std::to_string(size));
  return true;
}

// Gives the block index and its byte offset, pos times BLOCK_SIZE, in six hex digits.
std::string Box::Where(size_t pos) const {
  return "block " + std::to_string(pos) + " at " + Hex(static_cast<uint32_t>(pos * BLOCK_SIZE), 6);
}

bool Box::AskBlock(uint16_t code, uint16_t arg, size_t pos, Block& out) {
  if (arg == ARG_RESEND) {
    ++result_.resendsAsked;
  }
  return SendRequest(code, arg, true) && ReadBlock(code, arg, pos, out);
}

bool Box::ReadBlock(uint16_t code, uint16_t arg, size_t pos, Block& out) {
  const std::string what = "the answer to " + Describe(code, arg) + " (" + Where(pos) + ")";
  PcHeader h;
  if (!ReadPcHeader(what, h)) {
    return false;
  }
  if (!Expect(what, "the code", h.code, CODE_BLOCK)) {
    return false;
  }
  out = Block{};
  // Argument 1 marks a blank block: no data bytes follow, and both values must be zero. Argument 0
  // carries the block's CRC and is followed by BLOCK_SIZE data bytes.
  if (h.arg == 1) {
    if (h.data1 != 0 || h.data2 != 0) {
      return Fail(what + " is a blank header with the values " + Hex(h.data1) + ", " +
                  Hex(h.data2) + ", expected 0, 0");
    }
    out.blank = true;
    Log(Describe(code, arg) + " answered: " + Where(pos) + ", blank");
    return true;
  }
  if (h.arg != 0) {
    return Fail(what + " carries the argument " + Hex(h.arg) + ", neither 0 (data) nor 1 (blank)");
  }
  out.crc = h.HighLow();
  if (JamsNow()) {
    return Jam(pos);
  }
  // vanishMidBlock is compared with the number of blocks accepted so far, so 0 cuts the line
  // halfway through the first block's data.
  if (result_.blocks == options_.vanishMidBlock) {
    // Half the block, then the line goes: the tool is in the middle of writing it.
    if (!ReadAnswer(BLOCK_SIZE / 2, "the first half of " + Where(pos), out.data)) {
      return false;
    }
    return Vanish();
  }
  if (!ReadAnswer(BLOCK_SIZE, "the data of " + Where(pos), out.data)) {
    return false;
  }
  Log(Describe(code, arg) + " answered: " + Where(pos) + ", crc " + Hex(out.crc, 8));
  return true;
}

// A blank block has no data to check and always passes.
bool Box::CrcMatches(const Block& b, size_t pos) const {
  if (b.blank) {
    return true;
  }
  uint32_t own = Crc32(b.data.data(), BLOCK_SIZE);
  if (own == b.crc) {
    return true;
  }
  Log(Where(pos) + ": its header says crc " + Hex(b.crc, 8) + ", its data give " + Hex(own, 8));
  return false;
}

// Blocks before layout_.firstBlock are never asked for and stay 0xFF in image_. The first block is
// asked with the transfer code, every later one with CODE_NEXT_BLOCK.
bool Box::Transfer() {
  const uint16_t code = options_.transferCode.value_or(*TransferCodeFor(result_.announcedCode));
  const uint32_t size = static_cast<uint32_t>(result_.announcedSize);
  result_.transferCode = code;
  layout_ = LayoutFor(code, size);
  const size_t first = layout_.firstBlock;
  const size_t end = layout_.endBlock;
  image_.assign(end * BLOCK_SIZE, 0xFF);
  Log("transfer " + Hex(code) + ": blocks " + std::to_string(first) + " to " +
      std::to_string(end - 1) + ", final crc over " + Hex(layout_.crcLength, 6) + " bytes from " +
      Hex(layout_.crcBegin, 6));

  for (size_t pos = first; pos < end; ++pos) {
    // The vanish and early-CRC options are compared with the count of accepted blocks, before the
    // next block is asked.
    if (result_.blocks == options_.vanishAfterBlocks) {
      return Vanish();
    }
    if (result_.blocks == options_.crcAfterBlocks) {
      return EarlyCrc("after " + std::to_string(result_.blocks) + " blocks",
                      "it does not hold the whole image");
    }
    if (StartsOverNow()) {
      if (!StartOver()) {
        return false;
      }
      // pos is set back without the loop's increment, so this same iteration asks the first block
      // again with the transfer code.
      pos = first;
    }
    // The last lateEndBlocks blocks go the late way: with end 10 and lateEndBlocks 3, pos 7 gives
    // 7 + 3 >= 10, so blocks 7, 8 and 9 are asked at once. The transfer ends there.
    if (options_.lateEndBlocks > 0 && pos + static_cast<size_t>(options_.lateEndBlocks) >= end) {
      return AskTheEndLate(pos, pos == first ? code : CODE_NEXT_BLOCK);
    }
    Block b;
    if (!AskBlock(pos == first ? code : CODE_NEXT_BLOCK, 0, pos, b)) {
      return false;
    }
    // The corruption is applied to the first answer only; the resends that follow arrive as the
    // tool sends them.
    bool corrupt = CorruptsNow(b);
    for (int resends = 0;; ++resends) {
      if (corrupt) {
        Corrupt(b, pos);
        corrupt = false;
      }
      if (CrcMatches(b, pos)) {
        break;
      }
      if (resends == kMaxResendsPerBlock) {
        return Fail(Where(pos) + " still fails its CRC after " +
                    std::to_string(kMaxResendsPerBlock) + " requests to send it again");
      }
      if (!AskBlock(CODE_NEXT_BLOCK, ARG_RESEND, pos, b)) {
        return false;
      }
    }
    // A block holding only 0xFF is expected as a blank header, not as data.
    if (!b.blank &&
        std::all_of(b.data.begin(), b.data.end(), [](uint8_t x) { return x == 0xFF; })) {
      return Fail(Where(pos) + " is all 0xFF but came as data, not as a blank header");
    }
    Accept(pos, b);
    if (!AskAgainIfDue(pos, b)) {
      return false;
    }
  }
  // With vanishAfterBlocks equal to the number of blocks, the line goes after the last block,
  // before the final CRC.
  if (result_.blocks == options_.vanishAfterBlocks) {
    return Vanish();
  }
  return true;
}

// A blank block has empty data, so nothing is copied and its place keeps the 0xFF that Transfer
// filled in.
void Box::Accept(size_t pos, const Block& b) {
  std::copy(b.data.begin(), b.data.end(),
            image_.begin() + static_cast<ptrdiff_t>(pos * BLOCK_SIZE));
  ++result_.blocks;
  result_.blanks += b.blank ? 1 : 0;
}

// All remaining block requests and the final CRC request are written back to back, then read only
// after lateEndMs. The blocks are read in order, and a CRC mismatch fails, since no resend is
// asked.
bool Box::AskTheEndLate(size_t pos, uint16_t firstCode) {
  const size_t end = layout_.endBlock;
  for (size_t p = pos; p < end; ++p) {
    if (!SendRequest(p == pos ? firstCode : CODE_NEXT_BLOCK, 0, true)) {
      return false;
    }
  }
  if (!SendRequest(CODE_TRANSFER_DONE, 0, false)) {
    return false;
  }
  crcAsked_ = true;
  Log("asked for blocks " + std::to_string(pos) + " to " + std::to_string(end - 1) +
      " and the final CRC at once; reading " + std::to_string(options_.lateEndMs) + " ms later");
  // The tool may close its side meanwhile: what it wrote is still on the line to be read.
  if (Wait w = line_.Hold(options_.lateEndMs); w == Wait::kStopped || w == Wait::kFailed) {
    return FailWait(w, "the time to read late", options_.lateEndMs);
  }
  for (size_t p = pos; p < end; ++p) {
    Block b;
    if (!ReadBlock(p == pos ? firstCode : CODE_NEXT_BLOCK, 0, p, b)) {
      return false;
    }
    if (!CrcMatches(b, p)) {
      return Fail(Where(p) + " fails its CRC (read late, it is not asked for again)");
    }
    Accept(p, b);
  }
  return true;
}

bool Box::FinalCrc() {
  const std::string what = "the reply to 0x1023";
  PcHeader h;
  // After AskTheEndLate the request was already sent, so only the reply is read.
  if ((!crcAsked_ && !SendRequest(CODE_TRANSFER_DONE, 0, false)) || !ReadPcHeader(what, h)) {
    return false;
  }
  if (!Expect(what, "the code", h.code, CODE_CRC) || !Expect(what, "the argument", h.arg, 0)) {
    return false;
  }
  result_.receivedCrc = h.HighLow();
  const uint32_t size = static_cast<uint32_t>(result_.announcedSize);
  // The sum is taken in 64 bits, so a CRC range near the top of 32 bits cannot wrap and seem to
  // fit.
  if (static_cast<uint64_t>(layout_.crcBegin) + layout_.crcLength > size) {
    return Fail("the image of " + std::to_string(size) + " bytes is shorter than the " +
                Hex(layout_.crcLength, 6) + " bytes from " + Hex(layout_.crcBegin, 6) +
                " that the final CRC of " + Hex(result_.transferCode) + " covers");
  }
  result_.expectedCrc = Crc32(image_.data() + layout_.crcBegin, layout_.crcLength);
  Log("0x1023 answered: crc " + Hex(result_.receivedCrc, 8) + ", own " +
      Hex(result_.expectedCrc, 8));
  if (result_.receivedCrc != result_.expectedCrc) {
    return Fail("the final CRC " + Hex(result_.receivedCrc, 8) + " differs from the box's own " +
                Hex(result_.expectedCrc, 8) + " over the image received");
  }
  return CheckPreparation();
}

// Runs on image_ before Run cuts it to size, so the padding up to the whole last block is still
// there to check. Offsets below layout_.firstOffset are skipped in both checks.
bool Box::CheckPreparation() {
  const size_t size = static_cast<size_t>(result_.announcedSize);
  auto check = [&](size_t from, size_t to, uint8_t want, const char* what) {
    for (size_t at = std::max<size_t>(from, layout_.firstOffset); at < to; ++at) {
      if (image_[at] != want) {
        return Fail(std::string(what) + " holds " + Hex(image_[at], 2) + " at offset " +
                    Hex(static_cast<uint32_t>(at), 6) + ", expected " + Hex(want, 2));
      }
    }
    return true;
  };
  // Where the layout removed the file's head, the last 68 bytes of the announced image must be
  // 0xFF; images shorter than 68 bytes skip this check.
  if (layout_.headRemoved && size >= 68 &&
      !check(size - 68, size, 0xFF, "the room of the file's head and CRC trailer")) {
    return false;
  }
  return check(size, image_.size(), layout_.fill, "the padding after the image");
}

void Box::ReleaseKeptSlave() {
  if (pty_ != nullptr) {
    pty_->ReleaseKeptSlave();
  }
}

// Without a pty there is no kept slave to release.
BoxResult RunBox(int fd, const BoxOptions& options, std::stop_token stop) {
  return Box(fd, nullptr, options, std::move(stop)).Run();
}

// The Box keeps a pointer to master's pty, so master must outlive the run, which it does as a
// by-value argument.
BoxResult RunBox(BoxPty::Master master, const BoxOptions& options, std::stop_token stop) {
  return Box(master.fd(), &master.pty(), options, std::move(stop)).Run();
}

}  // namespace wick::sim
