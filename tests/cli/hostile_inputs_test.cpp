// wickflash-cli given what no operator means: ports that are no port, record and log paths that
// cannot hold a line, an image whose name looks like an option, a record that another process
// keeps locked. Each is refused in words before anything is opened or told, or, once the box has
// its image, ends with the box's outcome and the record's state both said.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "protocol/run_record.h"
#include "protocol/upgrade_run.h"
#include "sim/sim_box.h"
#include "tests/cli/cli_process.h"
#include "tests/support/background_box.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/images.h"
#include "tests/support/process.h"

namespace wick {
namespace {

using namespace std::chrono_literals;
using test::DataBlocks;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr size_t kBlock = test::kImageBlock;

class HostileInputs : public ::testing::Test {
 protected:
  test::TempDir dir_;
  std::string channel_ = dir_.Write("c.tvu", DataBlocks(2 * kBlock, {0, 1}, 41));
};

// A name that cannot be a port is refused in words, exit 2, before any port is opened: with
// several ports none of the boxes is told to start.
TEST_F(HostileInputs, NamesThatAreNoPortAreRefusedBeforeAnyPortIsOpened) {
  test::BackgroundBox box({.announcementTimeoutMs = 3000});
  ASSERT_TRUE(box.ok()) << box.error();
  const struct {
    std::vector<std::string> ports;
    int exitCode;
    std::string message;
  } cases[] = {
      {{""}, 2, "no port named: name the box's serial port, such as /dev/ttyUSB0 or COM1"},
      {{"/dev/ptmx"},
       2,
       "/dev/ptmx is the pseudo-terminal multiplexer, not a port: name the pseudo-terminal's own "
       "device, /dev/pts/N"},
      {{"-p"}, 2, "-p looks like an option, not a port"},
      {{box.port(), ""}, 2, "no port named"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> args = {"flash", "-k", "channel"};
    for (const std::string& port : c.ports) {
      args.insert(args.end(), {"-p", port});
    }
    args.push_back(channel_);
    auto run = Cli(args, {.limit = 10s});
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_THAT(run.err, HasSubstr(c.message));
    EXPECT_THAT(run.err, Not(HasSubstr("press Connect")));
  }
  sim::BoxResult seen = box.Result(10s);
  EXPECT_EQ(seen.announcedCode, 0) << "the box was told to start";
}

// An argument that looks like an option but was meant as a value gets a hint (the command line does
// not parse: nothing is opened); the ways the hint gives work, `--` right after -p's value too.
TEST_F(HostileInputs, AnArgumentLikeAnOptionGetsAHint) {
  const std::string image = dir_.Write("-dash.tvu", DataBlocks(kBlock, {0}, 42));
  const std::string imageHint =
      "an image whose name starts with '-': write ./-dash.tvu or put -- before it";
  const struct {
    std::vector<std::string> args;
    std::string hint;
  } cases[] = {
      {{"info", "-dash.tvu"}, imageHint},
      {{"flash", "-p", "/dev/wickflash-none", "-k", "channel", "-dash.tvu"}, imageHint},
      {{"flash", "-p", "-k", "channel", "c.tvu"},
       "--port took -k as its value, which looks like an option: was the value left out?"},
      {{"flash", "-p", "-p", "", "-k", "channel", "c.tvu"}, "--port took -p as its value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1]);
    auto run = Cli(c.args, {.limit = 10s});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_THAT(run.err, HasSubstr(c.hint));
  }
  auto info = Cli({"info", "-k", "channel", "--", image}, {.limit = 10s});
  EXPECT_EQ(info.exitCode, 0) << info.err;
  test::BackgroundBox box;
  ASSERT_TRUE(box.ok()) << box.error();
  auto run = Cli({"flash", "-k", "channel", "-p", box.port(), "--", image}, {.limit = 30s});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(box.Result().ok);
}

// A record or log path that cannot hold a line is refused before the port is opened (the port
// named here does not exist, and it is not what the run says): a FIFO would hand the lines to
// whoever reads it, /dev/zero drops them, and the log writer itself says nothing of a line it
// could not write. /proc/sys takes no files from root either.
TEST_F(HostileInputs, RecordAndLogPathsThatCannotHoldALineAreRefusedFirst) {
  const std::string fifo = dir_.path() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::vector<std::string> option;
    int exitCode;
    std::string message;
  } cases[] = {
      {{"--report", fifo}, 5, "cannot write the run record " + fifo + ": it is a FIFO"},
      {{"--report", "/dev/zero"}, 5, "/dev/zero: it is a character device, not a regular file"},
      {{"--report", dir_.path()}, 5, dir_.path() + ": it is a folder, not a regular file"},
      {{"--log-dir", fifo}, 1, "cannot write log files to " + fifo + ": it is a FIFO"},
      {{"--log-dir", channel_}, 1, channel_ + ": it is a file, not a folder"},
      {{"--log-dir", "/proc/sys"}, 1, "/proc/sys: Permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> args = {"flash", "-p", "/dev/wickflash-none", "-k", "channel"};
    args.insert(args.end(), c.option.begin(), c.option.end());
    args.push_back(channel_);
    auto run = Cli(args, {.limit = 10s});
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_THAT(run.err, HasSubstr(c.message));
    EXPECT_THAT(run.err, Not(HasSubstr("wickflash-none")));
  }
}

// The final line waits out another process that holds the record locked longer than a started
// line would wait; a SIGTERM while it waits ends the program, the box keeps its image, and the exit
// code and the words say that the record has no final line.
TEST_F(HostileInputs, TheFinalLineOutwaitsAHeldLockAndAStopWhileWaitingIsExit5) {
  const struct {
    const char* what;
    bool stop;  // SIGTERM once the box has its image; else the lock is let go after 12 s
  } cases[] = {{"a lock held for 12 s", false}, {"a SIGTERM while the lock is held", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string report = dir_.path() + "/runs.jsonl";
    std::remove(report.c_str());
    test::BackgroundBox box;
    ASSERT_TRUE(box.ok()) << box.error();
    std::optional<sim::BoxResult> seen;
    std::thread holder;
    int fd = -1;
    auto run = Cli({"flash", "-p", box.port(), "-k", "channel", "--progress", "lines", "--report",
                    report, channel_},
                   {.limit = 60s, .onLine = [&](pid_t pid, const std::string& line) {
                      // The started line is in: the lock is taken before the run's end.
                      if (fd >= 0 || line.rfind("block ", 0) != 0) {
                        return;
                      }
                      fd = open(report.c_str(), O_RDWR | O_CLOEXEC);
                      EXPECT_EQ(flock(fd, LOCK_EX), 0);
                      holder = std::thread([&, pid, stop = c.stop] {
                        if (stop) {
                          seen = box.Result(30s);
                          std::this_thread::sleep_for(2s);
                          kill(pid, SIGTERM);
                        } else {
                          std::this_thread::sleep_for(12s);
                          close(fd);
                        }
                      });
                    }});
    ASSERT_TRUE(holder.joinable()) << run.err;
    holder.join();
    if (c.stop) {
      close(fd);  // held until the program has ended
    }
    if (!seen) {
      seen = box.Result(10s);
    }
    EXPECT_TRUE(seen->ok) << seen->failure;
    EXPECT_THAT(run.out, HasSubstr("done port="));
    std::vector<RunRecord> runs = ReadRunRecords(report);
    ASSERT_EQ(runs.size(), 1u);
    if (c.stop) {
      EXPECT_EQ(run.exitCode, 5) << run.err;
      EXPECT_THAT(run.err, HasSubstr(box.port() +
                                     ": the box got the image, but the record's final line could "
                                     "not be written: cannot write the run record " +
                                     report +
                                     ": another process held it locked until this "
                                     "program was asked to stop"));
      EXPECT_EQ(runs[0].outcome, kRecordNotEnded);
    } else {
      EXPECT_EQ(run.exitCode, 0) << run.err;
      EXPECT_THAT(run.err, Not(HasSubstr("record")));
      EXPECT_EQ(runs[0].outcome, EndingName(RunEnding::kDone));
    }
  }
}

}  // namespace
}  // namespace wick
