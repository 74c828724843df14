// Whole upgrade runs over real pseudo-terminals at the real pacing: the protocol client with its
// receive thread on one side, the simulated box on the other.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "protocol/upgrade_session.h"
#include "sim/sim_box.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/images.h"

namespace wick {
namespace {

using namespace std::chrono_literals;
using test::Bytes;

constexpr size_t kBlock = test::kImageBlock;
using test::DataBlocks;
using test::ExpectedTav;
using test::TavImage;

struct UpgradeResult {
  sim::BoxResult box;
  std::vector<EngineEvent> events;
  std::vector<std::chrono::steady_clock::time_point> eventTimes;  // when each event came
  bool started = false;
  std::string startError;
  // The tool's verdict, from the run model alone.
  std::optional<RunOutcome> outcome;
};

// One upgrade run: a box on a pseudo-terminal, a session on a protocol thread connected to it,
// checked for progress as the front ends do; quick: with quick replies.
UpgradeResult RunUpgrade(const Bytes& file, int32_t mode, sim::BoxOptions options,
                         std::chrono::seconds limit = 60s, int64_t stepLimitMs = 60000,
                         bool quickReplies = false) {
  UpgradeResult out;
  sim::BoxPty pty;
  EXPECT_TRUE(pty.ok()) << pty.error();
  test::TempDir dir;
  std::string path = dir.Write(mode == kModeModule    ? "image.exx"
                               : mode == kModeChannel ? "image.tvu"
                                                      : "image.tav",
                               file);
  options.answerTimeoutMs = 5000;

  std::stop_source stopBox;
  auto box = std::async(std::launch::async,
                        [&] { return sim::RunBox(pty.master(), options, stopBox.get_token()); });

  std::mutex mu;
  ProtocolThread protocol;
  {
    UpgradeSession session(protocol.Queue());
    protocol.Queue().Send([&] {
      session.onEvent = [&](const EngineEvent& e) {
        std::lock_guard lock(mu);
        out.events.push_back(e);
        out.eventTimes.push_back(std::chrono::steady_clock::now());
      };
      session.onRunEnded = [&](const RunOutcome& o) {
        std::lock_guard lock(mu);
        out.outcome = o;
      };
      out.started = session.Start(RunRequest{.port = pty.slavePath(),
                                             .kind = KindOfMode(mode),
                                             .image = path,
                                             .stepLimitMs = stepLimitMs,
                                             .quickReplies = quickReplies},
                                  out.startError);
    });
    auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      protocol.Queue().Send([&] { session.CheckProgress(); });
      std::unique_lock lock(mu);
      if (out.outcome || std::chrono::steady_clock::now() > until) {
        break;
      }
      lock.unlock();
      std::this_thread::sleep_for(20ms);
    }
    if (!out.outcome) {
      ADD_FAILURE() << "the run did not end within " << limit.count() << " s";
    }
    // A moment for the last reply to reach the box before the line goes.
    std::this_thread::sleep_for(100ms);
  }
  if (box.wait_for(10s) != std::future_status::ready) {
    ADD_FAILURE() << "the box did not finish";
    stopBox.request_stop();
  }
  out.box = box.get();
  return out;
}

bool Done(const UpgradeResult& run) {
  return run.outcome && run.outcome->Done();
}

bool Has(const std::vector<EngineEvent>& events, EngineEvent::Kind kind) {
  return std::any_of(events.begin(), events.end(),
                     [kind](const EngineEvent& e) { return e.kind == kind; });
}

struct KindCase {
  const char* what;
  int32_t mode;
  Bytes file;
  Bytes expected;
  uint16_t transferCode;
  int blanks;  // at least
};

// Each kind, in both ways of reading (the second parameter: quick replies).
class EachKind : public ::testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P(EachKind, TheBoxReceivesExactlyTheExpectedImage) {
  static const Bytes bootPayload = DataBlocks(2 * kBlock, {0}, 1);         // one data, one blank
  static const Bytes firmwarePayload = DataBlocks(0x1A0000, {16, 18}, 2);  // from 0x20000
  static const Bytes module = DataBlocks(0x40000, {0}, 3);                 // head included
  static const Bytes channel = DataBlocks(2 * kBlock + 1808, {0, 2}, 4);   // short last block
  const KindCase cases[] = {
      {"boot loader and firmware", kModeBootAndFirmware, TavImage(bootPayload),
       ExpectedTav(bootPayload, 0), 0x1005, 2},
      {"firmware", kModeFirmware, TavImage(firmwarePayload), ExpectedTav(firmwarePayload, 0x20000),
       0x1007, 100},
      {"module", kModeModule, module, module, 0x1041, 30},
      {"channel data", kModeChannel, channel, channel, 0x1043, 1},
  };
  const auto [index, quick] = GetParam();
  const KindCase& c = cases[index];
  SCOPED_TRACE(c.what);
  sim::BoxOptions options;
  // The channel run also shows a resend that the box asks for.
  options.resendEvery = c.mode == kModeChannel ? 2 : 0;
  UpgradeResult run = RunUpgrade(c.file, c.mode, options, 120s, 60000, quick);
  ASSERT_TRUE(run.started) << run.startError;
  EXPECT_TRUE(run.box.ok) << run.box.failure;
  EXPECT_EQ(run.box.transferCode, c.transferCode);
  EXPECT_EQ(run.box.announcedSize, static_cast<int32_t>(c.file.size()));
  EXPECT_EQ(run.box.image, c.expected);
  EXPECT_GE(run.box.blanks, c.blanks);
  EXPECT_EQ(run.box.receivedCrc, run.box.expectedCrc);
  if (c.mode == kModeChannel) {
    EXPECT_GE(run.box.resendsAsked, 1);
  }
  EXPECT_TRUE(Has(run.events, EngineEvent::kUpgradeDone));
  ASSERT_TRUE(Done(run)) << run.outcome->reason;
  EXPECT_EQ(run.outcome->startCode, c.transferCode);
  EXPECT_EQ(run.outcome->finalCrc, run.box.expectedCrc);
  EXPECT_EQ(run.outcome->blocksSent, run.outcome->blocksTotal);
  EXPECT_EQ(run.outcome->quickReplies, quick);
}

std::string KindAndMode(const ::testing::TestParamInfo<std::tuple<int, bool>>& param) {
  static const char* const names[] = {"BootAndFirmware", "Firmware", "Module", "Channel"};
  return std::string(names[std::get<0>(param.param)]) +
         (std::get<1>(param.param) ? "Quick" : "Stepped");
}

INSTANTIATE_TEST_SUITE_P(Upgrade, EachKind,
                         ::testing::Combine(::testing::Range(0, 4), ::testing::Bool()),
                         KindAndMode);

// --- The box's faults --------------------------------------------------------------------------

class Faults : public ::testing::Test {
 protected:
  const Bytes channel = DataBlocks(3 * kBlock, {0, 2}, 9);
};

// Noise costs only itself: after noise, a bad header or a burst of false header starts, the box's
// next request is answered before the box would repeat it (500 ms), never ten chunks later.
TEST_F(Faults, NoiseBadHeadersAndCorruptedBlocksAreRecoveredFromAtOnce) {
  const struct {
    const char* what;
    sim::BoxOptions options;
    int resendsAtLeast;
  } cases[] = {
      {"noise between headers", {.noiseBytes = 5}, 0},
      {"a header with a wrong end mark", {.badHeaderAtBlock = 1}, 0},
      {"every data block corrupted once", {.corruptEvery = 1}, 2},
      {"8,000 bytes of 0xFD", {.floodAtBlock = 1, .floodBytes = 8000, .floodByte = 0xFD}, 0},
      {"8,000 random bytes, every other one 0xFD",
       {.floodAtBlock = 2, .floodBytes = 8000, .floodByte = sim::BoxOptions::kSyncRichFlood},
       0},
      {"100 KB of random bytes", {.floodAtBlock = 0, .floodBytes = 100 * 1024}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UpgradeResult run = RunUpgrade(channel, kModeChannel, c.options);
    EXPECT_TRUE(run.box.ok) << run.box.failure;
    EXPECT_TRUE(Done(run));
    EXPECT_EQ(run.box.image, channel);
    EXPECT_GE(run.box.resendsAsked, c.resendsAtLeast);
    EXPECT_EQ(run.box.repeats, 0) << "a request waited for its answer";
  }
}

// Every way a box can fail the run, each judged by the run model: never done, always an ending in
// words, never a hang.
TEST_F(Faults, EveryFailingBoxEndsTheRunWithItsReason) {
  const struct {
    const char* what;
    sim::BoxOptions options;
    RunEnding ending;
    const char* reason;  // a regular expression
  } cases[] = {
      {"a box that vanishes between blocks",
       {.vanishAfterBlocks = 1},
       RunEnding::kLine,
       "the line to the box was lost"},
      // The receive thread's wait and the protocol thread's write both fail on the hung-up line:
      // whichever notices first names the run's end.
      {"a line unplugged in the middle of a block",
       {.vanishMidBlock = 0},
       RunEnding::kLine,
       "the line to the box was lost|block 1 of 3 could not be written to the port"},
      {"a silent box", {.silent = true}, RunEnding::kBox, "the box went silent for 2 s"},
      {"garbage only",
       {.garbageOnly = true},
       RunEnding::kBox,
       "bytes but no request the tool knows for 2 s"},
      {"the final CRC first",
       {.crcFirst = true},
       RunEnding::kBox,
       "the final CRC before any transfer started"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto start = std::chrono::steady_clock::now();
    UpgradeResult run = RunUpgrade(channel, kModeChannel, c.options, 30s, 2000);
    ASSERT_TRUE(run.outcome);
    EXPECT_FALSE(run.outcome->Done());
    EXPECT_EQ(run.outcome->ending, c.ending);
    EXPECT_THAT(run.outcome->reason, ::testing::ContainsRegex(c.reason));
    EXPECT_FALSE(run.box.ok && !c.options.silent);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  }
}

TEST_F(Faults, ABoxThatStartsOverGetsTheWholeImage) {
  UpgradeResult run = RunUpgrade(channel, kModeChannel, {.restartAtBlock = 2});
  EXPECT_TRUE(run.box.ok) << run.box.failure;
  EXPECT_EQ(run.box.image, channel);
  ASSERT_TRUE(Done(run));
  EXPECT_EQ(run.outcome->restarts, 1);
  EXPECT_EQ(run.outcome->blocksSent, 3);
}

// A box that asks for the end before it has every block, or whose line jams so that the tool's
// writes fail, never makes a run done: the CRC of the whole image means nothing to it.
TEST_F(Faults, ABoxWithoutTheWholeImageIsNeverDone) {
  const struct {
    const char* what;
    sim::BoxOptions options;
    RunEnding ending;
    const char* reason;
  } cases[] = {
      {"the final CRC after 1 of 3 blocks",
       {.crcAfterBlocks = 1},
       RunEnding::kBox,
       "the box asked for the final CRC after 1 of 3 blocks: it has not got the image"},
      // The box stops reading at the first data block until the tool's writes fail, then drops
      // what it holds and asks for the final CRC.
      {"a line that jams",
       {.jamAtBlock = 0, .jamMs = 6000},
       RunEnding::kLine,
       "block 1 of 3 could not be written to the port"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UpgradeResult run = RunUpgrade(channel, kModeChannel, c.options, 40s);
    ASSERT_TRUE(run.outcome);
    EXPECT_FALSE(run.outcome->Done());
    EXPECT_EQ(run.outcome->ending, c.ending);
    EXPECT_THAT(run.outcome->reason, ::testing::HasSubstr(c.reason));
    EXPECT_LT(run.outcome->blocksSent, 3);
    EXPECT_FALSE(run.box.ok);
  }
}

// Nothing of one box reaches the next: after a box that sent only garbage, a good box on the same
// session is done, whether the port stays open while the boxes are swapped on it (the window) or
// is opened afresh for the next box (the station).
TEST(BoxAfterBox, AGoodBoxAfterAGarbageBoxIsDone) {
  const Bytes channel = DataBlocks(2 * kBlock, {0, 1}, 31);
  test::TempDir dir;
  const std::string path = dir.Write("next.tvu", channel);
  for (bool reopen : {false, true}) {
    SCOPED_TRACE(reopen ? "port reopened" : "port kept");
    ProtocolThread protocol;
    UpgradeSession session(protocol.Queue());
    std::mutex mu;
    std::optional<RunOutcome> ended;
    protocol.Queue().Send([&] {
      session.onRunEnded = [&](const RunOutcome& o) {
        std::lock_guard lock(mu);
        ended = o;
      };
    });
    auto runOn = [&](sim::BoxPty& pty, const sim::BoxOptions& options) {
      {
        std::lock_guard lock(mu);
        ended.reset();
      }
      auto box = std::async(std::launch::async, [&] { return sim::RunBox(pty.master(), options); });
      protocol.Queue().Send([&] {
        std::string error;
        EXPECT_TRUE(session.Start(RunRequest{.port = pty.slavePath(),
                                             .reopen = reopen,
                                             .kind = KindOfMode(kModeChannel),
                                             .image = path,
                                             .stepLimitMs = 2000},
                                  error))
            << error;
      });
      for (auto until = std::chrono::steady_clock::now() + 30s;
           std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(20ms)) {
        protocol.Queue().Send([&] { session.CheckProgress(); });
        std::lock_guard lock(mu);
        if (ended) {
          break;
        }
      }
      EXPECT_EQ(box.wait_for(30s), std::future_status::ready);
      sim::BoxResult result = box.get();
      std::lock_guard lock(mu);
      return std::make_pair(ended, result);
    };
    sim::BoxPty first;
    ASSERT_TRUE(first.ok()) << first.error();
    auto [garbageEnd, garbageBox] = runOn(first, {.garbageOnly = true, .answerTimeoutMs = 1000});
    ASSERT_TRUE(garbageEnd);
    EXPECT_FALSE(garbageEnd->Done());
    sim::BoxPty second;
    auto [goodEnd, goodBox] = runOn(reopen ? second : first, {});
    ASSERT_TRUE(goodEnd);
    EXPECT_TRUE(goodEnd->Done()) << goodEnd->reason;
    EXPECT_TRUE(goodBox.ok) << goodBox.failure;
    EXPECT_TRUE(goodBox.image == channel);
    protocol.Queue().Send([&] { session.onRunEnded = nullptr; });
  }
}

// A run started while another still goes (found by the session fuzzer): the one that goes ends
// first, as interrupted, with its final line in its own record; the new one is answered and done.
// Ended only when the new one was announced, the old run lowered the new run's engine (its box got
// no answer) and wrote its ending as the new run's final line.
TEST(BoxAfterBox, ARunStartedWhileAnotherGoesEndsItFirst) {
  const Bytes channel = DataBlocks(kBlock, {0}, 41);
  test::TempDir dir;
  const std::string image = dir.Write("next.tvu", channel);
  const std::string record = dir.path() + "/runs.jsonl";
  sim::BoxPty silentPty;
  sim::BoxPty goodPty;
  ASSERT_TRUE(silentPty.ok() && goodPty.ok());
  auto silentBox = std::async(std::launch::async, [&] {
    return sim::RunBox(silentPty.master(), {.silent = true, .answerTimeoutMs = 5000});
  });
  ProtocolThread protocol;
  UpgradeSession session(protocol.Queue());
  std::mutex mu;
  std::vector<RunOutcome> ended;
  auto start = [&](sim::BoxPty& pty) {
    protocol.Queue().Send([&] {
      std::string error;
      EXPECT_TRUE(session.Start(RunRequest{.port = pty.slavePath(),
                                           .kind = KindOfMode(kModeChannel),
                                           .image = image,
                                           .stepLimitMs = 5000,
                                           .recordPath = record},
                                error))
          << error;
    });
  };
  protocol.Queue().Send([&] {
    session.onRunEnded = [&](const RunOutcome& o) {
      std::lock_guard lock(mu);
      ended.push_back(o);
    };
  });
  start(silentPty);
  auto goodBox = std::async(std::launch::async, [&] { return sim::RunBox(goodPty.master(), {}); });
  start(goodPty);
  for (auto until = std::chrono::steady_clock::now() + 20s;
       std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(20ms)) {
    protocol.Queue().Send([&] { session.CheckProgress(); });
    std::lock_guard lock(mu);
    if (ended.size() >= 2) {
      break;
    }
  }
  ASSERT_EQ(goodBox.wait_for(20s), std::future_status::ready);
  const sim::BoxResult good = goodBox.get();
  EXPECT_TRUE(good.ok) << good.failure;
  EXPECT_TRUE(good.image == channel);
  std::string lastId;
  protocol.Queue().Send([&] {
    session.onRunEnded = nullptr;
    lastId = session.Recorder()->Record().id;
  });
  {
    std::lock_guard lock(mu);
    ASSERT_EQ(ended.size(), 2u);
    EXPECT_EQ(ended[0].ending, RunEnding::kInterrupted);
    EXPECT_EQ(ended[0].reason, "a new run was started in its place");
    EXPECT_TRUE(ended[1].Done()) << ended[1].reason;
  }
  const std::vector<RunRecord> lines = ReadRunRecords(record);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].outcome, "interrupted");
  EXPECT_EQ(lines[1].outcome, "done");
  EXPECT_EQ(lines[1].id, lastId);
  EXPECT_NE(lines[0].id, lines[1].id);
  silentBox.wait_for(10s);
}

// Descriptors of this process open on the device at path.
int OpenOn(const std::string& path) {
  int n = 0;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    n += std::filesystem::read_symlink(fd.path(), ec) == path ? 1 : 0;
  }
  return n;
}

// A lost line lets go of its device at once, so that a re-plugged adapter can have its name back,
// and the same session connects afresh and upgrades the next box. (The session's owner link is set
// once, before any receive thread runs: the ThreadSanitizer stage runs this with both threads on
// a line that hangs up.)
TEST(LostLine, ThePortIsReleasedAtOnceAndTheSessionGoesOn) {
  ProtocolThread protocol;
  UpgradeSession session(protocol.Queue());
  std::atomic<bool> lost{false};
  protocol.Queue().Send([&] { session.onLineState = [&](int error) { lost = error != 0; }; });
  {
    sim::BoxPty first;
    ASSERT_TRUE(first.ok()) << first.error();
    bool connected = false;
    protocol.Queue().Send([&] { connected = session.Connect(first.slavePath()); });
    ASSERT_TRUE(connected);
    ASSERT_GE(OpenOn(first.slavePath()), 1);
    first.Vanish();
    auto start = std::chrono::steady_clock::now();
    while (!lost && std::chrono::steady_clock::now() - start < 5s) {
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(lost);
    bool open = true;
    protocol.Queue().Send([&] { open = session.Client().IsOpen() != 0; });
    EXPECT_FALSE(open);
    EXPECT_EQ(OpenOn(first.slavePath()), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  }
  const Bytes channel = DataBlocks(kBlock, {0}, 21);
  test::TempDir dir;
  const std::string path = dir.Write("next.tvu", channel);
  sim::BoxPty second;
  ASSERT_TRUE(second.ok()) << second.error();
  auto box = std::async(std::launch::async, [&] { return sim::RunBox(second.master(), {}); });
  std::atomic<bool> done{false};
  protocol.Queue().Send([&] {
    session.onRunEnded = [&](const RunOutcome& o) { done = o.Done(); };
    std::string error;
    EXPECT_TRUE(session.Start(
        RunRequest{.port = second.slavePath(), .kind = KindOfMode(kModeChannel), .image = path},
        error))
        << error;
  });
  ASSERT_EQ(box.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(box.get().ok);
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(done);
  protocol.Queue().Send([&] { session.onRunEnded = nullptr; });
}

// Quick replies are the run's choice: each start sets the receive thread's way of reading.
TEST(QuickReplies, EachStartReadsAsItsRequestSays) {
  test::TempDir dir;
  const std::string path = dir.Write("a.tvu", DataBlocks(kBlock, {0}, 3));
  sim::BoxPty pty;
  ASSERT_TRUE(pty.ok()) << pty.error();
  ProtocolThread protocol;
  UpgradeSession session(protocol.Queue());
  for (bool quick : {true, false}) {
    bool reads = !quick;
    protocol.Queue().Send([&] {
      std::string error;
      EXPECT_TRUE(session.Start(RunRequest{.port = pty.slavePath(),
                                           .kind = KindOfMode(kModeChannel),
                                           .image = path,
                                           .quickReplies = quick},
                                error))
          << error;
      reads = session.Client().m_bQuickReplies.load();
    });
    EXPECT_EQ(reads, quick);
  }
}

TEST(Refusal, AnImageTheBoxsCodeCannotUseSendsNoBlockAndFailsInWords) {
  // Long enough for 0x1005, far too short for 0x1007, which the box asks for.
  Bytes file = TavImage(DataBlocks(2 * kBlock, {0}, 5));
  UpgradeResult run = RunUpgrade(file, kModeFirmware, {});
  EXPECT_TRUE(run.started) << run.startError;
  EXPECT_EQ(run.box.blocks, 0);
  ASSERT_TRUE(run.outcome);
  EXPECT_EQ(run.outcome->ending, RunEnding::kImage);
  EXPECT_EQ(run.outcome->exitCode, 3);
  EXPECT_THAT(run.outcome->reason, ::testing::HasSubstr("the box asked for 0x1007"));
}

// With the box's line at 115200 baud, a data block costs the protocol's 1,090 ms of pauses plus
// the read step that takes in the next request one cycle later, since the last piece is still on
// the line when the first step looks: about 1,192 ms, against 1,141 ms on a bare pseudo-terminal.
TEST(LineTime, At115200EachDataBlockTakesTheModelsTime) {
  using Clock = std::chrono::steady_clock;
  constexpr double kModelMs = 1192;
  // The last 1,024-byte piece takes 88.9 ms on the line and goes out 10 ms before the block is
  // handed over, so the box has the whole block about 79 ms after it.
  constexpr double kLastPieceMs = 1024 * 10 * 1000.0 / 115200 - 10;
  std::mutex mu;
  std::vector<Clock::time_point> accepted;  // the box has a whole block
  sim::BoxOptions options;
  options.baud = 115200;
  options.log = [&](const std::string& line) {
    if (line.find("answered: block") != std::string::npos) {
      std::lock_guard lock(mu);
      accepted.push_back(Clock::now());
    }
  };
  UpgradeResult run =
      RunUpgrade(DataBlocks(5 * kBlock, {0, 1, 2, 3, 4}, 11), kModeChannel, options);
  ASSERT_TRUE(run.box.ok) << run.box.failure;
  std::vector<Clock::time_point> sent;
  for (size_t i = 0; i < run.events.size(); ++i) {
    if (run.events[i].kind == EngineEvent::kBlockSent) {
      sent.push_back(run.eventTimes[i]);
    }
  }
  ASSERT_EQ(sent.size(), 5u);
  ASSERT_EQ(accepted.size(), 5u);
  auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  // The time from the hand-over to the box having the block, as the median of the five: a busy
  // machine can delay the test's own record of one hand-over.
  std::vector<double> lag;
  for (size_t i = 0; i < sent.size(); ++i) {
    lag.push_back(ms(accepted[i] - sent[i]));
  }
  std::nth_element(lag.begin(), lag.begin() + 2, lag.end());
  EXPECT_GE(lag[2], kLastPieceMs - 10);
  EXPECT_LT(lag[2], kLastPieceMs + 60);
  // From one block to the next is one whole cycle of request and answer: four of them. A busy
  // machine (or a sanitizer build) stretches the tool's read steps, and a missed step doubles
  // that, so the bound above the model is much wider than the one below it; the one below is what
  // tells a line with time from a bare pseudo-terminal (1,141 ms, 0.957 of the model).
  double meanMs = ms(sent.back() - sent.front()) / static_cast<double>(sent.size() - 1);
  std::printf("per data block at 115200 baud: %.1f ms (model %.0f ms, ratio %.3f)\n", meanMs,
              kModelMs, meanMs / kModelMs);
  EXPECT_GE(meanMs, 0.97 * kModelMs);
  EXPECT_LE(meanMs, 1.15 * kModelMs);
}

TEST(Refusal, ABadTrailerIsRefusedBeforeTheBoxIsToldAnything) {
  Bytes file = TavImage(DataBlocks(2 * kBlock, {0}, 5));
  file[70] ^= 0x40;
  UpgradeResult run = RunUpgrade(file, kModeBootAndFirmware, {.announcementTimeoutMs = 1500});
  EXPECT_FALSE(run.started);
  EXPECT_THAT(run.startError, ::testing::HasSubstr("image CRC mismatch"));
  EXPECT_EQ(run.box.announcedCode, 0) << "no announcement went out";
  ASSERT_TRUE(run.outcome);
  EXPECT_FALSE(run.outcome->announced);
  EXPECT_EQ(run.outcome->exitCode, 3);
}

}  // namespace
}  // namespace wick
