// The real wickflash-cli binary against the simulated box over pseudo-terminals.
#include <fcntl.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/ports.h"
#include "platform/system_reason.h"
#include "protocol/run_record.h"
#include "protocol/upgrade_run.h"
#include "sim/sim_box.h"
#include "tests/cli/cli_process.h"
#include "tests/support/background_box.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/fake_ports.h"
#include "tests/support/images.h"
#include "tests/support/process.h"
#include "tests/support/pty.h"
#include "util/sha256.h"
#include "wick_version.h"

namespace wick {
namespace {

using namespace std::chrono_literals;
using test::Bytes;
using ::testing::HasSubstr;

// Every size below is built from this block size, so the cases are whole blocks or a known number
// of bytes past them.
constexpr size_t kBlock = test::kImageBlock;
using test::DataBlocks;

// Wraps a payload in the TAV form that the CLI reads from disk, so firmware and bootloader files
// carry the trailer that `info` and `flash` check.
std::vector<uint8_t> Tav(const std::vector<uint8_t>& payload) {
  return test::TavImage(payload);
}
// Gives the bytes the box holds after a successful run for that payload, with `first` as the
// offset the prepared image starts from. Each case compares it with what the simulated box
// recorded.
std::vector<uint8_t> PreparedTav(const std::vector<uint8_t>& payload, size_t first) {
  return test::ExpectedTav(payload, first);
}

// A box on its own pseudo-terminal, running in the background; a run that does not end fails the
// test.
class Box : public test::BackgroundBox {
 public:
  // A box that could not be set up fails the test right away with its error, yet the object still
  // exists, so the run that follows fails with the reason already shown.
  explicit Box(sim::BoxOptions options = {}) : BackgroundBox(options) {
    EXPECT_TRUE(ok()) << error();
  }
  // Still returns the result when the box had to be stopped instead of finishing, so later checks
  // can report what it did get. The `stopped()` check still marks such a test failed.
  sim::BoxResult Result() {
    sim::BoxResult result = BackgroundBox::Result();
    EXPECT_FALSE(stopped()) << "the box did not finish";
    return result;
  }
};

// Each test writes its images into its own temporary folder, which goes away with the fixture.
class Flash : public ::testing::Test {
 protected:
  std::string Image(const std::string& name, const Bytes& bytes) { return dir.Write(name, bytes); }
  test::TempDir dir;
};

// Each kind is sent to a fresh box, and the exact bytes the box ends with are compared with what
// that kind turns the file into.
TEST_F(Flash, EachKindUpgradesTheBoxAndReportsEachBlock) {
  const Bytes boot = DataBlocks(2 * kBlock, {0}, 1);
  const Bytes firmware = DataBlocks(0x1A0000, {16}, 2);
  const Bytes module = DataBlocks(0x40000, {0, 1}, 3);
  const Bytes channel = DataBlocks(kBlock + 100, {0, 1}, 4);
  // The firmware case names its kind as "1" and not by word, so a numeric kind is accepted too.
  // Its image is prepared from offset 0x20000, where the bootloader's starts at 0.
  const struct {
    const char* kind;
    std::string file;
    Bytes expected;
  } cases[] = {
      {"bootloader", Image("b.tav", Tav(boot)), PreparedTav(boot, 0)},
      {"1", Image("f.tav", Tav(firmware)), PreparedTav(firmware, 0x20000)},
      {"module", Image("m.exx", module), module},
      {"channel", Image("c.tvu", channel), channel},
  };
  // Every case runs twice: with the default replies and with `--quick-replies`. The end result has
  // to be the same bytes either way.
  for (const bool quick : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.kind) + (quick ? " with quick replies" : ""));
      // A new box each time, because a box serves one run and its result describes only that run.
      Box box;
      std::vector<std::string> args = {"flash", "-p",         box.port(), "-k",
                                       c.kind,  "--progress", "lines",    c.file};
      if (quick) {
        // Goes in at position one, just after the "flash" subcommand and before `-p`, so the
        // option sits where the subcommand's options are read.
        args.insert(args.begin() + 1, "--quick-replies");
      }
      auto run = Cli(args, {.limit = 90s});
      sim::BoxResult result = box.Result();
      EXPECT_EQ(run.exitCode, 0) << run.err;
      EXPECT_TRUE(result.ok) << result.failure;
      EXPECT_EQ(result.image, c.expected);
      // One parseable line per block, then the end with the final CRC.
      std::regex block(
          "^block port=\\S+ n=\\d+ of=\\d+ offset=\\d+ type=(data|blank) resend=0 "
          "crc=0x[0-9a-f]{8} sent=\\d+ size=\\d+$");
      int lines = 0;
      std::istringstream out(run.out);
      for (std::string line; std::getline(out, line);) {
        lines += std::regex_match(line, block) ? 1 : 0;
      }
      // Only block lines match, not the closing "done" line, so the count must equal the blocks
      // the box received: one line per block, none missing and none extra.
      EXPECT_EQ(lines, result.blocks);
      char done[32];
      // Pads to eight lower-case hex digits, as the done line prints it; a CRC of 0x1a2b becomes
      // "crc=0x00001a2b".
      std::snprintf(done, sizeof done, "crc=0x%08x", result.expectedCrc);
      EXPECT_THAT(run.out, HasSubstr(std::string("done port=") + box.port() + " " + done));
      EXPECT_THAT(run.err, HasSubstr("done, "));
    }
  }
}

// With `-vv` the same trace goes to stderr and to a daily file under `--log-dir`. The folder does
// not exist beforehand, so the CLI has to create it.
TEST_F(Flash, TraceLinesGoToTheTerminalAndTheLogFolder) {
  std::string file = Image("c.tvu", DataBlocks(kBlock, {0}, 13));
  std::string logs = dir.path() + "/logs";
  Box box;
  auto run = Cli({"flash", "-p", box.port(), "-k", "channel", "-vv", "--log-dir", logs,
                  "--progress", "none", file});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(box.Result().ok);
  // -vv shows every level, the sent packets (level 5) included.
  EXPECT_THAT(run.err, HasSubstr(box.port() + " - Open Ok!"));
  // The exact packet of the final CRC exchange, as the level-5 trace prints it. It shows up only
  // because `-vv` turns on every level.
  EXPECT_THAT(run.err, HasSubstr("ex_Send[CRC]: 0xc9fd, 0xc58d, 0x1023"));
  EXPECT_TRUE(run.out.empty()) << "no progress lines with --progress none";
  // One file a day, "[wickflash]YYYYMMDD.log", every trace line stamped.
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(logs)) {
    files.push_back(entry.path());
  }
  // A run this short writes to one day's file, so exactly one file is expected.
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(
      std::regex_match(files[0].filename().string(), std::regex("\\[wickflash\\]20[0-9]{6}\\.log")))
      << files[0];
  std::ifstream in(files[0]);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // In the file each line carries a timestamp, the port, the level in brackets and a CRLF ending,
  // which the terminal copy does not need to match.
  EXPECT_THAT(text, HasSubstr("] " + box.port() + ": [0] " + box.port() + " - Open Ok!\r\n"));
  EXPECT_THAT(text, HasSubstr(": [5] ex_Send[UPGRADE]"));
}

// Three ports in one call. The third box vanishes after one block, so one child fails while the
// other two finish.
TEST_F(Flash, SeveralPortsRunAtOnceAndTheSummaryNamesEach) {
  const Bytes channel = DataBlocks(2 * kBlock, {0}, 5);
  std::string file = Image("c.tvu", channel);
  Box a;
  Box b;
  sim::BoxOptions vanishing;
  vanishing.vanishAfterBlocks = 1;
  Box c(vanishing);
  auto start = std::chrono::steady_clock::now();
  auto run = Cli({"flash", "-p", a.port(), "-p", b.port(), "-p", c.port(), "-k", "channel", file},
                 {.limit = 60s});
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(a.Result().ok);
  EXPECT_TRUE(b.Result().ok);
  EXPECT_FALSE(c.Result().ok);
  // Two ports succeed, yet the call as a whole ends with the failing port's code, 4, so a script
  // sees the failure.
  EXPECT_EQ(run.exitCode, 4) << "the failing port's exit code\n" << run.err;
  EXPECT_THAT(run.out, HasSubstr("done port=" + a.port()));
  EXPECT_THAT(run.out, HasSubstr("done port=" + b.port()));
  EXPECT_THAT(run.out, HasSubstr("fail port=" + c.port() + " exit=4"));
  EXPECT_THAT(run.err, HasSubstr("result"));
  // Three runs one after another would take about three times as long as one, so this bound shows
  // the children ran in parallel.
  EXPECT_LT(took, 20s) << "the boxes ran side by side, not one after the other";
}

// Each child of a run on several ports appends its own lines to the one file: a started line and
// a final line per port, whole, with the outcome the run model gave.
TEST_F(Flash, ReportRecordsEachPortsRunWithItsOutcome) {
  // The payload gives the good box three blocks, one of them blank, as the expected table below
  // records.
  const std::string file = Image("c.tvu", DataBlocks(3 * kBlock, {0, 2}, 5));
  const std::string report = dir.path() + "/records/runs.jsonl";
  Box good;
  sim::BoxOptions vanishing;
  vanishing.vanishAfterBlocks = 1;
  Box lost(vanishing);
  // With quick replies, which each child takes over and records.
  auto run = Cli({"flash", "-p", good.port(), "-p", lost.port(), "-k", "channel", "--report",
                  report, "--quick-replies", file},
                 {.limit = 60s});
  sim::BoxResult goodBox = good.Result();
  EXPECT_TRUE(goodBox.ok) << goodBox.failure;
  EXPECT_EQ(run.exitCode, 4) << run.err;

  std::ifstream in(report);
  int started = 0;
  int final = 0;
  // Every non-empty line has to parse as a record of its own, so a line two children wrote
  // together and garbled fails here.
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) {
      continue;  // see RunRecordFile.LinesOfWritersAtOnceStayWhole
    }
    auto record = ParseRunRecord(line);
    ASSERT_TRUE(record) << line;
    (record->Ended() ? final : started) += 1;
  }
  // Each of the two ports wrote both its lines, including the one whose box vanished.
  EXPECT_EQ(started, 2);
  EXPECT_EQ(final, 2);

  std::string sha, error;
  ASSERT_TRUE(Sha256OfFile(file, sha, error)) << error;
  // The reader joins a port's started and final lines into one run, so four lines give two runs.
  std::vector<RunRecord> runs = ReadRunRecords(report);
  ASSERT_EQ(runs.size(), 2u);
  // Children append in whatever order they finish. Putting the good port's run first makes
  // `runs[i]` line up with `expected[i]`.
  std::stable_partition(runs.begin(), runs.end(),
                        [&](const RunRecord& r) { return r.port == good.port(); });
  // "0x" plus eight digits plus the terminator is eleven bytes, well inside sixteen.
  char crc[16];
  std::snprintf(crc, sizeof crc, "0x%08x", goodBox.expectedCrc);
  const struct {
    std::string port;
    const char* outcome;
    int exitCode;
    int blocks;
    int blanks;
    std::string finalCrc;
    const char* reason;
  } expected[] = {
      {good.port(), "done", 0, 3, 1, crc, "the box got the image"},
      {lost.port(), "line lost", 4, 1, 0, "", "the line to the box was lost"},
  };
  for (size_t i = 0; i < 2; ++i) {
    const RunRecord& r = runs[i];
    const auto& e = expected[i];
    SCOPED_TRACE(e.port);
    EXPECT_EQ(r.port, e.port);
    // Both ports are pseudo-terminals with no by-id link, so the stable name falls back to the
    // port as given.
    EXPECT_EQ(r.stablePort, e.port);  // no by-id link leads to a pseudo-terminal
    EXPECT_EQ(r.outcome, e.outcome);
    EXPECT_EQ(r.exitCode, e.exitCode);
    EXPECT_EQ(r.blocks, e.blocks);
    EXPECT_EQ(r.blanks, e.blanks);
    EXPECT_EQ(r.resends, 0);
    EXPECT_EQ(r.finalCrc, e.finalCrc);
    EXPECT_THAT(r.reason, HasSubstr(e.reason));
    // Both runs record the same start code, because both boxes are simulated channel boxes with
    // default options.
    EXPECT_EQ(r.startCode, "0x1043");
    EXPECT_EQ(r.image, file);
    EXPECT_EQ(r.size, static_cast<int64_t>(3 * kBlock));
    EXPECT_EQ(r.sha256, sha);
    EXPECT_EQ(r.kind, "channel");
    // The children inherit `--quick-replies` from the parent's command line, and each one records
    // it.
    EXPECT_EQ(r.replies, "quick");
    EXPECT_EQ(r.version, WICK_VERSION);
    EXPECT_THAT(r.started, ::testing::MatchesRegex("20[0-9-]{8}T[0-9:]{8}\\.[0-9]{3}Z"));
    // The timestamps are fixed-width UTC text, so comparing them as strings orders them in time.
    EXPECT_LE(r.started, r.ended);
    // A floor of one second per data block. The good run sent 3 blocks with 1 blank, so it has to
    // take more than 2000 ms; the lost run more than 1000 ms.
    EXPECT_GT(r.durationMs, (e.blocks - e.blanks) * 1000) << "about 1.1 s a data block";
  }
}

// SIGKILL cannot be caught: the started line, written before the box was told to start, is what
// is left, and the reader reports the run as one that did not end.
TEST_F(Flash, AKilledRunIsReadBackAsOneThatDidNotEnd) {
  // The box is silent and `-t 60` is long, so the run is still waiting when it is killed after 1.5
  // s. Nothing except the kill can end it.
  const std::string file = Image("c.tvu", DataBlocks(kBlock, {0}, 15));
  const std::string report = dir.path() + "/runs.jsonl";
  sim::BoxOptions silent;
  silent.silent = true;
  Box box(silent);
  auto run =
      Cli({"flash", "-p", box.port(), "-k", "channel", "-t", "60", "--report", report, file},
          {.limit = 30s, .after = 1500ms, .onRunning = [](pid_t pid) { kill(pid, SIGKILL); }});
  // The helper reports death by a signal as 128 plus the signal number: 137 for SIGKILL.
  EXPECT_EQ(run.exitCode, 128 + SIGKILL);
  box.Result();
  std::vector<RunRecord> runs = ReadRunRecords(report);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].outcome, kRecordNotEnded);
  EXPECT_EQ(runs[0].port, box.port());
  // A run that never wrote its final line has no end time and reads back as not ended.
  EXPECT_EQ(runs[0].ended, "");
  EXPECT_EQ(runs[0].size, static_cast<int64_t>(kBlock));
}

// In the table below, 1 means a wrong command line, 2 a port that cannot be used, 3 an image that
// cannot be sent, each with the message part the user reads.
TEST_F(Flash, EveryWayARunEndsHasItsExitCodeAndMessage) {
  Bytes good = Tav(DataBlocks(kBlock, {0}, 6));
  Bytes bad = good;
  // Flips one bit inside the image so that the stored trailer CRC no longer matches. The file
  // keeps its size, so only the CRC check can catch it.
  bad[80] ^= 1;
  std::string goodFile = Image("good.tav", good);
  std::string badFile = Image("bad.tav", bad);
  std::string shortFile = Image("short.exx", DataBlocks(1000, {0}, 7));
  std::string smallFirmware = Image("small.tav", test::TavImage(DataBlocks(2 * kBlock, {0}, 7)));

  test::Pty busy;
  // The test itself opens the port and takes an exclusive `flock`, which the CLI finds when it
  // tries to lock the port.
  int holder = open(busy.slavePath().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);

  // The test holds the lock itself, so the message names this program.
  const std::string heldByUs = "held by cli_tests (pid " + std::to_string(getpid()) + ")";
  // A by-id style link to the same locked device, so two `-p` names lead to one port; the CLI has
  // to notice this before it opens either.
  const std::string busyLink = dir.path() + "/usb-Wick_Test_Adapter_0001-if00-port0";
  ASSERT_EQ(symlink(busy.slavePath().c_str(), busyLink.c_str()), 0);
  // Several cases name the port COM1, which does not exist here. Their expected failures come from
  // the image, so they are caught before any port is touched.
  const struct {
    const char* what;
    std::vector<std::string> args;
    int exitCode;
    std::string message;
  } cases[] = {
      {"no port", {"flash", "-k", "firmware", goodFile}, 1, "--port is required"},
      {"unknown kind", {"flash", "-p", "COM1", "-k", "kernel", goodFile}, 1, "unknown kind"},
      {"missing device",
       {"flash", "-p", "/dev/wickflash-none", "-k", "bootloader", goodFile},
       2,
       "cannot open /dev/wickflash-none: No such file or directory"},
      {"a port in use",
       {"flash", "-p", busy.slavePath(), "-k", "bootloader", goodFile},
       2,
       heldByUs},
      {"one device by two names",
       {"flash", "-p", busy.slavePath(), "-p", busyLink, "-k", "bootloader", goodFile},
       1,
       busy.slavePath() + " and " + busyLink + " name the same port: give each box's port once"},
      {"missing image",
       {"flash", "-p", "COM1", "-k", "bootloader", dir.path() + "/none.tav"},
       3,
       "none.tav: No such file or directory"},
      {"bad trailer",
       {"flash", "-p", "COM1", "-k", "bootloader", badFile},
       3,
       "image CRC mismatch: stored 0x"},
      {"empty image",
       {"flash", "-p", "COM1", "-k", "channel", Image("empty.tvu", {})},
       3,
       "empty.tvu: the file is empty"},
      // The box alone chooses its start code: too short for the usual one is a warning, and the
      // run goes on (here to a port that does not exist).
      {"too short for the usual code",
       {"flash", "-p", "/dev/wickflash-none", "-k", "firmware", smallFirmware},
       2,
       "warning: " + smallFirmware + ": if the box asks for 0x1007: the image has"},
      // What no code of the kind can carry never reaches the port: 0x1041 is the module's only
      // code.
      {"too short for every code of the kind",
       {"flash", "-p", "/dev/wickflash-none", "-k", "module", shortFile},
       3,
       shortFile + ": no start code of a module upgrade can carry it: the image has 1000 bytes"},
  };
  // Each case is a separate run of the binary. The message is checked as a substring, so
  // surrounding text may change freely.
  for (const auto& c : cases) {
    auto run = Cli(c.args, {.limit = 20s});
    EXPECT_EQ(run.exitCode, c.exitCode) << c.what << "\n" << run.err;
    EXPECT_THAT(run.err, HasSubstr(c.message)) << c.what;
  }
  // The lock is held until every case has run, because both the busy-port case and the two-names
  // case depend on it.
  close(holder);
}

// A terminal program or a login prompt has the port open without locking it: the run does not
// start (nothing reaches the line) and says who holds the port, under any of its names.
TEST_F(Flash, APortAnotherProgramHoldsOrTheOwnTerminalIsRefusedWithExitTwo) {
  // Here the port is held without a lock. The CLI can only find the holder by looking for other
  // processes that have the device open.
  std::string file = Image("c.tvu", DataBlocks(kBlock, {0}, 3));
  test::Pty port;
  pid_t holder = fork();
  if (holder == 0) {
    // The child opens the device and keeps it as its stdin, then becomes `sleep`, so the holder's
    // name is "sleep". If open, dup2 or exec fails, it exits with 127.
    int fd = open(port.slavePath().c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0 || dup2(fd, 0) < 0) {
      _exit(127);
    }
    execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(holder, 0);
  // Polls for up to 2 s (200 × 10 ms) until `/proc/<pid>/comm` reads "sleep". Before the exec the
  // child still has the test binary's name, and the expected message would not match.
  for (int i = 0; i < 200; ++i) {
    std::ifstream comm("/proc/" + std::to_string(holder) + "/comm");
    std::string name;
    std::getline(comm, name);
    if (name == "sleep") {
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  // The holder must be found whether the port is named directly or through a link with an
  // adapter's by-id name.
  const std::string link = dir.path() + "/usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0";
  ASSERT_EQ(symlink(port.slavePath().c_str(), link.c_str()), 0);
  for (const std::string& name : {port.slavePath(), link}) {
    auto run = Cli({"flash", "-p", name, "-k", "channel", file}, {.limit = 20s});
    EXPECT_EQ(run.exitCode, 2) << name << "\n" << run.err;
    EXPECT_THAT(run.err, HasSubstr("held by sleep (pid " + std::to_string(holder) + ")")) << name;
    EXPECT_THAT(run.err, HasSubstr("Close sleep, then try again.")) << name;
  }
  // Reading the other end of the pty confirms that a refused run wrote nothing to the line.
  EXPECT_TRUE(port.ReadUntilQuiet(200ms, 1s).empty()) << "the box was told nothing";
  // Kills and reaps the holder, so it does not outlive the test or still hold the port in the
  // `/dev/tty` check below.
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);

  // `/dev/tty` names the calling process's own terminal, and the CLI refuses it with exit 2.
  auto run = Cli({"flash", "-p", "/dev/tty", "-k", "channel", file}, {.limit = 20s});
  EXPECT_EQ(run.exitCode, 2) << run.err;
  EXPECT_THAT(run.err, HasSubstr("cannot open /dev/tty: it is this program's own terminal"));
}

// A silent box runs into the `-t 2` wait, and the message names those 2 s. The 15 s bound rules
// out a long default wait being used instead.
TEST_F(Flash, ABoxThatGoesSilentOrVanishesEndsWithExitFour) {
  std::string file = Image("c.tvu", DataBlocks(3 * kBlock, {0, 1, 2}, 8));
  {
    sim::BoxOptions silent;
    silent.silent = true;
    Box box(silent);
    auto start = std::chrono::steady_clock::now();
    auto run = Cli({"flash", "-p", box.port(), "-k", "channel", "-t", "2", file});
    EXPECT_EQ(run.exitCode, 4) << run.err;
    EXPECT_THAT(run.err, HasSubstr("the box went silent for 2 s after the announcement"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
  }
  {
    sim::BoxOptions vanishing;
    vanishing.vanishAfterBlocks = 1;
    Box box(vanishing);
    auto start = std::chrono::steady_clock::now();
    // No `-t` here: a vanished line has to be noticed through the hang-up, long before any timeout
    // would end the run.
    auto run = Cli({"flash", "-p", box.port(), "-k", "channel", file});
    EXPECT_EQ(run.exitCode, 4) << run.err;
    EXPECT_THAT(run.err, HasSubstr("the line to the box was lost"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s) << "noticed in seconds, not after -t";
  }
}

// Only a box that got its image is a success; a box that babbles or asks for the end too early is
// given up on, and one that starts over gets its image all the same.
TEST_F(Flash, TheOutcomeFollowsWhatTheBoxDidNotWhatItSent) {
  // The same three-block image goes to every case, so the restarting box's final image can be
  // compared with it byte for byte.
  const Bytes channel = DataBlocks(3 * kBlock, {0, 1}, 14);
  std::string file = Image("c.tvu", channel);
  const struct {
    const char* what;
    sim::BoxOptions box;
    int exitCode;
    const char* message;
    bool boxOk;
  } cases[] = {
      {"garbage and unknown codes only",
       {.garbageOnly = true},
       4,
       "bytes but no request the tool knows for 2 s after the announcement",
       false},
      {"the final CRC before any transfer",
       {.crcFirst = true},
       4,
       "the box asked for the final CRC before any transfer started",
       false},
      {"the box starts over after two blocks", {.restartAtBlock = 2}, 0, "done, 3 blocks", true},
  };
  // The `-t 2` is the "2 s" quoted in the garbage case's message. The 30 s bound keeps a box that
  // is given up on from hanging the run.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Box box(c.box);
    auto start = std::chrono::steady_clock::now();
    auto run = Cli({"flash", "-p", box.port(), "-k", "channel", "-t", "2", file}, {.limit = 40s});
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_THAT(run.err, HasSubstr(c.message));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    sim::BoxResult result = box.Result();
    EXPECT_EQ(result.ok, c.boxOk) << result.failure;
    // The image is compared only for the box that finished, because the others stopped partway.
    if (c.boxOk) {
      EXPECT_EQ(result.image, channel);
    }
  }
}

// The kind names what to announce; the box chooses the start code, and an image is refused only
// for a code the box does ask for.
TEST_F(Flash, TheBoxChoosesTheStartCode) {
  const Bytes payload = DataBlocks(2 * kBlock, {0}, 15);  // far shorter than 0x1007 needs
  std::string file = Image("small.tav", Tav(payload));
  {
    // The box asks for 0x1005. The warning about 0x1007 is still printed ahead of time, but the
    // run succeeds, and the box records 0x1006 as the announced code.
    Box box({.transferCode = 0x1005});
    auto run = Cli({"flash", "-p", box.port(), "-k", "firmware", file}, {.limit = 40s});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_THAT(run.err, HasSubstr("warning: " + file + ": if the box asks for 0x1007"));
    sim::BoxResult result = box.Result();
    EXPECT_TRUE(result.ok) << result.failure;
    EXPECT_EQ(result.announcedCode, 0x1006);
    EXPECT_EQ(result.image, PreparedTav(payload, 0));
  }
  {
    // A default box asks for 0x1007, which this short image cannot fill. The run ends with exit 3
    // before any block goes out.
    Box box;
    auto run = Cli({"flash", "-p", box.port(), "-k", "firmware", file}, {.limit = 40s});
    EXPECT_EQ(run.exitCode, 3) << run.err;
    EXPECT_THAT(run.err, HasSubstr("the box asked for 0x1007, and the image cannot be sent for it: "
                                   "the image has 16452 bytes, code 0x1007 needs at least"));
    EXPECT_EQ(box.Result().blocks, 0);
  }
}

// The image named is the image sent: "b/link/../img.tvu" is a/img.tvu when b/link leads to
// ../a/real, to the shell, to info and to flash alike; no lexical clean-up turns it into
// b/img.tvu.
TEST_F(Flash, TheImageNamedThroughALinkAndDotDotIsTheImageSent) {
  // The two files differ in size, so the size line from `info` shows which file was actually read.
  const Bytes wanted = DataBlocks(3000, {0}, 17);
  const Bytes other = DataBlocks(5000, {0}, 18);
  std::filesystem::create_directories(dir.path() + "/a/real");
  std::filesystem::create_directories(dir.path() + "/b");
  std::filesystem::create_directory_symlink("../a/real", dir.path() + "/b/link");
  dir.Write("a/img.tvu", wanted);
  dir.Write("b/img.tvu", other);
  // The kernel resolves `b/link` to `a/real`, and `..` from there leads to `a`, so this path opens
  // `a/img.tvu`. Cleaning up the text first would give `b/img.tvu` instead.
  const std::string named = dir.path() + "/b/link/../img.tvu";
  const std::string report = dir.path() + "/runs.jsonl";

  auto info = Cli({"info", named});
  EXPECT_THAT(info.out, HasSubstr("size:     3000 bytes"));
  Box box;
  auto run =
      Cli({"flash", "-p", box.port(), "-k", "channel", "--report", report, named}, {.limit = 40s});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  sim::BoxResult seen = box.Result();
  EXPECT_EQ(seen.image, wanted);
  std::vector<RunRecord> runs = ReadRunRecords(report);
  ASSERT_EQ(runs.size(), 1u);
  // The record keeps the path exactly as it was given, while the hash shows which bytes were sent.
  EXPECT_EQ(runs[0].image, named);
  EXPECT_EQ(runs[0].sha256, Sha256Hex(wanted));
  // Without `--quick-replies` the record shows the default, "stepped".
  EXPECT_EQ(runs[0].replies, "stepped");
}

// The box cuts the line during block 1. The exit code, the time bound and the block count all have
// to agree with a run that lost its line partway.
TEST_F(Flash, ALineUnpluggedMidBlockEndsWithExitFourWithinSeconds) {
  std::string file = Image("c.tvu", DataBlocks(4 * kBlock, {0, 1, 2, 3}, 12));
  const std::string report = dir.path() + "/runs.jsonl";
  sim::BoxOptions unplug;
  unplug.vanishMidBlock = 1;
  Box box(unplug);
  auto start = std::chrono::steady_clock::now();
  auto run = Cli(
      {"flash", "-p", box.port(), "-k", "channel", "--progress", "lines", "--report", report, file},
      {.limit = 30s});
  EXPECT_EQ(run.exitCode, 4) << run.err;
  // The block cut short fails its write, or the hang-up is seen first.
  EXPECT_THAT(run.err, ::testing::AnyOf(HasSubstr("the line to the box was lost"),
                                        HasSubstr("could not be written to the port")));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_FALSE(box.Result().ok);
  // A block line stands for a block that went out whole: the lines and the record agree.
  std::vector<RunRecord> runs = ReadRunRecords(report);
  ASSERT_EQ(runs.size(), 1u);
  std::istringstream lines(run.out);
  int blockLines = 0;
  for (std::string line; std::getline(lines, line);) {
    // `rfind` with position 0 checks only the start of the line: it is a starts-with test for
    // block lines.
    blockLines += line.rfind("block ", 0) == 0 ? 1 : 0;
  }
  EXPECT_EQ(blockLines, runs[0].blocks) << run.out;
  // Only the first block got out whole before the line was cut.
  EXPECT_EQ(runs[0].blocks, 1);
}

// SIGINT is sent once, as soon as the first block line appears. The `sent` flag keeps later lines
// from sending it again.
TEST_F(Flash, CtrlCClosesThePortAndSaysWhereTheRunStopped) {
  std::string file = Image("c.tvu", DataBlocks(6 * kBlock, {0, 1, 2, 3, 4, 5}, 9));
  Box box;
  bool sent = false;
  auto run = Cli({"flash", "-p", box.port(), "-k", "channel", "--progress", "lines", file},
                 {.limit = 30s, .onLine = [&](pid_t pid, const std::string& line) {
                    if (!sent && line.rfind("block ", 0) == 0) {
                      kill(pid, SIGINT);
                      sent = true;
                    }
                  }});
  // 130 is 128 plus SIGINT, the usual exit code for a run ended by Ctrl-C.
  EXPECT_EQ(run.exitCode, 130) << run.err;
  // The signal comes while the box asks for the next block, or while that one goes out.
  EXPECT_THAT(run.err, ::testing::ContainsRegex("interrupted at block [12] of 6"));
  // The port was closed: the box sees its line go.
  sim::BoxResult result = box.Result();
  EXPECT_FALSE(result.ok);
}

TEST_F(Flash, WaitPortWaitsForTheDeviceAndFailsWithExitTwoWhenItNeverComes) {
  std::string file = Image("c.tvu", DataBlocks(kBlock, {0}, 14));
  Box box;
  // The adapter is plugged in a second after the run started: its name appears then.
  const std::string late = dir.path() + "/ttyUSB-late";
  // The name appears only after the run has started, so the run has to wait for it. The jthread is
  // joined when the scope ends, so the symlink exists before the checks below finish.
  std::jthread plug([&] {
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(symlink(box.port().c_str(), late.c_str()), 0) << platform::SystemReason(errno);
  });
  auto run = Cli({"flash", "-p", late, "--wait-port", "10", "-k", "channel", file});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(box.Result().ok);

  const std::string never = dir.path() + "/ttyUSB-never";
  auto start = std::chrono::steady_clock::now();
  // A name that never appears: after a 0.5 s wait the run gives up with exit 2, well within 5 s.
  run = Cli({"flash", "-p", never, "--wait-port", "0.5", "-k", "channel", file});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_THAT(run.err, HasSubstr("cannot open " + never + ": it did not appear within 0.5 s"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

// `info` describes the image once for every kind and start code. The exit code is 3 when the image
// is refused for the kind asked for, or when it is missing.
TEST(Info, DescribesAnImageAndRefusesABadOneForItsKind) {
  test::TempDir dir;
  Bytes good = Tav(DataBlocks(3 * kBlock, {0, 2}, 10));
  std::string goodFile = dir.Write("good.tav", good);
  Bytes bad = good;
  // Corrupts one bit, so the trailer line reads MISMATCH and the bootloader kind refuses the file.
  bad[100] ^= 1;
  std::string badFile = dir.Write("bad.tav", bad);

  auto run = Cli({"info", goodFile});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("size:     24644 bytes"));
  EXPECT_THAT(run.out, HasSubstr("kind:     firmware or bootloader (from the extension)"));
  EXPECT_THAT(run.out, HasSubstr("trailer:  ok"));
  // Three payload blocks and 68 bytes of 0xFF: four blocks, the second and the last blank.
  EXPECT_THAT(run.out, HasSubstr("bootloader 0x1005: prepared 32768 bytes, 4 blocks from offset "
                                 "0x0, 2 blank"));
  EXPECT_THAT(run.out, HasSubstr("firmware   0x1007: cannot be sent if the box asks for it"));
  EXPECT_THAT(run.out, HasSubstr("firmware   0x1005: prepared 32768 bytes"));

  // `-k bootloader` asks `info` to judge the image for that kind alone. The description is still
  // printed before the refusal.
  run = Cli({"info", "-k", "bootloader", badFile});
  EXPECT_EQ(run.exitCode, 3);
  EXPECT_THAT(run.out, HasSubstr("trailer:  MISMATCH, stored 0x"));
  EXPECT_THAT(run.out, HasSubstr("bootloader refused: " + badFile + ": image CRC mismatch"));

  run = Cli({"info", dir.path() + "/none.tvu"});
  EXPECT_EQ(run.exitCode, 3);
}

// Passes on any machine: either some device is listed, or stderr says there are none. Both end
// with exit 0.
TEST(Ports, ListsWhatIsThereAndSucceedsWithNothing) {
  auto run = Cli({"ports"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(!run.out.empty() || run.err.find("no serial devices found") != std::string::npos);
}

TEST(Ports, WatchListsFirstAndEndsWithExitZeroOnCtrlCOrSigterm) {
  // The one-time list taken first is the expected output of `--watch`. Nothing is plugged in
  // during the watch, so no change lines may follow it.
  const std::string list = Cli({"ports"}).out;
  for (int signo : {SIGINT, SIGTERM}) {
    auto run =
        Cli({"ports", "--watch"},
            {.limit = 10s, .after = 500ms, .onRunning = [signo](pid_t pid) { kill(pid, signo); }});
    EXPECT_EQ(run.exitCode, 0) << strsignal(signo) << "\n" << run.err;
    EXPECT_EQ(run.out, list) << "the same list, and no change while nothing was plugged in";
  }
}

// An adapter plugged in while `ports --watch` runs: one line once it is ready, with its adapter and
// both stable names, never udev's temporary link; one line when it is pulled.
TEST(Ports, WatchNamesEachAdapterOnceReadyAndNeverATemporaryLink) {
  namespace fs = std::filesystem;
  // A fake device tree, so the watch follows files the test controls and not the machine's real
  // ports.
  test::TempDir dir;
  test::FakePorts machine(dir.path());
  machine.AddUart("ttyS0", "00:05");
  cli::PortsPlaces places;
  places.folders = {.dev = machine.dev(), .byId = machine.dev() + "/serial/by-id"};
  places.sysTty = machine.sysTty();
  places.udev = {.control = dir.path() + "/no-udevd", .data = dir.path() + "/data"};
  const std::string outFile = dir.path() + "/out";
  FILE* out = std::fopen(outFile.c_str(), "w");
  ASSERT_NE(out, nullptr);
  // The watch runs until a count is written to this eventfd. Writing an 8-byte value of 1 below
  // ends it.
  int stop = eventfd(0, EFD_CLOEXEC);
  auto watch =
      std::async(std::launch::async, [&] { return cli::WatchPortsUntil(stop, places, out); });
  // Rereads the whole output file on each call, so a count taken here includes every line written
  // so far.
  auto lines = [&] {
    std::ifstream in(outFile);
    std::vector<std::string> all;
    for (std::string line; std::getline(in, line);) {
      all.push_back(line);
    }
    return all;
  };
  // Polls every 10 ms for up to 5 s until there are at least `count` lines. It then returns
  // whatever is there, so the caller's assertion reports a shortfall.
  auto waitFor = [&](size_t count) {
    for (int i = 0; i < 500 && lines().size() < count; ++i) {
      std::this_thread::sleep_for(10ms);
    }
    return lines();
  };
  ASSERT_EQ(waitFor(1).size(), 1u) << "the list first";

  machine.AddUsb("ttyUSB0", {});
  // A link is created under a ".#" temporary name and then renamed to its final by-id name. The
  // watcher must never print the temporary name.
  const std::string temporary = ".#usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0b1dff06566fa14f3";
  const std::string byIdDir = machine.dev() + "/serial/by-id";
  machine.Link("by-id", temporary, "ttyUSB0");
  fs::rename(byIdDir + "/" + temporary, byIdDir + "/usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0");
  // The expected "+" line names both the by-id and the by-path link, so it may only be printed
  // once both exist.
  machine.Link("by-path", "pci-0000:00:14.0-usb-0:3:1.0-port0", "ttyUSB0");
  ASSERT_EQ(waitFor(2).size(), 2u);
  // Removing the device node is what unplugs the adapter and causes the "-" line.
  fs::remove(machine.dev() + "/ttyUSB0");
  // Not asserted here: the exact comparison below catches a missing or extra line.
  waitFor(3);
  uint64_t one = 1;
  ASSERT_EQ(write(stop, &one, sizeof one), static_cast<ssize_t>(sizeof one));
  EXPECT_EQ(watch.get(), 0);
  std::fclose(out);
  close(stop);

  const std::string usb = machine.dev() +
                          "/ttyUSB0  FTDI FT232R USB UART, serial A10K1234  (by-id "
                          "usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0, by-path "
                          "pci-0000:00:14.0-usb-0:3:1.0-port0)";
  // Exactly three lines: the first list holding only ttyS0, then one "+" and one "-" line with the
  // same full description.
  EXPECT_EQ(lines(), (std::vector<std::string>{machine.dev() + "/ttyS0", "+ " + usb, "- " + usb}));
}

// One table of how a run ends gives flash's exit codes; the README and the manual say the same.
TEST(ExitCodes, TheReadmeTheManualAndHelpSayTheTableOfEndings) {
  // Lower case, roff's \- as a hyphen, every run of white space one space.
  auto plain = [](std::string text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
      char c = text[i];
      if (c == '\\' && i + 1 < text.size() && text[i + 1] == '-') {
        continue;
      }
      if (std::isspace(static_cast<unsigned char>(c))) {
        if (!out.empty() && out.back() != ' ') {
          out += ' ';
        }
        continue;
      }
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
  };
  // Exit code 1 is not an ending of a run, so it is added here by hand. All other codes come from
  // the ending table.
  std::map<int, std::string> meanings = {{1, "the command line is wrong"}};
  for (const EndingInfo& e : Endings()) {
    std::string& m = meanings[e.exitCode];
    // Endings that share an exit code are joined into one meaning: two endings with code 4, "a"
    // and "b", give "a; or b".
    m += (m.empty() ? "" : "; or ") + std::string(e.meaning);
  }
  const std::string readme = plain(test::ReadText(WICK_SOURCE_DIR "/README.md"));
  const std::string manual = plain(test::ReadText(WICK_SOURCE_DIR "/docs/man/wickflash-cli.1"));
  // This runs the build's own binary and not `CliPath()`, because it is this build's help text
  // that has to match the table.
  test::ProcessResult help = test::RunProcess({WICKFLASH_CLI, "flash", "--help"}, {.limit = 20s});
  const std::string helpText = plain(help.out);
  for (const auto& [code, meaning] : meanings) {
    const std::string c = std::to_string(code);
    // Each code must appear in three forms: a README table row "| 4 | meaning |", a manual line
    // ".B 4 meaning." (lower-cased to ".b"), and "4 meaning" in the help text.
    EXPECT_NE(readme.find("| " + c + " | " + plain(meaning) + " |"), std::string::npos) << c;
    EXPECT_NE(manual.find(".b " + c + " " + plain(meaning) + "."), std::string::npos) << c;
    EXPECT_NE(helpText.find(c + " " + plain(meaning)), std::string::npos) << c;
  }
}

}  // namespace
}  // namespace wick
