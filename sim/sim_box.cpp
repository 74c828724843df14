/*
 * Plays the box's side of an image transfer on a descriptor: it reads the tool's 24-byte
 * announcement, asks its upgrade and size queries, requests the image block by block checking each
 * block's CRC, and at the end asks for a CRC over the region the transfer code selects and
 * compares it with its own. Run picks one path from the options (silent, garbage only, CRC first,
 * or the full chain), and every step returns false after Fail records the first reason in result_.
 * Requests go out through SendRequest, which counts block-bringing requests so that a bad header
 * or a flood lands at the chosen one, and answers come back through ReadAnswer, which repeats that
 * request while the tool recovers. Counted blocks also trigger the other faults the options ask
 * for: corruption, resends, vanishing, a jam, a restart or an early CRC request.
 */
#include "sim/sim_box.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include "protocol/packet_header.h"
#include "protocol/upgrade_kinds.h"
#include "sim/box_line.h"
#include "util/crc32.h"

namespace wick::sim {

namespace {

// A tool header is 12 bytes; the announcement is a header and a 12-byte body.
constexpr size_t kHeaderSize = 12;
constexpr size_t kAnnouncementSize = 24;
// A block whose CRC keeps failing is asked for again at most this many times before the run fails.
constexpr int kMaxResendsPerBlock = 5;
// A code no tool answers: what a babbling box sends instead of requests.
constexpr uint16_t kUnknownCode = 0x10FF;

// Pads to at least `digits` lowercase digits, and wider values keep all of theirs: Hex(0xC0) gives
// "0x00c0", Hex(0x1A0000, 6) gives "0x1a0000".
std::string Hex(uint32_t value, int digits = 4) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*x", digits, value);
  return text;
}

// --- What the box expects of a transfer ----------------------------------------------------------

struct TransferLayout {
  // The byte offset of the first block the box asks for; blocks before it are never requested and
  // stay 0xFF in the image.
  uint32_t firstOffset = 0;
  uint8_t fill = 0x00;       // the padding after the S prepared bytes, up to a whole block
  bool headRemoved = false;  // the last 68 prepared bytes are 0xFF where head and trailer were
  // The region the final CRC covers, counted in the image from offset 0; FinalCrc fails when it
  // reaches past the announced size.
  uint32_t crcBegin = 0;
  uint32_t crcLength = 0;
};

// The whole-image start covers the announced size from 0, the module start a fixed 0x40000 bytes
// from 0, and the firmware start a fixed 0x180000 bytes from 0x20000, where its first block lies.
// Only the whole and firmware layouts expect 0xFF padding and the head's room blanked.
TransferLayout LayoutFor(uint16_t transferCode, uint32_t size) {
  switch (transferCode) {
    case CODE_START_WHOLE:
      return {0, 0xFF, true, 0, size};
    case CODE_START_FIRMWARE:
      return {0x20000, 0xFF, true, 0x20000, 0x180000};
    case CODE_START_MODULE:
      return {0, 0x00, false, 0, 0x40000};
    default:  // 0x1043, and codes the tool does not know
      return {0, 0x00, false, 0, size};
  }
}

// The box answers an announcement with its kind's usual start code unless told otherwise.
std::optional<uint16_t> TransferCodeFor(uint16_t announcedCode) {
  // Unknown codes give nullopt, which ReadAnnouncement turns into a failure, so the steps after it
  // may dereference the result.
  const UpgradeKind* kind = KindOfRequest(announcedCode);
  return kind != nullptr ? std::optional<uint16_t>(kind->UsualStartCode()) : std::nullopt;
}

// The kind's title, used in the log line only.
const char* KindOf(uint16_t announcedCode) {
  const UpgradeKind* kind = KindOfRequest(announcedCode);
  return kind != nullptr ? kind->title : "unknown";
}

// A header as the box sends it: words high byte first, end bytes C5 8D.
std::vector<uint8_t> BoxHeader(uint16_t code, uint16_t arg) {
  // Only code and argument are carried; the value words 6-9 stay zero.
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

// A zero argument is left out: Describe(0x1023, 0) is "0x1023".
std::string Describe(uint16_t code, uint16_t arg) {
  return arg == 0 ? Hex(code) : Hex(code) + " arg " + Hex(arg);
}

// A header as the PC sends it: words low byte first.
struct PcHeader {
  uint16_t code = 0, arg = 0, data1 = 0, data2 = 0;
};

// Bytes 2-9 as four words, low byte first; the marks at 0-1 and 10-11 are checked by ReadPcHeader,
// not here.
PcHeader DecodePc(const std::vector<uint8_t>& b) {
  auto word = [&](size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); };
  return {word(2), word(4), word(6), word(8)};
}

// One answer to a block request: a blank one has no data and CRC 0, a data one holds BLOCK_SIZE
// bytes and the CRC from its header.
struct Block {
  bool blank = false;
  uint32_t crc = 0;
  std::vector<uint8_t> data;
};

// --- The box -------------------------------------------------------------------------------------

class Box {
 public:
  // pty: the pair whose kept slave to let go of once the tool has spoken; none on a serial device.
  Box(int fd, const BoxPty* pty, const BoxOptions& options, std::stop_token stop)
      : fd_(fd),
        pty_(pty),
        options_(options),
        line_(fd, std::move(stop), options.baud, [this] { ReleaseKeptSlave(); }) {}

  // After a good announcement exactly one path runs, and each && chain stops at its first false.
  // The image is returned whenever Transfer allocated it, also after a failure, cut to the
  // announced size so that padding past it is not returned.
  BoxResult Run() {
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
    if (!image_.empty()) {
      image_.resize(static_cast<size_t>(result_.announcedSize));
      result_.image = std::move(image_);
    }
    return std::move(result_);
  }

 private:
  // Keeps only the first reason, so a later, more general failure cannot hide the cause, and
  // always returns false so callers can write return Fail(...).
  bool Fail(std::string why) {
    if (result_.failure.empty()) {
      result_.failure = std::move(why);
    }
    return false;
  }

  void Log(const std::string& line) {
    if (options_.log) {
      options_.log(line);
    }
  }

  // Line takes a negative timeout as no limit, so an option of 0 or less becomes -1.
  int AnswerTimeout() const { return options_.answerTimeoutMs > 0 ? options_.answerTimeoutMs : -1; }

  // kOk gives true; every other result records a failure. timeoutMs only fills the message, and
  // the pending count tells how much of the answer came before a timeout.
  bool FailWait(Wait w, const std::string& what, int timeoutMs) {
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

  // Noise that the tool's receive side has to skip: anything but the sync byte 0xFD.
  std::vector<uint8_t> WithNoise(const std::vector<uint8_t>& header) {
    std::vector<uint8_t> out;
    for (int i = 0; i < options_.noiseBytes; ++i) {
      // One step of a linear congruential generator on noise_, the same state the flood and the
      // garbage use, so the noise is the same on every run with the same options; bits 16-23 make
      // the byte, and 0xFD becomes 0xFC.
      noise_ = noise_ * 1103515245u + 12345u;
      uint8_t b = static_cast<uint8_t>(noise_ >> 16);
      out.push_back(b == 0xFD ? 0xFC : b);
    }
    out.insert(out.end(), header.begin(), header.end());
    return out;
  }

  // Noise and header go out in one write; `what` names what the box waited room for when the write
  // fails.
  bool SendHeader(const std::vector<uint8_t>& header, const std::string& what) {
    return FailWait(line_.Write(WithNoise(header), AnswerTimeout()), "room on the line for " + what,
                    options_.answerTimeoutMs);
  }

  // Sends a request. Before block request number badHeaderAtBlock, a copy with the wrong end mark
  // goes first, and the real request is then repeated until the tool's answer starts.
  bool SendRequest(uint16_t code, uint16_t arg, bool bringsBlock) {
    std::vector<uint8_t> header = BoxHeader(code, arg);
    // Only requests that bring a block are counted, so number 0 is the start of transfer; both
    // fault checks compare before the increment, and when both hit the same request the flood
    // follows the bad header.
    if (bringsBlock) {
      if (block_requests_ == options_.badHeaderAtBlock) {
        std::vector<uint8_t> bad = header;
        // The end mark in the tool's own order, which a box header must not carry.
        bad[10] = 0x8D;
        bad[11] = 0xC5;
        if (!SendHeader(bad, "a header with a wrong end mark")) {
          return false;
        }
        Log("sent " + Describe(code, arg) +
            " with the end mark 8D C5; repeating the request until the tool answers");
        repeat_ = header;
      }
      if (block_requests_ == options_.floodAtBlock) {
        // A negative floodBytes gives an empty flood. Unlike WithNoise these bytes are not
        // filtered, so 0xFD can appear and start false headers on the tool's side.
        std::vector<uint8_t> flood(static_cast<size_t>(std::max(0, options_.floodBytes)));
        for (auto& b : flood) {
          noise_ = noise_ * 1103515245u + 12345u;
          b = static_cast<uint8_t>(noise_ >> 16);
        }
        if (!FailWait(line_.Write(flood, AnswerTimeout()), "room on the line for the flood",
                      options_.answerTimeoutMs)) {
          return false;
        }
        Log("sent " + std::to_string(flood.size()) +
            " bytes of garbage; repeating the request until the tool answers");
        repeat_ = header;
      }
      ++block_requests_;
    }
    return SendHeader(header, Describe(code, arg));
  }

  // Waits for `count` bytes of an answer and takes them.
  bool ReadAnswer(size_t count, const std::string& what, std::vector<uint8_t>& out) {
    // While repeat_ holds a request, Fill calls this every kRepeatEveryMs until the answer's first
    // byte comes; the local counter is captured by reference, which holds because Fill returns
    // before this function does.
    std::function<Wait()> repeat;
    int repeats = 0;
    if (!repeat_.empty()) {
      repeat = [this, &repeats] {
        ++repeats;
        return line_.Write(WithNoise(repeat_), AnswerTimeout());
      };
    }
    Wait w = line_.Fill(count, AnswerTimeout(), repeat);
    // Cleared whatever the outcome, so only the answer right after the fault is waited for with
    // repeats.
    if (!repeat_.empty()) {
      Log("repeated the request " + std::to_string(repeats) + " times before " + what + " began");
      repeat_.clear();
    }
    if (!FailWait(w, what, options_.answerTimeoutMs)) {
      return false;
    }
    // Bytes beyond count stay pending for the next read.
    out = line_.Take(count);
    return true;
  }

  // A 12-byte header from the tool, its marks checked.
  bool ReadPcHeader(const std::string& what, PcHeader& out) {
    std::vector<uint8_t> b;
    if (!ReadAnswer(kHeaderSize, what, b)) {
      return false;
    }
    char bytes[8];
    // The start mark is checked first, so a header wrong at both ends is reported by its start.
    if (b[0] != 0xFD || b[1] != 0xC9) {
      std::snprintf(bytes, sizeof bytes, "%02X %02X", b[0], b[1]);
      return Fail(what + " starts with " + bytes + ", not FD C9");
    }
    if (b[10] != 0x8D || b[11] != 0xC5) {
      std::snprintf(bytes, sizeof bytes, "%02X %02X", b[10], b[11]);
      return Fail(what + " ends with " + bytes + ", not 8D C5");
    }
    out = DecodePc(b);
    return true;
  }

  // Values print with at least four hex digits, and wider ones keep all of theirs.
  bool Expect(const std::string& what, const char* field, uint32_t got, uint32_t want) {
    if (got == want) {
      return true;
    }
    return Fail(what + " carries " + field + " " + Hex(got) + ", expected " + Hex(want));
  }

  bool ReadAnnouncement() {
    // Negative waits as long as any answer, 0 waits without limit (Line's -1), anything else is
    // taken as it is: -1 with answerTimeoutMs 10000 waits 10000 ms.
    int timeout = options_.announcementTimeoutMs < 0    ? AnswerTimeout()
                  : options_.announcementTimeoutMs == 0 ? -1
                                                        : options_.announcementTimeoutMs;
    const std::string what = "the announcement";
    if (!FailWait(line_.Fill(kAnnouncementSize, timeout), what, timeout)) {
      return false;
    }
    std::vector<uint8_t> b = line_.Take(kAnnouncementSize);
    auto word = [&](size_t at) { return static_cast<uint32_t>(b[at] | (b[at + 1] << 8)); };
    // Two words, low word first: bytes 16-19 of 00 20 00 00 give 0x2000, that is 8192.
    uint32_t rawSize = word(16) | (word(18) << 16);
    result_.announcedCode = static_cast<uint16_t>(word(2));
    // A raw value of 0x80000000 or more turns negative here and is refused below.
    result_.announcedSize = static_cast<int32_t>(rawSize);

    // The fixed words of the announcement, by offset, in the order they arrive.
    struct Field {
      size_t at;
      uint32_t want;
      const char* name;
    };
    // Checked in byte order, so the first failure names the earliest wrong word; the code at 2 and
    // the size at 16-19 are checked on their own.
    const Field fields[] = {
        {0, HEADER_START_MARK, "start mark"},
        {4, 1, "argument"},
        {6, 12, "body length"},
        {8, 0, "second value word"},
        {10, HEADER_END_MARK, "end mark"},
        {12, BODY_START_MARK, "body start mark"},
        {14, 0, "reserved word at offset 14"},
        {20, BODY_END_MARK, "body end mark"},
        {22, 0, "reserved word at offset 22"},
    };
    for (const Field& f : fields) {
      if (!Expect(what, f.name, word(f.at), f.want)) {
        return false;
      }
    }
    // Checked after the marks, so a garbled announcement is reported as garbled rather than as
    // carrying an unknown code.
    if (!TransferCodeFor(result_.announcedCode)) {
      return Fail("the announcement carries the code " + Hex(result_.announcedCode) +
                  ", none of 0x1004, 0x1006, 0x1040, 0x1042");
    }
    if (result_.announcedSize < 0) {
      return Fail("the announcement carries the size " + std::to_string(result_.announcedSize) +
                  ", which is negative");
    }
    Log("announcement: " + Hex(result_.announcedCode) + " (" + KindOf(result_.announcedCode) +
        "), " + std::to_string(result_.announcedSize) + " bytes");
    return true;
  }

  bool StaySilent() {
    Log("silent: answering nothing");
    // SIZE_MAX bytes never arrive, so this ends only on timeout, hang-up, stop or a line failure,
    // and anything but a failure makes a good silent run.
    Wait w = line_.Fill(SIZE_MAX, AnswerTimeout());
    // Takes what came meanwhile only to count it.
    size_t ignored = line_.Take(SIZE_MAX).size();
    if (w == Wait::kFailed) {
      return Fail(line_.error());
    }
    Log("silent run over (" +
        std::string(w == Wait::kGone      ? "the tool hung up"
                    : w == Wait::kStopped ? "stopped"
                                          : "time is up") +
        "), " + std::to_string(ignored) + " bytes ignored");
    return true;
  }

  bool SendGarbageOnly() {
    Log("garbage only: no request will come");
    // With no answer timeout `until` is now, but it is read only when a timeout is set, so the
    // loop then ends only on hang-up, stop or failure.
    const auto until =
        std::chrono::steady_clock::now() +
        std::chrono::milliseconds(options_.answerTimeoutMs > 0 ? options_.answerTimeoutMs : 0);
    size_t sent = 0;
    for (;;) {
      // Noise, then a well-formed header whose code the tool does not know.
      std::vector<uint8_t> chunk = WithNoise(BoxHeader(kUnknownCode, 0));
      for (int i = 0; i < 500; ++i) {
        noise_ = noise_ * 1103515245u + 12345u;
        chunk.push_back(static_cast<uint8_t>(noise_ >> 16));
      }
      // sent counts each chunk whether or not its write finished; a timed-out write does not end
      // the loop.
      Wait w = line_.Write(chunk, AnswerTimeout());
      sent += chunk.size();
      if (w == Wait::kOk) {
        // Whatever the tool says is read and dropped; a pause keeps the babble at line speed.
        w = line_.Fill(SIZE_MAX, 50);
        line_.Take(SIZE_MAX);
      }
      if (w == Wait::kGone || w == Wait::kStopped) {
        break;
      }
      if (w == Wait::kFailed) {
        return Fail(line_.error());
      }
      if (options_.answerTimeoutMs > 0 && std::chrono::steady_clock::now() > until) {
        break;
      }
    }
    // Reaching here is a failure by design, since the box got no image; a line failure inside the
    // loop is reported instead.
    return Fail("the box sent " + std::to_string(sent) +
                " bytes of garbage and no request, as asked");
  }

  bool CrcFirst() { return EarlyCrc("before any transfer", "it has no image"); }

  // Asks for the final CRC where the box does not hold the whole image: the run fails, whatever
  // the tool answers.
  bool EarlyCrc(const std::string& when, const std::string& holds) {
    const std::string what = "the reply to 0x1023 " + when;
    PcHeader h;
    // The 0x1023 request is not counted as a block request, and only the reply's marks are
    // checked, not its code or argument.
    if (!SendRequest(CODE_TRANSFER_DONE, 0, false) || !ReadPcHeader(what, h)) {
      return false;
    }
    // High word first: data1 0x1234 and data2 0x5678 give 0x12345678.
    result_.receivedCrc = (static_cast<uint32_t>(h.data1) << 16) | h.data2;
    Log("0x1023 answered " + when + ": crc " + Hex(result_.receivedCrc, 8));
    // Fails even on a correct reply, so a run in this mode never counts as ok.
    return Fail("the box asked for the final CRC " + when + ", as asked: " + holds);
  }

  bool UpgradeQuery() {
    const std::string what = "the reply to 0x1001";
    PcHeader h;
    if (!SendRequest(CODE_UPGRADE_QUERY, 0, false) || !ReadPcHeader(what, h)) {
      return false;
    }
    // All four words are checked, the code first, so the first mismatch names its field.
    if (!Expect(what, "the code", h.code, CODE_UPGRADE_B) ||
        !Expect(what, "the argument", h.arg, 0) || !Expect(what, "the first value", h.data1, 0) ||
        !Expect(what, "the second value", h.data2, 0)) {
      return false;
    }
    Log("0x1001 answered: 0x1004");
    return true;
  }

  bool SizeQuery() {
    const std::string what = "the reply to 0x1011";
    PcHeader h;
    if (!SendRequest(CODE_SIZE_QUERY, 0, false) || !ReadPcHeader(what, h)) {
      return false;
    }
    if (!Expect(what, "the code", h.code, CODE_UPGRADE_F) ||
        !Expect(what, "the argument", h.arg, 0)) {
      return false;
    }
    // Low word first: data1 0x2000 and data2 0x0001 give 0x12000, that is 73728.
    int32_t size = static_cast<int32_t>(h.data1 | (static_cast<uint32_t>(h.data2) << 16));
    if (size != result_.announcedSize) {
      return Fail(what + " carries the size " + std::to_string(size) + ", announced " +
                  std::to_string(result_.announcedSize));
    }
    Log("0x1011 answered: 0x1006, size " + std::to_string(size));
    return true;
  }

  // Where(3) reads "block 3 at 0x" and six hex digits of 3 * BLOCK_SIZE; positions count blocks
  // from offset 0, not from the first block asked.
  std::string Where(size_t pos) const {
    return "block " + std::to_string(pos) + " at " +
           Hex(static_cast<uint32_t>(pos * BLOCK_SIZE), 6);
  }

  // Asks for a block and reads the tool's answer: a header with the block's CRC and the 8192 bytes,
  // or a blank header alone.
  bool AskBlock(uint16_t code, uint16_t arg, size_t pos, Block& out) {
    // Counted when asked, whether or not the answer then arrives.
    if (arg == ARG_RESEND) {
      ++result_.resendsAsked;
    }
    const std::string what = "the answer to " + Describe(code, arg) + " (" + Where(pos) + ")";
    PcHeader h;
    if (!SendRequest(code, arg, true) || !ReadPcHeader(what, h)) {
      return false;
    }
    if (!Expect(what, "the code", h.code, CODE_BLOCK)) {
      return false;
    }
    out = Block{};
    // Argument 1 is a blank block: a header alone, both values zero, and no data follows it.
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
      return Fail(what + " carries the argument " + Hex(h.arg) +
                  ", neither 0 (data) nor 1 (blank)");
    }
    out.crc = (static_cast<uint32_t>(h.data1) << 16) | h.data2;
    // Checked after the header is read, so only a data block can jam and blank blocks before it
    // pass as usual; it also takes precedence over vanishMidBlock.
    if (options_.jamAtBlock >= 0 && result_.blocks >= options_.jamAtBlock) {
      return Jam(pos);
    }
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

  bool CrcMatches(Block& b, size_t pos, bool corrupt) {
    if (b.blank) {
      return true;
    }
    if (corrupt) {
      // Flips bits of the byte at pos % BLOCK_SIZE in the box's copy, so each block is hit at its
      // own offset (block 3 at its byte 3); a resend replaces the copy.
      b.data[pos % BLOCK_SIZE] ^= 0x5A;
      Log(Where(pos) + ": corrupted one byte of it, as asked");
    }
    // Taken over BLOCK_SIZE bytes; ReadAnswer has brought exactly that many.
    uint32_t own = Crc32(b.data.data(), BLOCK_SIZE);
    if (own == b.crc) {
      return true;
    }
    Log(Where(pos) + ": its header says crc " + Hex(b.crc, 8) + ", its data give " + Hex(own, 8));
    return false;
  }

  bool Vanish() {
    Log("closing the line after " + std::to_string(result_.blocks) + " blocks, as asked");
    // The kept slave goes as well, as in BoxPty::Vanish.
    ReleaseKeptSlave();
    // The descriptor stays the caller's: /dev/null takes its place, the line itself is closed.
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    // dup2 replaces fd_ in place: the number stays open, now on /dev/null, so the caller still
    // closes a descriptor of its own while this one no longer refers to the line. A failure here
    // is recorded first and so becomes the run's reason.
    if (null < 0 || dup2(null, fd_) < 0) {
      Fail("closing the line: " + SystemReason());
    }
    if (null >= 0) {
      close(null);
    }
    // The run fails whenever the box closes the line.
    return Fail("the box closed the line after " + std::to_string(result_.blocks) +
                " blocks, as asked");
  }

  // The block's header has been read (and whatever of its data came with it): the box asks for the
  // block twice more and reads nothing, so that the tool's copies pile up on the line until its
  // writes fail (two copies are more than a pseudo-terminal holds). Then it drops what it has not
  // read and asks for the final CRC.
  bool Jam(size_t pos) {
    Log("jamming the line at " + Where(pos) +
        ": asking for it twice more and reading nothing for " + std::to_string(options_.jamMs) +
        " ms");
    // These go through SendRequest as block requests, so they count for badHeaderAtBlock and
    // floodAtBlock too, but not through AskBlock, so resendsAsked is counted here.
    for (int copy = 0; copy < 2; ++copy) {
      ++result_.resendsAsked;
      if (!SendRequest(CODE_NEXT_BLOCK, ARG_RESEND, true)) {
        return false;
      }
    }
    // kOk and kTimeout both mean the hold ran its course; any other result ends the run before the
    // drop.
    switch (line_.Hold(options_.jamMs)) {
      case Wait::kOk:
      case Wait::kTimeout:
        break;
      case Wait::kGone:
        return Fail("the tool side closed the line while the line was jammed at " + Where(pos));
      case Wait::kStopped:
        return Fail("stopped while the line was jammed at " + Where(pos));
      case Wait::kFailed:
        return Fail(line_.error() + ", while the line was jammed at " + Where(pos));
    }
    // Drops the pending bytes and the terminal's queue before asking for the CRC, so the header
    // read next is not taken from what piled up during the jam.
    line_.DropUnread();
    Log("dropped what the line held unread");
    return EarlyCrc("after the line jammed at " + Where(pos),
                    "it dropped what it had not read and holds no whole image");
  }

  bool Transfer() {
    // The dereference relies on ReadAnnouncement having refused codes without a usual start code,
    // so Transfer must run only after it succeeded.
    const uint16_t code = options_.transferCode.value_or(*TransferCodeFor(result_.announcedCode));
    const uint32_t size = static_cast<uint32_t>(result_.announcedSize);
    result_.transferCode = code;
    layout_ = LayoutFor(code, size);
    const size_t first = layout_.firstOffset / BLOCK_SIZE;
    // Rounds the size up to whole blocks but never below one block past first: size 0 still asks
    // for one block, and a firmware start with an image shorter than its offset still asks for its
    // first block.
    const size_t end = std::max<size_t>((size + BLOCK_SIZE - 1) / BLOCK_SIZE, first + 1);
    // All 0xFF, so blocks before first and blank blocks stay as erased bytes in the image.
    image_.assign(end * BLOCK_SIZE, 0xFF);
    Log("transfer " + Hex(code) + ": blocks " + std::to_string(first) + " to " +
        std::to_string(end - 1) + ", final crc over " + Hex(layout_.crcLength, 6) + " bytes from " +
        Hex(layout_.crcBegin, 6));

    int dataBlocks = 0;
    bool restarted = false;
    for (size_t pos = first; pos < end; ++pos) {
      // Checked before each request in this order: vanish, early CRC, restart; with
      // vanishAfterBlocks 0 the line closes before the first block request.
      if (result_.blocks == options_.vanishAfterBlocks) {
        return Vanish();
      }
      if (result_.blocks == options_.crcAfterBlocks) {
        return EarlyCrc("after " + std::to_string(result_.blocks) + " blocks",
                        "it does not hold the whole image");
      }
      // Fires once and needs restartAtBlock of at least 1; after it the block count runs from 0
      // again, so the vanish and early-CRC checks count from the restart.
      if (!restarted && options_.restartAtBlock > 0 && result_.blocks == options_.restartAtBlock) {
        // The box starts over: its queries again, then the transfer from its first block.
        restarted = true;
        Log("starting over after " + std::to_string(result_.blocks) + " blocks, as asked");
        if (!UpgradeQuery() || !SizeQuery()) {
          return false;
        }
        std::fill(image_.begin(), image_.end(), 0xFF);
        result_.blocks = 0;
        result_.blanks = 0;
        // With pos back at first, the next request is the start code again.
        pos = first;
      }
      Block b;
      if (!AskBlock(pos == first ? code : CODE_NEXT_BLOCK, 0, pos, b)) {
        return false;
      }
      // The increment runs only for data blocks with corruption on, and survives a restart: with
      // corruptEvery 3 the first copies of the third and sixth data blocks are corrupted.
      bool corrupt =
          !b.blank && options_.corruptEvery > 0 && ++dataBlocks % options_.corruptEvery == 0;
      // After the fifth resent copy also fails, resends is 5 and the run fails; clearing corrupt
      // leaves resent copies untouched.
      for (int resends = 0; !CrcMatches(b, pos, corrupt); ++resends) {
        if (resends == kMaxResendsPerBlock) {
          return Fail(Where(pos) + " still fails its CRC after " +
                      std::to_string(kMaxResendsPerBlock) + " requests to send it again");
        }
        corrupt = false;
        if (!AskBlock(CODE_NEXT_BLOCK, ARG_RESEND, pos, b)) {
          return false;
        }
      }
      // A block of all 0xFF must come as a blank header, never as data.
      if (!b.blank &&
          std::all_of(b.data.begin(), b.data.end(), [](uint8_t x) { return x == 0xFF; })) {
        return Fail(Where(pos) + " is all 0xFF but came as data, not as a blank header");
      }
      // A blank block has no data, so its bytes stay 0xFF.
      std::copy(b.data.begin(), b.data.end(),
                image_.begin() + static_cast<ptrdiff_t>(pos * BLOCK_SIZE));
      ++result_.blocks;
      result_.blanks += b.blank ? 1 : 0;
      // Every N-th accepted block, blanks counted, is asked for again and must match in kind, CRC
      // and data; the second copy is neither CRC-checked nor stored.
      if (options_.resendEvery > 0 && result_.blocks % options_.resendEvery == 0) {
        Block again;
        if (!AskBlock(CODE_NEXT_BLOCK, ARG_RESEND, pos, again)) {
          return false;
        }
        if (again.blank != b.blank || again.crc != b.crc || again.data != b.data) {
          return Fail(Where(pos) + " came back different when asked for again");
        }
      }
    }
    // Also after the last block, so vanishAfterBlocks equal to the block count closes the line
    // instead of asking for the final CRC; crcAfterBlocks has no such check, so it fires only with
    // blocks still to come.
    if (result_.blocks == options_.vanishAfterBlocks) {
      return Vanish();
    }
    return true;
  }

  bool FinalCrc() {
    const std::string what = "the reply to 0x1023";
    PcHeader h;
    if (!SendRequest(CODE_TRANSFER_DONE, 0, false) || !ReadPcHeader(what, h)) {
      return false;
    }
    if (!Expect(what, "the code", h.code, CODE_CRC) || !Expect(what, "the argument", h.arg, 0)) {
      return false;
    }
    result_.receivedCrc = (static_cast<uint32_t>(h.data1) << 16) | h.data2;
    const uint32_t size = static_cast<uint32_t>(result_.announcedSize);
    // Summed in 64 bits so that begin plus length cannot wrap: a firmware start needs 0x1A0000
    // bytes, and a smaller announced size fails here. When it passes, the region lies inside
    // image_, which holds at least the announced size.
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
    // The padding is checked only once the CRC matched.
    return CheckPreparation();
  }

  // What the preparation leaves in the blocks beyond the file's own bytes (only where blocks came).
  bool CheckPreparation() {
    const size_t size = static_cast<size_t>(result_.announcedSize);
    auto check = [&](size_t from, size_t to, uint8_t want, const char* what) {
      // Starts no lower than firstOffset, since bytes before the first block never came and stay
      // 0xFF.
      for (size_t at = std::max<size_t>(from, layout_.firstOffset); at < to; ++at) {
        if (image_[at] != want) {
          return Fail(std::string(what) + " holds " + Hex(image_[at], 2) + " at offset " +
                      Hex(static_cast<uint32_t>(at), 6) + ", expected " + Hex(want, 2));
        }
      }
      return true;
    };
    // The last 68 bytes of the announced size must be 0xFF; an image shorter than 68 bytes skips
    // this check.
    if (layout_.headRemoved && size >= 68 &&
        !check(size - 68, size, 0xFF, "the room of the file's head and CRC trailer")) {
      return false;
    }
    // From the announced size to the end of the last block: with a size of BLOCK_SIZE + 100, the
    // BLOCK_SIZE - 100 bytes after it must all be the layout's fill.
    return check(size, image_.size(), layout_.fill, "the padding after the image");
  }

  // Given to Line as its heard callback, so it runs when the tool's first byte is read; Vanish
  // calls it too. Without a pair it does nothing.
  void ReleaseKeptSlave() {
    if (pty_ != nullptr) {
      pty_->ReleaseKeptSlave();
    }
  }

  int fd_;
  const BoxPty* pty_;
  // A reference, so the options must outlive the Box; RunBox runs the Box within the call.
  const BoxOptions& options_;
  // Declared after pty_, so the callback Line gets in the constructor finds pty_ already set.
  Line line_;
  BoxResult result_;
  TransferLayout layout_;
  std::vector<uint8_t> image_;
  std::vector<uint8_t> repeat_;  // the request to repeat while the tool recovers from a bad header
  // Block-bringing requests sent so far; a restart does not reset it.
  int block_requests_ = 0;
  // The noise state, started at a fixed value so that runs with the same options send the same
  // noise.
  uint32_t noise_ = 0x2545F491u;
};

}  // namespace

// A plain descriptor has no kept slave to release.
BoxResult RunBox(int fd, const BoxOptions& options, std::stop_token stop) {
  return Box(fd, nullptr, options, std::move(stop)).Run();
}

// Passes the pair as well, so its kept slave is released once the tool has spoken.
BoxResult RunBox(BoxPty::Master master, const BoxOptions& options, std::stop_token stop) {
  return Box(master.fd(), &master.pty(), options, std::move(stop)).Run();
}

}  // namespace wick::sim
