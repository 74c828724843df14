// wickflash-cli against boxes and operators that do it wrong, over real pseudo-terminals: a box
// that asks for the end too early or jams its line, an image that changes under the run, inputs no
// start code can carry, signals, a record that cannot be written. Each case says what the box saw.
//
// WICKFLASH_CLI_UNDER_TEST names another wickflash-cli to judge (an older build, say).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/system_reason.h"
#include "protocol/run_record.h"
#include "protocol/upgrade_run.h"
#include "sim/sim_box.h"
#include "tests/cli/cli_process.h"
#include "tests/support/background_box.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/images.h"
#include "tests/support/process.h"
#include "util/sha256.h"

namespace wick {
namespace {

using namespace std::chrono_literals;
using test::Bytes;
using test::DataBlocks;
using ::testing::HasSubstr;

constexpr size_t kBlock = test::kImageBlock;

// A box on its own pseudo-terminal; it waits 4 s for the announcement, so that a box the tool
// never told ends with what it saw.
class Box : public test::BackgroundBox {
 public:
  explicit Box(sim::BoxOptions options = {}) : BackgroundBox(WithAnnouncementLimit(options)) {
    EXPECT_TRUE(ok()) << error();
  }

 private:
  static sim::BoxOptions WithAnnouncementLimit(sim::BoxOptions options) {
    if (options.announcementTimeoutMs < 0) {
      options.announcementTimeoutMs = 4000;
    }
    return options;
  }
};

// What the box saw of a run the tool refused: nothing at all.
void ExpectNotTold(Box& box) {
  sim::BoxResult seen = box.Result(10s);
  EXPECT_EQ(seen.announcedCode, 0) << "the box was told to start";
  EXPECT_EQ(seen.blocks, 0);
}

std::string LastOutcome(const std::string& report) {
  std::vector<RunRecord> runs = ReadRunRecords(report);
  return runs.empty() ? std::string("(no run)") : runs.back().outcome;
}

class FlashFaults : public ::testing::Test {
 protected:
  std::string Image(const std::string& name, const Bytes& bytes) { return dir.Write(name, bytes); }
  // A file of `bytes` bytes, all of them a hole (read back as zeros).
  std::string Sparse(const std::string& name, off_t bytes) {
    std::string path = dir.path() + "/" + name;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(ftruncate(fd, bytes), 0) << platform::SystemReason(errno);
    close(fd);
    return path;
  }
  test::TempDir dir;
};

// The box decides when the run ends; only a box that had every block and its final CRC is done.
TEST_F(FlashFaults, ABoxThatHasNotGotEveryBlockIsNeverDone) {
  const Bytes channel = DataBlocks(4 * kBlock, {0, 1, 2, 3}, 21);
  const std::string file = Image("c.tvu", channel);
  const struct {
    const char* what;
    sim::BoxOptions box;
    RunEnding ending;
    std::string message;
  } cases[] = {
      {"the final CRC asked after 1 of 4 blocks",
       {.crcAfterBlocks = 1},
       RunEnding::kBox,
       "the box asked for the final CRC after 1 of 4 blocks: it has not got the image"},
      // The box stops reading at its second data block until the tool's writes fail, then drops
      // what it holds and asks for the final CRC.
      {"a line that jams",
       {.jamAtBlock = 1, .jamMs = 6000},
       RunEnding::kLine,
       "could not be written to the port"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string report = dir.path() + "/runs.jsonl";
    std::remove(report.c_str());
    Box box(c.box);
    auto run =
        Cli({"flash", "-p", box.port(), "-k", "channel", "--report", report, file}, {.limit = 60s});
    sim::BoxResult seen = box.Result(30s);
    EXPECT_EQ(run.exitCode, 4) << run.err;
    EXPECT_THAT(run.err, HasSubstr(c.message));
    EXPECT_THAT(run.err, ::testing::Not(HasSubstr("done, ")));
    EXPECT_FALSE(seen.ok) << "the scripted box always fails its run";
    EXPECT_EQ(LastOutcome(report), EndingName(c.ending));
  }
}

// Done is judged by what the box got: a box that asks for its last blocks and the final CRC at
// once and reads only after the tool has closed its side still gets every byte (the close purges
// the input only).
TEST_F(FlashFaults, ABoxThatReadsLateOrAsksTooSoonStillGetsTheWholeImage) {
  const Bytes channel = DataBlocks(3 * kBlock + 100, {0, 2, 3}, 25);
  const std::string file = Image("c.tvu", channel);
  const struct {
    const char* what;
    sim::BoxOptions box;
  } cases[] = {
      {"the last block and the CRC asked at once, read 2 s later",
       {.lateEndBlocks = 1, .lateEndMs = 2000}},
      {"the last two blocks and the CRC, read 1.5 s later",
       {.lateEndBlocks = 2, .lateEndMs = 1500}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Box box(c.box);
    auto run = Cli({"flash", "-p", box.port(), "-k", "channel", file}, {.limit = 60s});
    sim::BoxResult seen = box.Result(30s);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(seen.ok) << seen.failure;
    EXPECT_EQ(seen.image, channel) << "the box holds what the tool called done";
  }
}

// A start code outside the announced kind's: a firmware image is never sent as channel data.
TEST_F(FlashFaults, AStartCodeOfAnotherKindIsRefusedInWordsWithNoBlockSent) {
  const std::string file = Image("f.tav", test::TavImage(DataBlocks(2 * kBlock, {0}, 22)));
  Box box({.transferCode = 0x1043});
  auto run = Cli({"flash", "-p", box.port(), "-k", "bootloader", file}, {.limit = 40s});
  sim::BoxResult seen = box.Result(30s);
  EXPECT_EQ(run.exitCode, 3) << run.err;
  EXPECT_THAT(run.err, HasSubstr("0x1043"));
  EXPECT_EQ(seen.blocks, 0);
  EXPECT_FALSE(seen.ok);
}

// The bytes checked and recorded are the bytes the box gets, even when the file is rewritten
// between the check and the box's start of transfer.
TEST_F(FlashFaults, AnImageRewrittenDuringTheRunReachesTheBoxAsItWasChecked) {
  const Bytes original = DataBlocks(3 * kBlock, {0, 1, 2}, 23);
  Bytes other = original;
  for (auto& b : other) {
    b = static_cast<uint8_t>(b ^ 0x5A);
  }
  const std::string file = Image("c.tvu", original);
  const std::string report = dir.path() + "/runs.jsonl";
  std::atomic<bool> rewritten = false;
  sim::BoxOptions options;
  // The box's first step is the announcement; the file changes before the box answers it.
  options.log = [&](const std::string&) {
    if (!rewritten.exchange(true)) {
      std::ofstream(file, std::ios::binary | std::ios::in | std::ios::out)
          .write(reinterpret_cast<const char*>(other.data()),
                 static_cast<std::streamsize>(other.size()));
    }
  };
  Box box(options);
  auto run =
      Cli({"flash", "-p", box.port(), "-k", "channel", "--report", report, file}, {.limit = 60s});
  sim::BoxResult seen = box.Result(30s);
  ASSERT_TRUE(rewritten);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(seen.ok) << seen.failure;
  EXPECT_TRUE(seen.image == original) << "the box got the rewritten bytes";
  std::vector<RunRecord> runs = ReadRunRecords(report);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].sha256, Sha256Hex(original));
  EXPECT_EQ(runs[0].outcome, EndingName(RunEnding::kDone));
}

// A path is bytes: an image whose name is not UTF-8 still gives record lines of strict JSON.
TEST_F(FlashFaults, TheRecordIsStrictJsonWhateverThePathsBytes) {
  const std::string file = Image("c\xff\xfe.tvu", DataBlocks(kBlock, {0}, 29));
  const std::string report = dir.path() + "/runs.jsonl";
  Box box;
  auto run =
      Cli({"flash", "-p", box.port(), "-k", "channel", "--report", report, file}, {.limit = 30s});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(box.Result().ok);
  std::ifstream in(report);
  int lines = 0;
  for (std::string line; std::getline(in, line); ++lines) {
    SCOPED_TRACE(line);
    nlohmann::json parsed;
    ASSERT_NO_THROW(parsed = nlohmann::json::parse(line));
    EXPECT_TRUE(parsed.is_object());
  }
  EXPECT_EQ(lines, 2) << "a started line and a final line";
}

// What cannot be sent, or cannot be recorded, is refused before the box is told anything.
TEST_F(FlashFaults, WhatCannotBeSentOrRecordedIsRefusedBeforeTheBoxIsTold) {
  const std::string module = Image("m.exx", DataBlocks(26 * 1024, {0}, 24));
  const std::string channel = Image("c.tvu", DataBlocks(kBlock, {0}, 25));
  const struct {
    const char* what;
    std::vector<std::string> args;  // the box's port follows
    int exitCode;
    std::string message;
  } cases[] = {
      {"a module image too short for the module's only code",
       {"flash", "-k", "module", module},
       3,
       "no start code of a module upgrade can carry it"},
      // Root may write anywhere, but not below a file of /proc.
      {"a record that cannot be written",
       {"flash", "-k", "channel", "--report", "/proc/version/runs.jsonl", channel},
       5,
       "/proc/version/runs.jsonl"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Box box;
    std::vector<std::string> args = c.args;
    args.insert(args.begin() + 1, {"-p", box.port()});
    auto run = Cli(args, {.limit = 30s});
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_THAT(run.err, HasSubstr(c.message));
    ExpectNotTold(box);
  }
}

// The size and the type of the file come first: neither a file too large for the protocol nor a
// FIFO is read, so both are refused at once.
TEST_F(FlashFaults, AnImageTooLargeOrNotARegularFileIsRefusedAtOnce) {
  const std::string huge = Sparse("huge.tvu", 0x7FFFFFFF);
  const std::string fifo = dir.path() + "/image.tvu";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    const char* what;
    std::string file;
    std::string message;
  } cases[] = {
      {"an image of 2^31-1 bytes", huge, "huge.tvu"},
      {"a FIFO", fifo, "a FIFO"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Box box;
    auto start = std::chrono::steady_clock::now();
    auto run = Cli({"flash", "-p", box.port(), "-k", "channel", c.file}, {.limit = 15s});
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 3) << run.err;
    EXPECT_THAT(run.err, HasSubstr(c.message));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    ExpectNotTold(box);
  }
  auto info = Cli({"info", "-k", "channel", fifo}, {.limit = 10s});
  EXPECT_FALSE(info.timedOut) << "info waited for a writer to the FIFO";
  EXPECT_NE(info.exitCode, 0);
  EXPECT_THAT(info.err, HasSubstr("a FIFO"));
}

// Values that are not seconds, or absurd ones, are refused before anything is opened.
TEST(FlashOptions, SecondsOutOfTheirBoundsAreRefused) {
  for (const auto& [option, value] :
       std::vector<std::pair<std::string, std::string>>{{"-t", "nan"},
                                                        {"-t", "1e30"},
                                                        {"-t", "0"},
                                                        {"-t", "inf"},
                                                        {"--wait-port", "1e30"},
                                                        {"--wait-port", "nan"},
                                                        {"--wait-port", "-1"}}) {
    SCOPED_TRACE(option + " " + value);
    auto run =
        Cli({"flash", "-p", "/dev/wickflash-none", "-k", "channel", option, value, "/etc/hostname"},
            {.limit = 10s});
    EXPECT_EQ(run.exitCode, 1) << run.err;
  }
}

// Reads /proc/<pid>/status: whether the process catches `signal` and how much memory it holds.
bool CatchesAndHolds(pid_t pid, int signal, long minKiB) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  bool catches = false;
  long rss = 0;
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigCgt:", 0) == 0) {
      catches = (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
    } else if (line.rfind("VmRSS:", 0) == 0) {
      rss = std::stol(line.substr(6));
    }
  }
  return catches && rss >= minKiB;
}

// Ctrl-C while a large image is read and hashed ends the run with nothing sent.
TEST_F(FlashFaults, CtrlCWhileTheImageIsCheckedTellsTheBoxNothing) {
  const std::string big = Sparse("big.tvu", 1200 * 1024 * 1024);
  // The box waits for the announcement as long as the check takes.
  Box box({.announcementTimeoutMs = 0});
  bool sent = false;
  auto run = Cli({"flash", "-p", box.port(), "-k", "channel", big},
                 {.limit = 60s, .onRunning = [&](pid_t pid) {
                    // Once the program catches SIGINT and has read part of the image.
                    auto until = std::chrono::steady_clock::now() + 20s;
                    while (std::chrono::steady_clock::now() < until) {
                      if (CatchesAndHolds(pid, SIGINT, 64 * 1024)) {
                        kill(pid, SIGINT);
                        sent = true;
                        return;
                      }
                      std::this_thread::sleep_for(1ms);
                    }
                  }});
  ASSERT_TRUE(sent) << "the program never held 64 MiB of the image";
  EXPECT_EQ(run.exitCode, 130) << run.err;
  sim::BoxResult seen = box.Result(5s);
  EXPECT_EQ(seen.announcedCode, 0) << "the box was told to start";
}

// A stop while the port's device is awaited, or just after it appeared (the settling pause before
// the port is opened), ends the run before anything is sent.
TEST_F(FlashFaults, SigtermWhileThePortIsAwaitedTellsTheBoxNothing) {
  const std::string file = Image("c.tvu", DataBlocks(kBlock, {0}, 30));
  for (bool appears : {false, true}) {
    SCOPED_TRACE(appears ? "the device appears just before the stop" : "the device never appears");
    Box box({.announcementTimeoutMs = 0});
    const std::string late = dir.path() + (appears ? "/ttyUSB-late" : "/ttyUSB-never");
    auto start = std::chrono::steady_clock::now();
    auto run = Cli({"flash", "-p", late, "--wait-port", "30", "-k", "channel", file},
                   {.limit = 30s, .after = 1s, .onRunning = [&](pid_t pid) {
                      if (appears) {
                        EXPECT_EQ(symlink(box.port().c_str(), late.c_str()), 0);
                        std::this_thread::sleep_for(150ms);
                      }
                      kill(pid, SIGTERM);
                    }});
    EXPECT_EQ(run.exitCode, 130) << run.err;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    sim::BoxResult seen = box.Result(3s);
    EXPECT_EQ(seen.announcedCode, 0) << "the box was told to start";
  }
}

// SIGHUP (the terminal closed, ssh dropped) ends a run as Ctrl-C does: in words, in the record.
TEST_F(FlashFaults, SighupEndsTheRunInWordsAndInTheRecord) {
  const std::string file = Image("c.tvu", DataBlocks(6 * kBlock, {0, 1, 2, 3, 4, 5}, 26));
  const std::string report = dir.path() + "/runs.jsonl";
  Box box;
  bool sent = false;
  auto run = Cli(
      {"flash", "-p", box.port(), "-k", "channel", "--progress", "lines", "--report", report, file},
      {.limit = 30s, .onLine = [&](pid_t pid, const std::string& line) {
         if (!sent && line.rfind("block ", 0) == 0) {
           kill(pid, SIGHUP);
           sent = true;
         }
       }});
  EXPECT_EQ(run.exitCode, 130) << run.err;
  EXPECT_THAT(run.err, HasSubstr("interrupted"));
  EXPECT_EQ(LastOutcome(report), EndingName(RunEnding::kInterrupted));
  EXPECT_FALSE(box.Result().ok);
}

// Progress lines into a pipe whose reader has gone: the upgrade goes on to its end.
TEST_F(FlashFaults, AClosedProgressPipeDoesNotEndTheUpgrade) {
  const Bytes channel = DataBlocks(4 * kBlock, {0, 1, 2, 3}, 27);
  const std::string file = Image("c.tvu", channel);
  const std::string report = dir.path() + "/runs.jsonl";
  Box box;
  // The shell gives the pipeline SIGPIPE's default action, whatever this process does with it.
  const std::string command = "trap - PIPE; '" + CliPath() + "' flash -p '" + box.port() +
                              "' -k channel --progress lines --report '" + report + "' '" + file +
                              "' | head -c1 >/dev/null; exit ${PIPESTATUS[0]}";
  auto run = test::RunProcess({"/bin/bash", "-c", command}, {.limit = 60s});
  sim::BoxResult seen = box.Result(30s);
  EXPECT_TRUE(seen.ok) << seen.failure;
  EXPECT_TRUE(seen.image == channel);
  EXPECT_EQ(LastOutcome(report), EndingName(RunEnding::kDone)) << run.err;
  EXPECT_EQ(run.exitCode, 0) << run.err;
}

// With several ports, each child finishes its box and its record when the parent is killed.
TEST_F(FlashFaults, ChildrenFinishTheirBoxesWhenTheParentIsKilled) {
  const Bytes channel = DataBlocks(4 * kBlock, {0, 1, 2, 3}, 28);
  const std::string file = Image("c.tvu", channel);
  const std::string report = dir.path() + "/runs.jsonl";
  Box a;
  Box b;
  bool killed = false;
  auto run = Cli({"flash", "-p", a.port(), "-p", b.port(), "-k", "channel", "--progress", "lines",
                  "--report", report, file},
                 {.limit = 60s, .onLine = [&](pid_t pid, const std::string& line) {
                    if (!killed && line.rfind("block ", 0) == 0) {
                      kill(pid, SIGKILL);
                      killed = true;
                    }
                  }});
  ASSERT_TRUE(killed);
  EXPECT_EQ(run.exitCode, 128 + SIGKILL);
  for (Box* box : {&a, &b}) {
    sim::BoxResult seen = box->Result(40s);
    EXPECT_TRUE(seen.ok) << box->port() << ": " << seen.failure;
    EXPECT_TRUE(seen.image == channel) << box->port();
  }
  // The children may still be writing their final lines.
  std::vector<RunRecord> runs;
  for (auto until = std::chrono::steady_clock::now() + 10s;
       std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(100ms)) {
    runs = ReadRunRecords(report);
    if (runs.size() == 2 && runs[0].outcome == EndingName(RunEnding::kDone) &&
        runs[1].outcome == EndingName(RunEnding::kDone)) {
      break;
    }
  }
  ASSERT_EQ(runs.size(), 2u);
  for (const RunRecord& r : runs) {
    EXPECT_EQ(r.outcome, EndingName(RunEnding::kDone)) << r.port;
  }
}

}  // namespace
}  // namespace wick
