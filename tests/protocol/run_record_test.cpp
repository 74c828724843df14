// The record of each run: its lines as other programs read them, whole under concurrent writers,
// and the reader's view of runs that did not end and of a torn last line.
#include "protocol/run_record.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "protocol/upgrade_run.h"
#include "tests/support/engine_fixture.h"
#include "util/json_line.h"
#include "wick_version.h"

namespace wick {
namespace {

using ::testing::HasSubstr;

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
    EXPECT_EQ(JsonString(c.text), c.json);
    RunRecord r = Sample("r1", "line lost");
    r.reason = c.text;
    r.image = c.text;
    std::string line = RunRecordLine(r);
    ASSERT_EQ(line.back(), '\n');
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line, whatever the strings hold";
    auto back = ParseRunRecord(line.substr(0, line.size() - 1));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->reason, c.text);
    EXPECT_EQ(back->image, c.text);
  }
  // What other writers may send: \u escapes, a surrogate pair, an escaped slash.
  auto parsed = ParseJsonObject(R"({"a":"\u00fc\ud83d\ude42\/","n":-12,"z":null,"t":true})");
  ASSERT_TRUE(parsed);
  EXPECT_EQ((*parsed)["a"].text, "ü🙂/");
  EXPECT_EQ((*parsed)["n"].number, -12);
  EXPECT_EQ((*parsed)["z"].kind, JsonValue::kNull);
  EXPECT_EQ((*parsed)["t"].number, 1);
  for (const char* bad : {"", "{", R"({"a":"x)", R"({"a":1,})", R"({"a":"\ud83d"})",
                          "{\"a\":\"raw\nnewline\"}", R"({"a":1} trailing)"}) {
    EXPECT_FALSE(ParseJsonObject(bad)) << bad;
  }
}

TEST(RunRecordLine, NullsForWhatIsNotKnownAndEveryField) {
  RunRecord r = Sample("r1", kRecordRunning);
  r.size = -1;
  r.sha256.clear();
  std::string line = RunRecordLine(r);
  for (const char* field :
       {"\"ended\":null", "\"size\":null", "\"sha256\":null", "\"start_code\":null",
        "\"final_crc\":null", "\"outcome\":\"running\"", "\"run\":\"r1\"",
        "\"started\":\"2024-05-01T09:30:12.345Z\"", "\"blocks\":0", "\"blanks\":0", "\"resends\":0",
        "\"duration_ms\":0", "\"exit_code\":0", "\"reason\":\"\"", "\"version\":\"1.2.0\"",
        "\"kind\":\"channel\"", "\"stable_port\":\"/dev/serial/by-id/usb-FTDI_A10K-if00-port0\""}) {
    EXPECT_THAT(line, HasSubstr(field));
  }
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

TEST(RunRecordFile, LinesOfWritersAtOnceStayWhole) {
  test::TempDir dir;
  const std::string path = dir.path() + "/runs.jsonl";
  constexpr int kWriters = 4;
  constexpr int kLines = 150;
  {
    std::vector<std::jthread> writers;
    for (int w = 0; w < kWriters; ++w) {
      writers.emplace_back([&, w] {
        RunRecord r = Sample("w" + std::to_string(w), "done");
        r.reason = std::string(2000, static_cast<char>('a' + w));  // long lines, several pages
        for (int i = 0; i < kLines; ++i) {
          r.id = "w" + std::to_string(w) + "-" + std::to_string(i);
          std::string error;
          EXPECT_TRUE(AppendRunRecord(path, r, error)) << error;
        }
      });
    }
  }
  std::istringstream lines(test::ReadText(path));
  int whole = 0;
  for (std::string line; std::getline(lines, line);) {
    // A writer that looked at the file's end while another's line was half copied in ends that
    // "torn" line for it: an empty line, which readers skip.
    if (line.empty()) {
      continue;
    }
    auto r = ParseRunRecord(line);
    ASSERT_TRUE(r) << line.substr(0, 80);
    EXPECT_EQ(r->reason, std::string(2000, r->reason[0]));
    ++whole;
  }
  EXPECT_EQ(whole, kWriters * kLines);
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
}

}  // namespace
}  // namespace wick
