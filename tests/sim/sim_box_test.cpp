// The simulated box against a tool played by hand on the slave side of its pseudo-terminal: the
// bytes it sends, the answers it accepts, and the ones it refuses with words.
#include "sim/sim_box.h"
#include "platform/system_reason.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "platform/steady_time.h"
#include "sim/box_line.h"
#include "util/crc32.h"

namespace wick::sim {
namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

constexpr size_t kBlock = 8192;

// A header as the PC sends it: words low byte first, end bytes 8D C5.
Bytes PcHeader(uint16_t code, uint16_t arg, uint16_t data1 = 0, uint16_t data2 = 0) {
  Bytes out;
  for (uint16_t w : {uint16_t{0xC9FD}, code, arg, data1, data2, uint16_t{0xC58D}}) {
    out.push_back(static_cast<uint8_t>(w & 0xFF));
    out.push_back(static_cast<uint8_t>(w >> 8));
  }
  return out;
}

Bytes Announcement(uint16_t code, int32_t size) {
  Bytes out = PcHeader(code, 1, 12);
  uint32_t s = static_cast<uint32_t>(size);
  Bytes body = {0xFE,
                0xC5,
                0x00,
                0x00,
                static_cast<uint8_t>(s),
                static_cast<uint8_t>(s >> 8),
                static_cast<uint8_t>(s >> 16),
                static_cast<uint8_t>(s >> 24),
                0x0D,
                0xC9,
                0x00,
                0x00};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Distinct bytes in the listed blocks, 0xFF elsewhere.
Bytes Blocks(size_t bytes, std::initializer_list<size_t> dataBlocks) {
  Bytes out(bytes, 0xFF);
  for (size_t b : dataBlocks) {
    for (size_t i = b * kBlock; i < std::min(bytes, (b + 1) * kBlock); ++i) {
      out[i] = static_cast<uint8_t>((i * 131 + 7) % 251);
    }
  }
  return out;
}

Bytes PadTo(Bytes bytes, uint8_t fill) {
  bytes.resize((bytes.size() + kBlock - 1) / kBlock * kBlock, fill);
  return bytes;
}

uint32_t Crc(const Bytes& b, size_t from, size_t count) {
  return Crc32(b.data() + from, static_cast<uint32_t>(count));
}

struct Request {
  uint16_t code = 0;
  uint16_t arg = 0;
  int noise = 0;        // bytes before the 0xFD
  bool badEnd = false;  // not ending C5 8D
};

// The tool's end of the line, opened the way the tool opens it.
class PcSide {
 public:
  explicit PcSide(const std::string& path) {
    fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios t{};
    if (fd_ >= 0 && tcgetattr(fd_, &t) == 0) {
      cfmakeraw(&t);
      tcsetattr(fd_, TCSANOW, &t);
    }
  }
  ~PcSide() { Close(); }

  bool open_ok() const { return fd_ >= 0; }
  bool hungUp() const { return hung_up_; }

  // False when the line had no room for the rest within limitMs (0: no limit), as a tool's write
  // times out; the rest is not written.
  bool Write(const Bytes& bytes, int limitMs = 0) {
    const int64_t deadline = platform::SteadyNowMs() + limitMs;
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
      } else if (n < 0 && errno == EAGAIN) {
        if (limitMs > 0 && platform::SteadyNowMs() >= deadline) {
          return false;
        }
        pollfd p{fd_, POLLOUT, 0};
        poll(&p, 1, 100);
      } else if (n < 0 && errno == EIO) {
        // The box has already failed on what came first and closed the line: the rest of the
        // answer has nobody to go to.
        hung_up_ = true;
        return true;
      } else {
        ADD_FAILURE() << "writing the tool's side: " << platform::SystemReason(errno);
        return true;
      }
    }
    return true;
  }

  // The box's next header; noise before it is counted. Empty on a hang-up or after the timeout.
  std::optional<Request> ReadRequest(int timeoutMs = 2000) {
    int64_t deadline = platform::SteadyNowMs() + timeoutMs;
    Request r;
    uint8_t b = 0;
    for (;;) {
      if (!ReadByte(b, deadline)) {
        return std::nullopt;
      }
      if (b == 0xFD) {
        break;
      }
      ++r.noise;
    }
    Bytes h{0xFD};
    while (h.size() < 12) {
      if (!ReadByte(b, deadline)) {
        return std::nullopt;
      }
      h.push_back(b);
    }
    r.code = static_cast<uint16_t>(h[2] << 8 | h[3]);
    r.arg = static_cast<uint16_t>(h[4] << 8 | h[5]);
    r.badEnd = !(h[10] == 0xC5 && h[11] == 0x8D);
    return r;
  }

  // Whatever arrives within the time.
  Bytes ReadFor(int ms) {
    Bytes out;
    uint8_t b = 0;
    int64_t deadline = platform::SteadyNowMs() + ms;
    while (ReadByte(b, deadline)) {
      out.push_back(b);
    }
    return out;
  }

  void Close() {
    if (fd_ >= 0) {
      close(fd_);
      fd_ = -1;
    }
  }

 private:
  bool ReadByte(uint8_t& b, int64_t deadline) {
    while (!hung_up_) {
      ssize_t n = read(fd_, &b, 1);
      if (n == 1) {
        return true;
      }
      if (n == 0 || (n < 0 && errno != EAGAIN)) {
        hung_up_ = true;
        break;
      }
      int64_t left = deadline - platform::SteadyNowMs();
      if (left <= 0) {
        break;
      }
      pollfd p{fd_, POLLIN, 0};
      poll(&p, 1, static_cast<int>(left));
    }
    return false;
  }

  int fd_ = -1;
  bool hung_up_ = false;
};

// The tool as the box expects it, with the faults a test puts in.
struct Tool {
  uint16_t announced = 0;
  int32_t size = 0;
  Bytes prepared{};  // whole blocks
  uint32_t firstOffset = 0;
  uint32_t finalCrc = 0;
  int badCrcCopies = 0;    // the first data blocks sent carry a wrong CRC
  int ignoreAfterBad = 0;  // headers dropped after one with a wrong end mark
  int stallMs = 0;       // after a dropped header, the answer pauses this long after its first byte
  int writeLimitMs = 0;  // an answer not written within this time is given up (0: no limit)
  bool closeOnFailedWrite = false;  // and the tool then closes its side
  std::function<void(uint16_t code, Bytes& answer)> tamper{};
};

struct Transcript {
  std::vector<Request> requests;
  uint32_t offsetAtEnd = 0;
  bool ended = false;  // 0x1023 answered
  int writesFailed = 0;
};

Bytes BlockAnswer(const Bytes& prepared, size_t offset, bool wrongCrc) {
  auto first = prepared.begin() + static_cast<ptrdiff_t>(offset);
  if (std::all_of(first, first + kBlock, [](uint8_t x) { return x == 0xFF; })) {
    return PcHeader(0x1020, 1);
  }
  uint32_t crc = Crc(prepared, offset, kBlock) ^ (wrongCrc ? 1u : 0u);
  Bytes out = PcHeader(0x1020, 0, static_cast<uint16_t>(crc >> 16), static_cast<uint16_t>(crc));
  out.insert(out.end(), first, first + kBlock);
  return out;
}

// Gives a tampered block answer the CRC of its (tampered) data.
void Recrc(Bytes& answer) {
  uint32_t crc = Crc(answer, 12, kBlock);
  Bytes h = PcHeader(0x1020, 0, static_cast<uint16_t>(crc >> 16), static_cast<uint16_t>(crc));
  std::copy(h.begin(), h.end(), answer.begin());
}

// Plays the tool's engine: announces, then answers each request until 0x1023 or the line ends.
Transcript Play(PcSide& pc, Tool tool) {
  Transcript t;
  pc.Write(Announcement(tool.announced, tool.size));
  size_t offset = 0;
  int dropping = 0;
  bool stall = false;
  while (auto r = pc.ReadRequest()) {
    t.requests.push_back(*r);
    if (r->badEnd) {
      dropping = tool.ignoreAfterBad;
      stall = tool.stallMs > 0;
      continue;
    }
    if (dropping > 0) {
      --dropping;
      continue;
    }
    Bytes answer;
    switch (r->code) {
      case 0x1001:
        answer = PcHeader(0x1004, 0);
        break;
      case 0x1011:
        answer = PcHeader(0x1006, 0, static_cast<uint16_t>(tool.size),
                          static_cast<uint16_t>(static_cast<uint32_t>(tool.size) >> 16));
        break;
      case 0x1005:
      case 0x1007:
      case 0x1041:
      case 0x1043:
      case 0x1021:
        if (r->code != 0x1021) {
          offset = tool.firstOffset;
        } else if (r->arg == 0x00C0) {
          offset -= kBlock;
        }
        if (offset + kBlock > tool.prepared.size()) {
          ADD_FAILURE() << "the box asked for a block past the prepared image";
          return t;
        }
        answer = BlockAnswer(tool.prepared, offset, false);
        if (answer.size() > 12 && tool.badCrcCopies > 0) {
          --tool.badCrcCopies;
          answer = BlockAnswer(tool.prepared, offset, true);
        }
        offset += kBlock;
        break;
      case 0x1023:
        answer = PcHeader(0x1023, 0, static_cast<uint16_t>(tool.finalCrc >> 16),
                          static_cast<uint16_t>(tool.finalCrc));
        t.offsetAtEnd = static_cast<uint32_t>(offset);
        t.ended = true;
        break;
      default:
        ADD_FAILURE() << "the box sent the code 0x" << std::hex << r->code;
        return t;
    }
    if (tool.tamper) {
      tool.tamper(r->code, answer);
    }
    if (stall) {
      stall = false;
      pc.Write(Bytes(answer.begin(), answer.begin() + 1));
      std::this_thread::sleep_for(std::chrono::milliseconds(tool.stallMs));
      answer.erase(answer.begin());
    }
    if (!pc.Write(answer, tool.writeLimitMs)) {
      ++t.writesFailed;
      if (tool.closeOnFailedWrite) {
        pc.Close();
        break;
      }
    }
    if (t.ended) {
      break;
    }
  }
  return t;
}

// Channel data of 10,000 bytes: a blank first block, then 1,808 bytes and the zero padding.
Tool ChannelTool() {
  Bytes file = Blocks(10000, {1});
  return {.announced = 0x1042,
          .size = 10000,
          .prepared = PadTo(file, 0x00),
          .firstOffset = 0,
          .finalCrc = Crc(file, 0, file.size())};
}

std::vector<uint16_t> Codes(const Transcript& t) {
  std::vector<uint16_t> out;
  for (const Request& r : t.requests) {
    out.push_back(r.code);
  }
  return out;
}

int AskedAgain(const Transcript& t) {
  return static_cast<int>(std::count_if(t.requests.begin(), t.requests.end(), [](const Request& r) {
    return r.code == 0x1021 && r.arg == 0x00C0;
  }));
}

struct Outcome {
  Transcript transcript;
  BoxResult result;
};

// One run of the box against the tool as played. The box's line is closed as soon as the box is
// done, so that the tool's side sees the end at once.
Outcome PlayRun(const Tool& tool, BoxOptions options) {
  BoxPty pty;
  EXPECT_TRUE(pty.ok()) << pty.error();
  options.answerTimeoutMs = 2000;
  std::stop_source stop;
  auto box = std::async(std::launch::async, [&] {
    BoxResult r = RunBox(pty.master(), options, stop.get_token());
    pty.Vanish();
    return r;
  });
  PcSide pc(pty.slavePath());
  Outcome out;
  out.transcript = Play(pc, tool);
  if (box.wait_for(5s) != std::future_status::ready) {
    ADD_FAILURE() << "the box did not end";
    stop.request_stop();
  }
  out.result = box.get();
  return out;
}

class SimBox : public ::testing::Test {
 protected:
  ~SimBox() override { stop_.request_stop(); }

  void Start(BoxOptions options = {}) {
    ASSERT_TRUE(pty_.ok()) << pty_.error();
    if (options.answerTimeoutMs == BoxOptions{}.answerTimeoutMs) {
      options.answerTimeoutMs = 2000;
    }
    box_ = std::async(std::launch::async, [this, options] {
      return RunBox(pty_.master(), options, stop_.get_token());
    });
    pc_.emplace(pty_.slavePath());
    ASSERT_TRUE(pc_->open_ok());
  }

  BoxResult Result() {
    if (box_.wait_for(5s) != std::future_status::ready) {
      ADD_FAILURE() << "the box did not end";
      stop_.request_stop();
    }
    return box_.get();
  }

  BoxPty pty_;
  std::stop_source stop_;
  std::optional<PcSide> pc_;
  std::future<BoxResult> box_;
};

// --- Whole runs, one per kind
// ---------------------------------------------------------------------

struct RunCase {
  const char* name;
  Tool tool;
  std::optional<uint16_t> transferOption;
  uint16_t transferCode;
  Bytes expectedImage;
  int blocks;
  int blanks;
};

std::vector<RunCase> RunCases() {
  std::vector<RunCase> cases;
  {
    Tool t = ChannelTool();
    Bytes file(t.prepared.begin(), t.prepared.begin() + 10000);
    cases.push_back({"channel data", t, {}, 0x1043, file, 2, 1});
  }
  {
    // Boot loader and firmware: one payload block, then the 68 bytes of 0xFF (S = 8,260).
    Bytes prepared = Blocks(8192, {0});
    prepared.insert(prepared.end(), 68, 0xFF);
    Tool t{.announced = 0x1004, .size = 8260, .prepared = PadTo(prepared, 0xFF)};
    t.finalCrc = Crc(prepared, 0, prepared.size());
    cases.push_back({"boot loader and firmware", t, {}, 0x1005, prepared, 2, 1});
    // The same image asked for with 0x1005 after a firmware announcement.
    t.announced = 0x1006;
    cases.push_back({"firmware, 0x1005 by option", t, 0x1005, 0x1005, prepared, 2, 1});
  }
  {
    // Module: raw, zero-padded, the final CRC over the first 0x40000 bytes only.
    Bytes file = Blocks(0x40000 + 100, {0, 31, 32});
    Tool t{.announced = 0x1040, .size = 0x40000 + 100, .prepared = PadTo(file, 0x00)};
    t.finalCrc = Crc(file, 0, 0x40000);
    cases.push_back({"module", t, {}, 0x1041, file, 33, 30});
  }
  {
    // Firmware: from 0x20000 on; block 3 is never asked for and stays 0xFF in the box's image.
    const size_t size = 0x1A0000;
    Bytes prepared = Blocks(size - 68, {3, 16, 100, 207});
    prepared.insert(prepared.end(), 68, 0xFF);
    Tool t{.announced = 0x1006, .size = static_cast<int32_t>(size), .prepared = prepared};
    t.firstOffset = 0x20000;
    t.finalCrc = Crc(prepared, 0x20000, 0x180000);
    Bytes expected = prepared;
    std::fill(expected.begin(), expected.begin() + 0x20000, 0xFF);
    cases.push_back({"firmware", t, {}, 0x1007, expected, 208 - 16, 208 - 16 - 3});
  }
  return cases;
}

TEST(SimBoxRun, WholeRunOfEachKindEndsOkWithThePreparedImage) {
  for (const RunCase& c : RunCases()) {
    SCOPED_TRACE(c.name);
    auto [t, r] = PlayRun(c.tool, {.transferCode = c.transferOption});

    EXPECT_TRUE(r.ok) << r.failure;
    EXPECT_TRUE(t.ended);
    std::vector<uint16_t> expectedCodes = {0x1001, 0x1011, c.transferCode};
    expectedCodes.insert(expectedCodes.end(), static_cast<size_t>(c.blocks - 1), 0x1021);
    expectedCodes.push_back(0x1023);
    EXPECT_EQ(Codes(t), expectedCodes);
    EXPECT_EQ(t.offsetAtEnd, c.tool.prepared.size()) << "the box stopped short or went past";
    EXPECT_EQ(r.announcedCode, c.tool.announced);
    EXPECT_EQ(r.announcedSize, c.tool.size);
    EXPECT_EQ(r.transferCode, c.transferCode);
    EXPECT_TRUE(r.image == c.expectedImage) << "image of " << r.image.size() << " bytes differs";
    EXPECT_EQ(r.expectedCrc, c.tool.finalCrc);
    EXPECT_EQ(r.receivedCrc, c.tool.finalCrc);
    EXPECT_EQ(r.blocks, c.blocks);
    EXPECT_EQ(r.blanks, c.blanks);
    EXPECT_EQ(r.resendsAsked, 0);
  }
}

// --- Blocks asked for again ----------------------------------------------------------------------

TEST(SimBoxRun, BlockWithWrongCrcIsAskedAgainAtMostFiveTimes) {
  struct Case {
    int badCopies;
    bool ok;
    int askedAgain;
  } cases[] = {{1, true, 1}, {5, true, 5}, {6, false, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.badCopies);
    Tool tool = ChannelTool();
    tool.badCrcCopies = c.badCopies;
    auto [t, r] = PlayRun(tool, {});

    EXPECT_EQ(r.ok, c.ok) << r.failure;
    EXPECT_EQ(AskedAgain(t), c.askedAgain);
    EXPECT_EQ(r.resendsAsked, c.askedAgain);
    if (c.ok) {
      EXPECT_EQ(r.image, Bytes(tool.prepared.begin(), tool.prepared.begin() + 10000));
    } else {
      EXPECT_NE(r.failure.find("block 1 at 0x002000 still fails its CRC"), std::string::npos)
          << r.failure;
    }
  }
}

TEST(SimBoxRun, ResendAndCorruptOptionsAskForEveryNthBlockAgain) {
  struct Case {
    const char* name;
    int resendEvery;
    int corruptEvery;
    std::vector<size_t> askedAgainAfter;  // the blocks whose request precedes each 0x00C0
  } cases[] = {
      {"resend every 2nd", 2, 0, {1, 3}},
      {"corrupt every 3rd", 0, 3, {2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file = Blocks(4 * kBlock, {0, 1, 2, 3});
    auto [t, r] = PlayRun({.announced = 0x1042,
                           .size = static_cast<int32_t>(file.size()),
                           .prepared = file,
                           .finalCrc = Crc(file, 0, file.size())},
                          {.resendEvery = c.resendEvery, .corruptEvery = c.corruptEvery});

    EXPECT_TRUE(r.ok) << r.failure;
    EXPECT_EQ(r.image, file);
    std::vector<size_t> after;
    size_t block = 0;
    for (size_t i = 2; i < t.requests.size(); ++i) {
      if (t.requests[i].arg == 0x00C0) {
        after.push_back(block - 1);
      } else {
        ++block;
      }
    }
    EXPECT_EQ(after, c.askedAgainAfter);
    EXPECT_EQ(r.resendsAsked, static_cast<int>(c.askedAgainAfter.size()));
  }
}

// --- The final CRC asked for early, a jammed line
// -------------------------------------------------

TEST(SimBoxRun, FinalCrcAskedForEarlyFailsTheRunWhateverTheToolAnswers) {
  struct Case {
    const char* name;
    BoxOptions options;
    size_t blocks;  // accepted before 0x1023
    const char* words;
  } cases[] = {
      {"before any transfer",
       {.crcFirst = true},
       0,
       "the box asked for the final CRC before any transfer, as asked: it has no image"},
      {"after two blocks",
       {.crcAfterBlocks = 2},
       2,
       "the box asked for the final CRC after 2 blocks, as asked: it does not hold the whole "
       "image"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file = Blocks(4 * kBlock, {0, 1, 2, 3});
    Tool tool{.announced = 0x1042,
              .size = static_cast<int32_t>(file.size()),
              .prepared = file,
              .finalCrc = Crc(file, 0, file.size())};
    auto [t, r] = PlayRun(tool, c.options);

    std::vector<uint16_t> codes = {0x1001, 0x1011};
    if (c.blocks > 0) {
      codes.push_back(0x1043);
      codes.insert(codes.end(), c.blocks - 1, 0x1021);
    }
    codes.push_back(0x1023);
    EXPECT_EQ(Codes(t), codes);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.failure, c.words);
    EXPECT_EQ(r.blocks, static_cast<int>(c.blocks));
    EXPECT_EQ(r.receivedCrc, tool.finalCrc);
  }
}

TEST(SimBoxRun, JammedLineHoldsTheToolsWritesThenDropsThemAndAsksForTheFinalCrc) {
  const char* jammedWords =
      "the box asked for the final CRC after the line jammed at block 1 at 0x002000, as asked: it "
      "dropped what it had not read and holds no whole image";
  struct Case {
    const char* name;
    int writeLimitMs;  // 0: the tool's write waits for as long as it takes
    bool closeOnFailedWrite;
    const char* words;
  } cases[] = {
      {"tool gives up its write and answers on", 300, false, jammedWords},
      {"tool gives up its write and hangs up", 300, true,
       "the tool side closed the line while the box waited for the jam at block 1 at 0x002000 to "
       "end"},
      // The rest of its write comes after the jam, and is dropped before the final CRC is asked.
      {"tool's write finishes after the jam", 0, false, jammedWords},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Block 0 is blank and taken as usual; block 1 is the first data block after it.
    Tool tool = ChannelTool();
    tool.writeLimitMs = c.writeLimitMs;
    tool.closeOnFailedWrite = c.closeOnFailedWrite;
    const int64_t start = platform::SteadyNowMs();
    auto [t, r] = PlayRun(tool, {.jamAtBlock = 0, .jamMs = 1500});
    const int64_t took = platform::SteadyNowMs() - start;

    // Which copy no longer fits depends on how much of the first the box had read with its header.
    if (c.writeLimitMs > 0) {
      EXPECT_GE(t.writesFailed, 1) << "every copy of block 1 fitted on the line";
    } else {
      EXPECT_EQ(t.writesFailed, 0);
    }
    ASSERT_GE(t.requests.size(), 5u);
    EXPECT_EQ(t.requests[3].code, 0x1021);
    for (size_t i = 4; i < std::min<size_t>(6, t.requests.size()); ++i) {
      EXPECT_EQ(t.requests[i].code, 0x1021);
      EXPECT_EQ(t.requests[i].arg, 0x00C0);
    }
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.failure, c.words);
    EXPECT_EQ(r.blocks, 1);
    if (c.closeOnFailedWrite) {
      EXPECT_LE(t.requests.size(), 6u);
      EXPECT_LT(took, 1400) << "the jam should end when the tool hangs up";
    } else {
      // What the tool wrote is gone: the reply to 0x1023 reads cleanly.
      ASSERT_EQ(t.requests.size(), 7u);
      EXPECT_EQ(t.requests[6].code, 0x1023);
      EXPECT_EQ(r.receivedCrc, tool.finalCrc);
      EXPECT_GE(took, 1500);
    }
  }
}

// --- Noise and a header with a wrong end mark ----------------------------------------------------

TEST(SimBoxRun, NoiseGoesBeforeEveryHeaderAndHoldsNoSyncByte) {
  auto [t, r] = PlayRun(ChannelTool(), {.noiseBytes = 5});

  EXPECT_TRUE(r.ok) << r.failure;
  ASSERT_EQ(t.requests.size(), 5u);
  for (const Request& q : t.requests) {
    EXPECT_EQ(q.noise, 5) << "before 0x" << std::hex << q.code;
  }
}

TEST(SimBoxRun, AfterABadHeaderTheRequestIsRepeatedUntilTheAnswerStarts) {
  Tool tool = ChannelTool();
  tool.ignoreAfterBad = 1;  // the real tool drops ten; one shows the repeating
  tool.stallMs = 700;       // longer than the box's 500 ms, once the answer has begun
  auto [t, r] = PlayRun(tool, {.badHeaderAtBlock = 1});

  EXPECT_TRUE(r.ok) << r.failure;
  ASSERT_EQ(t.requests.size(), 7u);
  EXPECT_EQ(t.requests[2].code, 0x1043);
  EXPECT_TRUE(t.requests[3].badEnd);
  EXPECT_EQ(t.requests[3].code, 0x1021);
  for (size_t i = 4; i < 6; ++i) {
    EXPECT_EQ(t.requests[i].code, 0x1021);
    EXPECT_FALSE(t.requests[i].badEnd);
  }
  EXPECT_EQ(t.requests[6].code, 0x1023) << "repeated while the answer was coming";
}

// --- Wrong answers fail with words ---------------------------------------------------------------

TEST(SimBoxRun, WrongAnswerFailsNamingWhatWasWrong) {
  struct Case {
    const char* name;
    uint16_t request;
    std::function<void(Bytes&)> tamper;
    const char* words;
  } cases[] = {
      {"reply code", 0x1001, [](Bytes& a) { a[2] = 0x06; },
       "the reply to 0x1001 carries the code 0x1006, expected 0x1004"},
      {"end mark in the box's order", 0x1001, [](Bytes& a) { std::swap(a[10], a[11]); },
       "the reply to 0x1001 ends with C5 8D, not 8D C5"},
      {"start mark", 0x1011, [](Bytes& a) { a[1] = 0x00; },
       "the reply to 0x1011 starts with FD 00, not FD C9"},
      {"size", 0x1011, [](Bytes& a) { a[6] = 0x0F; },
       "the reply to 0x1011 carries the size 9999, announced 10000"},
      {"size high half", 0x1011, [](Bytes& a) { a[8] = 0x01; },
       "carries the size 75536, announced 10000"},
      {"blank with values", 0x1043, [](Bytes& a) { a[7] = 0x12; },
       "is a blank header with the values 0x1200, 0x0000"},
      {"block code", 0x1021, [](Bytes& a) { a[2] = 0x21; },
       "(block 1 at 0x002000) carries the code 0x1021, expected 0x1020"},
      {"all 0xFF as data", 0x1021,
       [](Bytes& a) {
         std::fill(a.begin() + 12, a.end(), 0xFF);
         Recrc(a);
       },
       "block 1 at 0x002000 is all 0xFF but came as data"},
      {"padding not zero", 0x1021,
       [](Bytes& a) {
         a[12 + 10000 - kBlock + 5] = 0x01;
         Recrc(a);
       },
       "the padding after the image holds 0x01 at offset 0x002715, expected 0x00"},
      {"final CRC", 0x1023, [](Bytes& a) { a[8] ^= 0x01; }, "the final CRC"},
      {"final code", 0x1023, [](Bytes& a) { a[2] = 0x24; }, "carries the code 0x1024"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tool tool = ChannelTool();
    tool.tamper = [&](uint16_t code, Bytes& answer) {
      if (code == c.request) {
        c.tamper(answer);
      }
    };
    BoxResult r = PlayRun(tool, {}).result;

    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.failure.find(c.words), std::string::npos) << r.failure;
  }
}

TEST(SimBoxRun, WrongAnnouncementFailsBeforeTheBoxSendsAnything) {
  struct Case {
    const char* name;
    Bytes announcement;
    const char* words;
  } cases[] = {
      {"start mark",
       [] {
         auto a = Announcement(0x1042, 100);
         a[0] = 0xFE;
         return a;
       }(),
       "the announcement carries start mark 0xc9fe, expected 0xc9fd"},
      {"chunk form",
       [] {
         auto a = Announcement(0x1042, 100);
         a[4] = 0;
         return a;
       }(),
       "argument 0x0000, expected 0x0001"},
      {"body end mark",
       [] {
         auto a = Announcement(0x1042, 100);
         a[21] = 0;
         return a;
       }(),
       "body end mark"},
      {"unknown code", Announcement(0x1008, 100), "the code 0x1008, none of"},
      {"negative size", Announcement(0x1042, -1), "the size -1, which is negative"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoxPty pty;
    BoxOptions options;
    options.answerTimeoutMs = 2000;
    auto box = std::async(std::launch::async, [&] { return RunBox(pty.master(), options); });
    PcSide pc(pty.slavePath());
    pc.Write(c.announcement);
    BoxResult r = box.get();

    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.failure.find(c.words), std::string::npos) << r.failure;
    EXPECT_TRUE(pc.ReadFor(20).empty());
  }
}

// --- Line time --------------------------------------------------------------------------------

TEST(LineTime, BytesCrossTheLineNoFasterThanItsRateInBothDirections) {
  // 9600 baud, 10 bits a byte: 960 bytes a second.
  BoxPty pty;
  PcSide pc(pty.slavePath());
  std::stop_source stop;
  Line line(pty.master(), stop.get_token(), 9600);
  auto since = [start = std::chrono::steady_clock::now()] {
    return std::chrono::steady_clock::now() - start;
  };

  // The tool writes 480 bytes at once; the box has half of them after 250 ms, all after 500 ms.
  pc.Write(Bytes(480, 0x55));
  ASSERT_EQ(line.Fill(240, 5000), Wait::kOk);
  auto half = since();
  ASSERT_EQ(line.Fill(480, 5000), Wait::kOk);
  auto all = since();
  EXPECT_EQ(line.Take(480), Bytes(480, 0x55));
  EXPECT_GE(half, 250ms);
  EXPECT_LT(half, 350ms);
  EXPECT_GE(all, 500ms);
  EXPECT_LT(all, 650ms);

  // The box's 480 bytes take as long to go out, and all of them reach the tool.
  auto before = since();
  ASSERT_EQ(line.Write(Bytes(480, 0xAA), 5000), Wait::kOk);
  auto sent = since() - before;
  EXPECT_GE(sent, 500ms);
  EXPECT_LT(sent, 650ms);
  EXPECT_EQ(pc.ReadFor(200), Bytes(480, 0xAA));
}

// --- The line going away, silence, stop ----------------------------------------------------------

TEST_F(SimBox, ToolClosingItsSideFailsAtOnce) {
  Start({.answerTimeoutMs = 5000});
  pc_->Write(Announcement(0x1042, 10000));
  auto q = pc_->ReadRequest();
  ASSERT_TRUE(q.has_value());
  EXPECT_EQ(q->code, 0x1001);
  int64_t closedAt = platform::SteadyNowMs();
  pc_->Close();
  BoxResult r = Result();

  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.failure,
            "the tool side closed the line while the box waited for the reply to 0x1001");
  EXPECT_LT(platform::SteadyNowMs() - closedAt, 1000)
      << "noticed by the timeout, not by the hang-up";
}

TEST_F(SimBox, VanishClosesTheLineAfterTheBlocksAsked) {
  Start({.vanishAfterBlocks = 1});
  Transcript t = Play(*pc_, ChannelTool());
  BoxResult r = Result();

  EXPECT_TRUE(pc_->hungUp());
  EXPECT_EQ(Codes(t), (std::vector<uint16_t>{0x1001, 0x1011, 0x1043}));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.failure, "the box closed the line after 1 blocks, as asked");
  EXPECT_EQ(r.blocks, 1);
}

TEST_F(SimBox, SilentBoxReadsTheAnnouncementAndSendsNothing) {
  Start({.silent = true, .answerTimeoutMs = 300});
  pc_->Write(Announcement(0x1042, 10000));
  EXPECT_TRUE(pc_->ReadFor(500).empty());
  BoxResult r = Result();

  EXPECT_TRUE(r.ok) << r.failure;
  EXPECT_EQ(r.announcedCode, 0x1042);
  EXPECT_EQ(r.announcedSize, 10000);
  EXPECT_EQ(r.blocks, 0);
}

TEST_F(SimBox, StopEndsAWaitWithoutLimit) {
  Start({.announcementTimeoutMs = 0});
  std::this_thread::sleep_for(50ms);
  int64_t stoppedAt = platform::SteadyNowMs();
  stop_.request_stop();
  BoxResult r = Result();

  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.failure, "stopped while waiting for the announcement");
  EXPECT_LT(platform::SteadyNowMs() - stoppedAt, 500);
}

}  // namespace
}  // namespace wick::sim
