// The record of each run: its lines as other programs read them, whole under concurrent writers,
// and the reader's view of runs that did not end and of a torn last line.
#include "protocol/run_record.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "protocol/upgrade_run.h"
#include "tests/support/engine_fixture.h"
#include "wick_version.h"

namespace wick {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

RunRecord Sample(const std::string& id, const std::string& outcome) {
  RunRecord r;
  r.id = id;
  r.started = "2024-05-01T09:30:12.345Z";
  r.port = "/dev/ttyUSB0";
  r.stablePort = "/dev/serial/by-id/usb-FTDI_A10K-if00-port0";
  r.image = "/srv/images/c.tvu";
  r.size = 20000;
  r.sha256 = std::string(64, 'a');
  r.kind = "channel";
  r.outcome = outcome;
  r.version = "1.2.0";
  return r;
}

// The line as any strict JSON reader takes it: one JSON text whose strings are the record's own.
nlohmann::json StrictJson(const std::string& line) {
  EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line, whatever the strings hold";
  nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
  EXPECT_TRUE(parsed.is_object()) << line;
  return parsed;
}

TEST(RunRecordLine, StringsAreEscapedAndComeBackAsTheyWere) {
  const struct {
    std::string text;
    const char* json;
  } cases[] = {
      {"plain", "\"plain\""},
      {"say \"done\"", "\"say \\\"done\\\"\""},
      {"C:\\box", "\"C:\\\\box\""},
      {"two\nlines\r\tand a tab", "\"two\\nlines\\r\\tand a tab\""},
      {std::string("nul\0and\x1f", 8), "\"nul\\u0000and\\u001f\""},
      {"\b\f", "\"\\b\\f\""},
      {"Gerät 日本 🙂", "\"Gerät 日本 🙂\""},  // UTF-8 passes through
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    RunRecord r = Sample("r1", "line lost");
    r.reason = c.text;
    r.image = c.text;
    std::string line = RunRecordLine(r);
    EXPECT_THAT(line, HasSubstr(std::string("\"image\":") + c.json + ","));
    EXPECT_EQ(StrictJson(line)["image"], c.text);
    auto back = ParseRunRecord(line.substr(0, line.size() - 1));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->reason, c.text);
    EXPECT_EQ(back->image, c.text);
  }
  // What other writers may send: \u escapes, a surrogate pair, an escaped slash.
  auto other = ParseRunRecord(R"({"run":"\u00fc\ud83d\ude42\/","outcome":"done","size":-12})");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->id, "ü🙂/");
  EXPECT_EQ(other->size, -12);
  for (const char* bad :
       {"", "{", R"({"run":"x)", R"({"run":"a","outcome":"done",})",
        R"({"run":"\ud83d","outcome":"done"})", "{\"run\":\"raw\nnewline\",\"outcome\":\"done\"}",
        R"({"run":"a","outcome":"done"} trailing)", "{\"run\":\"\xff\",\"outcome\":\"done\"}",
        R"(["run","outcome"])", R"({"run":"a"})"}) {
    EXPECT_FALSE(ParseRunRecord(bad)) << bad;
  }
}

// A path is bytes: what is not UTF-8 is replaced (U+FFFD) so that the line stays JSON, the rest
// of the path kept.
TEST(RunRecordLine, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  const struct {
    std::string image;
    std::string recorded;
  } cases[] = {
      {"/srv/Ger\xe4t.tav", "/srv/Ger\xef\xbf\xbdt.tav"},          // Latin-1
      {"/srv/\xff\xfe.tav", "/srv/\xef\xbf\xbd\xef\xbf\xbd.tav"},  // no UTF-8 lead byte
      {"/srv/cut\xe6\x97", "/srv/cut\xef\xbf\xbd"},                // a character cut short
      {"/srv/\xc0\xaf.tav", "/srv/\xef\xbf\xbd\xef\xbf\xbd.tav"},  // an overlong slash
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.recorded);
    RunRecord r = Sample("r1", "done");
    r.image = c.image;
    r.reason = "cannot read " + c.image;
    std::string line = RunRecordLine(r);
    nlohmann::json parsed = StrictJson(line);
    EXPECT_EQ(parsed["image"], c.recorded);
    auto back = ParseRunRecord(line);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->image, c.recorded);
    EXPECT_EQ(back->reason, "cannot read " + c.recorded);
  }
}

TEST(RunRecordLine, NullsForWhatIsNotKnownAndEveryField) {
  RunRecord r = Sample("r1", kRecordRunning);
  r.size = -1;
  r.sha256.clear();
  std::string line = RunRecordLine(r);
  // Every field, in the order readers and stored files know, compact.
  EXPECT_EQ(line,
            R"({"run":"r1","started":"2024-05-01T09:30:12.345Z","ended":null,)"
            R"("port":"/dev/ttyUSB0","stable_port":"/dev/serial/by-id/usb-FTDI_A10K-if00-port0",)"
            R"("image":"/srv/images/c.tvu","size":null,"sha256":null,"kind":"channel",)"
            R"("start_code":null,"blocks":0,"blanks":0,"resends":0,"duration_ms":0,)"
            R"("outcome":"running","exit_code":0,"reason":"","final_crc":null,"version":"1.2.0"})"
            "\n");
  auto back = ParseRunRecord(line);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->size, -1);
  EXPECT_FALSE(back->Ended());
}

TEST(RunRecordTime, IsoUtcWithMilliseconds) {
  using namespace std::chrono;
  // 2024-02-29 23:59:59.007 UTC, and the epoch itself.
  system_clock::time_point leap{milliseconds(1709251199007)};
  EXPECT_EQ(IsoUtc(leap), "2024-02-29T23:59:59.007Z");
  EXPECT_EQ(IsoUtc(system_clock::time_point{}), "1970-01-01T00:00:00.000Z");
}

TEST(RunRecordFile, TheDailyFileIsUnderXdgDataHome) {
  const char* old = std::getenv("XDG_DATA_HOME");
  std::string saved = old != nullptr ? old : "";
  setenv("XDG_DATA_HOME", "/srv/station", 1);
  std::string path = DailyRunRecordPath();
  EXPECT_THAT(path,
              ::testing::MatchesRegex("/srv/station/wickflash/runs-20[0-9]{2}-[0-9]{2}-[0-9]{2}"
                                      "\\.jsonl"));
  if (old != nullptr) {
    setenv("XDG_DATA_HOME", saved.c_str(), 1);
  } else {
    unsetenv("XDG_DATA_HOME");
  }
}

// The reader's view: one record per run, the final line in place of the started one, a run
// without its final line as one that did not end, and what is not a whole line skipped.
TEST(RunRecordFile, TheReaderPairsLinesAndSkipsATornLastLine) {
  test::TempDir dir;
  const std::string path = dir.path() + "/day/runs.jsonl";  // the folder is made on the first line
  std::string error;
  RunRecord doneA = Sample("a", "done");
  doneA.finalCrc = "0x4dc4f90f";
  doneA.startCode = "0x1043";
  doneA.blocks = 3;
  ASSERT_TRUE(AppendRunRecord(path, Sample("a", kRecordRunning), error)) << error;
  ASSERT_TRUE(AppendRunRecord(path, Sample("b", kRecordRunning), error)) << error;
  ASSERT_TRUE(AppendRunRecord(path, doneA, error)) << error;
  {
    std::ofstream junk(path, std::ios::app);
    junk << "not a record\n";
  }
  ASSERT_TRUE(AppendRunRecord(path, Sample("c", "port failed"), error)) << error;
  // A power cut in the middle of the last line.
  std::string torn = RunRecordLine(Sample("b", "line lost"));
  {
    std::ofstream cut(path, std::ios::app);
    cut << torn.substr(0, torn.size() / 2);
  }
  std::vector<RunRecord> runs = ReadRunRecords(path);
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].id, "a");
  EXPECT_EQ(runs[0].outcome, "done");
  EXPECT_EQ(runs[0].finalCrc, "0x4dc4f90f");
  EXPECT_EQ(runs[0].blocks, 3);
  EXPECT_EQ(runs[1].id, "b");
  EXPECT_EQ(runs[1].outcome, kRecordNotEnded);
  EXPECT_EQ(runs[2].outcome, "port failed");

  // The next line after the torn one stays a line of its own.
  ASSERT_TRUE(AppendRunRecord(path, Sample("d", "done"), error)) << error;
  runs = ReadRunRecords(path);
  ASSERT_EQ(runs.size(), 4u);
  EXPECT_EQ(runs[3].id, "d");
  EXPECT_TRUE(ReadRunRecords(dir.path() + "/missing.jsonl").empty());
}

// Runs `body` in a child process and hands back what it wrote to its pipe; the child's exit
// status says whether body returned true. As root, the child first becomes "nobody", so that
// folder permissions hold for it as for an operator.
struct ChildResult {
  bool ok = false;
  std::string text;
};
ChildResult InChild(const std::function<bool(std::string&)>& body, bool unprivileged) {
  int pipeFds[2];
  EXPECT_EQ(pipe(pipeFds), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipeFds[0]);
    if (unprivileged && geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
      _exit(2);
    }
    std::string text;
    const bool ok = body(text);
    (void)!write(pipeFds[1], text.data(), text.size());
    _exit(ok ? 0 : 1);
  }
  close(pipeFds[1]);
  ChildResult result;
  char chunk[512];
  for (ssize_t n; (n = read(pipeFds[0], chunk, sizeof chunk)) > 0;) {
    result.text.append(chunk, static_cast<size_t>(n));
  }
  close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2) << "could not drop privileges";
  result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return result;
}

// Processes that append to one file at once: every line whole and its own, not one empty line (a
// writer never looks at the file's end while another's line is half there).
TEST(RunRecordFile, LinesOfProcessesWritingAtOnceStayWholeWithNoEmptyLine) {
  test::TempDir dir;
  const std::string path = dir.path() + "/runs.jsonl";
  constexpr int kWriters = 6;
  constexpr int kLines = 200;
  std::vector<pid_t> writers;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t pid = fork();
    if (pid == 0) {
      RunRecord r = Sample("w", "done");
      r.reason = std::string(3000 + 1000 * w, static_cast<char>('a' + w));  // several pages
      for (int i = 0; i < kLines; ++i) {
        r.id = "w" + std::to_string(w) + "-" + std::to_string(i);
        std::string error;
        if (!AppendRunRecord(path, r, error)) {
          _exit(1);
        }
      }
      _exit(0);
    }
    ASSERT_GT(pid, 0);
    writers.push_back(pid);
  }
  for (pid_t pid : writers) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  const std::string text = test::ReadText(path);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  std::istringstream lines(text);
  std::set<std::string> ids;
  int number = 0;
  for (std::string line; std::getline(lines, line);) {
    ++number;
    ASSERT_FALSE(line.empty()) << "line " << number;
    auto r = ParseRunRecord(line);
    ASSERT_TRUE(r) << "line " << number << ": " << line.substr(0, 80);
    EXPECT_EQ(r->reason, std::string(r->reason.size(), r->reason[0]));
    ids.insert(r->id);
  }
  EXPECT_EQ(number, kWriters * kLines);
  EXPECT_EQ(ids.size(), static_cast<size_t>(kWriters * kLines));
}

// A record that cannot be written says which file, why (the system's own reason, not a reason of
// a later step), and what to do.
TEST(RunRecordFile, AFileThatCannotBeWrittenIsToldWithItsReason) {
  test::TempDir dir;
  std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
  const std::string readOnly = dir.path() + "/read-only";
  std::filesystem::create_directory(readOnly);
  std::filesystem::permissions(readOnly, std::filesystem::perms(0555));
  const struct {
    const char* what;
    std::string path;
    std::vector<std::string> words;
  } cases[] = {
      {"a read-only folder",
       readOnly + "/runs.jsonl",
       {"cannot write the run record " + readOnly + "/runs.jsonl: Permission denied",
        "make the folder writable"}},
      {"a folder to make in a read-only one",
       readOnly + "/day/runs.jsonl",
       {"cannot make the folder " + readOnly + "/day for the run record " + readOnly +
            "/day/runs.jsonl: Permission denied",
        "make the folder writable"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ChildResult result = InChild(
        [&c](std::string& error) { return AppendRunRecord(c.path, Sample("r", "done"), error); },
        true);
    EXPECT_FALSE(result.ok);
    for (const std::string& words : c.words) {
      EXPECT_THAT(result.text, HasSubstr(words));
    }
    EXPECT_THAT(result.text, Not(HasSubstr("No such file or directory")));
  }
  EXPECT_FALSE(std::filesystem::exists(readOnly + "/runs.jsonl"));
}

// A writer that holds the file locked for ever (stopped mid-line, say) does not hold a run up.
TEST(RunRecordFile, AWriterThatHoldsTheLockDoesNotHoldTheRunUpForEver) {
  test::TempDir dir;
  const std::string path = dir.path() + "/runs.jsonl";
  const int holder = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  std::string error;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(AppendRunRecord(path, Sample("a", "done"), error, std::chrono::milliseconds(300)));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  EXPECT_EQ(error, "cannot write the run record " + path +
                       ": another process held it locked for all of the 0.3 s this program "
                       "waited; `fuser -v " +
                       path + "` shows which, or record to another file");
  // Let go: the next line goes in at once.
  std::thread release([holder] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    close(holder);
  });
  EXPECT_TRUE(AppendRunRecord(path, Sample("b", "done"), error)) << error;
  release.join();
  EXPECT_EQ(ReadRunRecords(path).size(), 1u);
}

// A stop asked for while another process holds the lock ends the wait at once, and says so.
TEST(RunRecordFile, AStopEndsTheWaitForTheLock) {
  test::TempDir dir;
  const std::string path = dir.path() + "/runs.jsonl";
  const int holder = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  const auto start = std::chrono::steady_clock::now();
  auto stopAfter200ms = [start] {
    return std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(200);
  };
  std::string error;
  EXPECT_FALSE(
      AppendRunRecord(path, Sample("a", "done"), error, std::chrono::minutes(5), stopAfter200ms));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_THAT(error, testing::MatchesRegex(
                         "cannot write the run record .*: another process held it locked until "
                         "this program was asked to stop, after 0\\.[2-9] s; `fuser -v .*"));
  close(holder);
}

// What cannot hold a record's lines is refused in words, by the check that runs before a run starts
// and by the writer itself: the lines would be gone (a FIFO's reader takes them, /dev/zero drops
// them), or could not be a file of lines.
TEST(RunRecordFile, APathThatCannotHoldTheRecordIsRefusedInWords) {
  test::TempDir dir;
  const std::string fifo = dir.path() + "/fifo.jsonl";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string existing = dir.Write("runs.jsonl", test::Bytes{});
  const struct {
    std::string path;
    std::string refusal;  // empty: taken
  } cases[] = {
      {existing, ""},
      {dir.path() + "/new.jsonl", ""},
      {dir.path() + "/a/b/new.jsonl", ""},  // the folders are made with the first line
      {fifo, "cannot write the run record " + fifo +
                 ": it is a FIFO, not a regular file; record to a file (a new one, or one that "
                 "holds records)"},
      {"/dev/zero",
       "cannot write the run record /dev/zero: it is a character device, not a "
       "regular file"},
      {dir.path(), "cannot write the run record " + dir.path() +
                       ": it is a folder, not a "
                       "regular file"},
      // Below a file, and in a folder that takes no files, whoever asks (root included).
      {"/proc/version/runs.jsonl",
       "cannot write the run record /proc/version/runs.jsonl: the folder /proc/version cannot "
       "take it (it is a file, not a folder); make the folder writable"},
      {"/proc/sys/runs.jsonl",
       "cannot write the run record /proc/sys/runs.jsonl: the folder /proc/sys cannot take it "
       "(Permission denied)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string refusal = CheckRecordPath(c.path);
    if (c.refusal.empty()) {
      EXPECT_EQ(refusal, "");
      continue;
    }
    EXPECT_THAT(refusal, testing::StartsWith(c.refusal));
    std::string error;
    EXPECT_FALSE(AppendRunRecord(c.path, Sample("r", "done"), error));
    EXPECT_THAT(error, HasSubstr("the run record " + c.path + ": "));
  }
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/a")) << "the check made a folder";
  // A folder that grants this user nothing, as the system's permission bits say.
  const std::string readOnly = dir.path() + "/read-only";
  std::filesystem::create_directory(readOnly);
  std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
  std::filesystem::permissions(readOnly, std::filesystem::perms(0555));
  ChildResult result = InChild(
      [&](std::string& error) {
        error = CheckRecordPath(readOnly + "/day/runs.jsonl");
        return error.empty();
      },
      true);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.text, "cannot write the run record " + readOnly +
                             "/day/runs.jsonl: the folder " + readOnly +
                             " cannot take it (Permission denied); make the folder writable for "
                             "this user, or record to a file in another folder");
}

// A disk that fills up in the middle of a line: the part that landed is taken back, so the file
// holds whole lines only and the next line is read as its own.
TEST(RunRecordFile, ALineCutShortByAFullDiskIsTakenBack) {
  test::TempDir dir;
  const std::string path = dir.path() + "/runs.jsonl";
  std::string error;
  ASSERT_TRUE(AppendRunRecord(path, Sample("a", "done"), error)) << error;
  const auto before = std::filesystem::file_size(path);
  ChildResult full = InChild(
      [&](std::string& childError) {
        // The file may grow by 100 bytes only: the write stops there, the next one fails.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {};
        limit.rlim_cur = limit.rlim_max = before + 100;
        setrlimit(RLIMIT_FSIZE, &limit);
        RunRecord big = Sample("b", "done");
        big.reason = std::string(4000, 'x');
        return AppendRunRecord(path, big, childError);
      },
      false);
  EXPECT_FALSE(full.ok);
  EXPECT_THAT(full.text, HasSubstr("cannot write the run record " + path + ": File too large"));
  EXPECT_EQ(std::filesystem::file_size(path), before);
  ASSERT_TRUE(AppendRunRecord(path, Sample("c", "done"), error)) << error;
  std::vector<RunRecord> runs = ReadRunRecords(path);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[1].id, "c");
}

TEST(RunRecorder, AStartedLineThatCannotBeWrittenIsAFailureWithItsWords) {
  test::TempDir dir;
  std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
  const std::string image = dir.Write("c.tvu", test::Bytes{'a', 'b', 'c'});
  const std::string readOnly = dir.path() + "/read-only";
  std::filesystem::create_directory(readOnly);
  std::filesystem::permissions(readOnly, std::filesystem::perms(0555));
  ChildResult result = InChild(
      [&](std::string& error) {
        RunRecorder run(readOnly + "/runs.jsonl", "/dev/ttyS0", image, "channel");
        const bool started = run.Started();
        error = run.Error();
        return started;
      },
      true);
  EXPECT_FALSE(result.ok);
  EXPECT_THAT(result.text, HasSubstr(readOnly + "/runs.jsonl: Permission denied"));
}

// The final line of a run that started waits for a lock held longer than a started line would;
// after a started line that could not be written, the end waits for nothing more.
TEST(RunRecorder, TheFinalLineOutwaitsALongLockAndAFailedStartWaitsOnce) {
  test::TempDir dir;
  const std::string path = dir.path() + "/runs.jsonl";
  const std::string image = dir.Write("c.tvu", test::Bytes{'a', 'b', 'c'});
  const RecordPatience patience{.startedLine = std::chrono::milliseconds(300),
                                .finalLine = std::chrono::seconds(20)};
  RunOutcome done;
  done.state = RunState::kDone;
  done.ending = RunEnding::kDone;

  RunRecorder run(path, "/dev/ttyS0", image, "channel", patience);
  ASSERT_TRUE(run.Started()) << run.Error();
  int holder = open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  std::thread release([holder] {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    close(holder);
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(run.Ended(done)) << run.Error();
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  release.join();
  std::vector<RunRecord> runs = ReadRunRecords(path);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].outcome, "done");

  holder = open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  RunRecorder locked(path, "/dev/ttyS0", image, "channel", patience);
  start = std::chrono::steady_clock::now();
  EXPECT_FALSE(locked.Started());
  const std::string error = locked.Error();
  EXPECT_THAT(error, HasSubstr("for all of the 0.3 s this program waited"));
  RunOutcome refused;
  refused.state = RunState::kFailed;
  refused.ending = RunEnding::kRecord;
  EXPECT_FALSE(locked.Ended(refused));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  EXPECT_EQ(locked.Error(), error);
  close(holder);
  EXPECT_EQ(ReadRunRecords(path).size(), 1u);
}

TEST(RunRecorder, AStartedRunAndARefusedAttempt) {
  test::TempDir dir;
  const std::string path = dir.path() + "/runs.jsonl";
  const std::string image = dir.Write("c.tvu", test::Bytes{'a', 'b', 'c'});

  RunRecorder run(path, "/dev/ttyS0", image, "channel");
  ASSERT_TRUE(run.Started()) << run.Error();
  RunOutcome done;
  done.state = RunState::kDone;
  done.ending = RunEnding::kDone;
  done.startCode = 0x1043;
  done.blocksSent = 5;
  done.blanks = 2;
  done.resends = 1;
  done.durationMs = 4321;
  done.finalCrc = 0x4dc4f90f;
  done.reason = "the box got the image";
  ASSERT_TRUE(run.Ended(done)) << run.Error();
  EXPECT_TRUE(run.Ended(done));  // once only

  RunRecorder refused(path, "/dev/ttyUSB9", image, "channel");
  RunOutcome portFailed;
  portFailed.state = RunState::kFailed;
  portFailed.ending = RunEnding::kPort;
  portFailed.exitCode = 2;
  portFailed.reason = "cannot open /dev/ttyUSB9: No such file or directory";
  ASSERT_TRUE(refused.Ended(portFailed)) << refused.Error();

  std::string text = test::ReadText(path);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << text;
  std::vector<RunRecord> runs = ReadRunRecords(path);
  ASSERT_EQ(runs.size(), 2u);
  const RunRecord& r = runs[0];
  EXPECT_EQ(r.outcome, "done");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.startCode, "0x1043");
  EXPECT_EQ(r.finalCrc, "0x4dc4f90f");
  EXPECT_EQ(r.blocks, 5);
  EXPECT_EQ(r.blanks, 2);
  EXPECT_EQ(r.resends, 1);
  EXPECT_EQ(r.durationMs, 4321);
  EXPECT_EQ(r.size, 3);
  EXPECT_EQ(r.sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(r.version, WICK_VERSION);
  EXPECT_EQ(r.stablePort, "/dev/ttyS0");  // no by-id link leads to it
  EXPECT_LE(r.started, r.ended);
  EXPECT_EQ(runs[1].outcome, "port failed");
  EXPECT_EQ(runs[1].exitCode, 2);
  EXPECT_EQ(runs[1].startCode, "");
  EXPECT_EQ(runs[1].finalCrc, "");
  EXPECT_EQ(runs[1].started, runs[1].ended.empty() ? "" : runs[1].started);
  EXPECT_FALSE(runs[1].ended.empty());
  // Nothing of the image went out: its size is recorded, the file is not read for a digest.
  EXPECT_EQ(runs[1].size, 3);
  EXPECT_EQ(runs[1].sha256, "");
}

// The caller that read the image gives its size and digest: the recorder records those and does
// not read the file, which may have changed since or be gone.
TEST(RunRecorder, TheImageAsTheCallerReadItIsRecorded) {
  test::TempDir dir;
  const std::string path = dir.path() + "/runs.jsonl";
  const std::string given(64, 'e');
  RunRecorder started(path, "/dev/ttyS0", dir.path() + "/gone.tav", "firmware");
  ASSERT_TRUE(started.Started(5000, given)) << started.Error();
  RunRecorder refused(path, "/dev/ttyS1", dir.Write("c.tvu", test::Bytes{'a'}), "channel");
  refused.SetImage(1, given);
  RunOutcome port;
  port.ending = RunEnding::kPort;
  ASSERT_TRUE(refused.Ended(port)) << refused.Error();
  std::vector<RunRecord> runs = ReadRunRecords(path);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].size, 5000);
  EXPECT_EQ(runs[0].sha256, given);
  EXPECT_EQ(runs[0].outcome, kRecordNotEnded);
  EXPECT_EQ(runs[1].size, 1);
  EXPECT_EQ(runs[1].sha256, given);
}

}  // namespace
}  // namespace wick
