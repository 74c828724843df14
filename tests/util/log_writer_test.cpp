/*
 * Tests the log writer: how a local time becomes the line stamp, how the mode argument picks the
 * file name, and how lines are appended and echoed to stdout and the debug output. They also cover
 * what happens when the folder, a lock on the file or the path length gets in the way. Each test
 * gets a fresh temporary folder from SetUp and captures the debug output. Most tests pin the clock
 * to kMarch5 through WriteLogAt, so the expected line and the daily file name are exact. The last
 * test covers CheckLogFolder, which says in words why a folder cannot take log files.
 */
#include "util/log_writer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/debug_capture.h"

namespace wick {
namespace {

namespace fs = std::filesystem;

// The fixed clock used by most tests; 42 milliseconds shows that the stamp pads milliseconds to
// three digits as "042".
constexpr LocalTime kMarch5 = {.wYear = 2021,
                               .wMonth = 3,
                               .wDayOfWeek = 5,
                               .wDay = 5,
                               .wHour = 14,
                               .wMinute = 5,
                               .wSecond = 9,
                               .wMilliseconds = 42};
// The stamp is 26 characters; with the "\r\n" line end it makes the 28 characters counted in
// LongTextIsCutToTheLineBound.
constexpr const char* kMarch5Stamp = "[2021-03-05 14:05:09:042] ";

// Each test works in its own temporary folder, removed afterwards, with the debug output captured.
class LogWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable buffer; that is why
    // a non-const string's data() is passed.
    std::string templ = (fs::temp_directory_path() / "wicklog.XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
  }
  void TearDown() override {
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  static std::string ReadFile(const fs::path& path) {
    // Binary mode keeps the "\r\n" line ends exactly as written, so whole-file comparisons hold.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  // A set makes comparisons independent of the order the directory lists its entries.
  static std::set<std::string> FileNames(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  fs::path dir_;
  test::DebugCapture debug_;
};

// Year 999 shows four-digit zero padding, and the day-of-week field differs between cases without
// ever appearing in the stamp.
TEST_F(LogWriterTest, StampFormat) {
  const struct {
    LocalTime t;
    const char* stamp;
  } cases[] = {
      {kMarch5, "2021-03-05 14:05:09:042"},
      {{999, 12, 0, 31, 23, 59, 59, 999}, "0999-12-31 23:59:59:999"},
      {{2000, 1, 6, 1, 0, 0, 0, 0}, "2000-01-01 00:00:00:000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatLogTime(c.t), c.stamp);
  }
}

// Modes outside 0 to 3 return "-1" with no output, yet the folder exists afterwards, so the writer
// makes the folder before it looks at the mode.
TEST_F(LogWriterTest, UnknownModeReturnsMinusOneButTheFolderIsStillMade) {
  const fs::path folder = dir_ / "logs";
  testing::internal::CaptureStdout();
  EXPECT_EQ(WriteLogAt(kMarch5, folder.c_str(), "Tool", "hello", 4, 0), "-1");
  EXPECT_EQ(WriteLog(folder.c_str(), "Tool", "hello", 0xFFFFFFFFu, 0), "-1");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(FileNames(folder).empty());
  EXPECT_EQ(debug_.Text(), "");
}

// The file already holds a line, so this shows the writer appends rather than truncating. With a
// last argument of 0, each line goes to stdout as well as to the debug output.
TEST_F(LogWriterTest, LinesAreAppendedInOrderToAnExistingFile) {
  const fs::path file = dir_ / "Tool.log";
  std::ofstream(file, std::ios::binary) << "earlier\r\n";
  const std::string first = std::string(kMarch5Stamp) + "Download start\r\n";
  const std::string second = std::string(kMarch5Stamp) + "Download end\r\n";

  testing::internal::CaptureStdout();
  EXPECT_EQ(WriteLogAt(kMarch5, dir_.c_str(), "Tool", "Download start", 1, 0), first);
  EXPECT_EQ(WriteLogAt(kMarch5, dir_.c_str(), "Tool", "Download end", 1, 0), second);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), first + second);
  EXPECT_EQ(ReadFile(file), "earlier\r\n" + first + second);
  EXPECT_EQ(debug_.Text(), first + second);
}

TEST_F(LogWriterTest, EmptyOrNullTextGivesABareStamp) {
  const std::string bare = std::string(kMarch5Stamp) + "\r\n";
  // A null text is handled like an empty one; both give the stamp followed directly by the line
  // end.
  EXPECT_EQ(WriteLogAt(kMarch5, dir_.c_str(), "Tool", "", 1, 1), bare);
  EXPECT_EQ(WriteLogAt(kMarch5, dir_.c_str(), "Tool", nullptr, 1, 1), bare);
  EXPECT_EQ(ReadFile(dir_ / "Tool.log"), bare + bare);
}

// A last argument of 7 silences stdout here, as 1 does elsewhere, while the debug output and the
// file still get the line.
TEST_F(LogWriterTest, QuietKeepsStdoutSilentButNotTheDebugOutput) {
  const std::string line = std::string(kMarch5Stamp) + "quiet\r\n";
  testing::internal::CaptureStdout();
  EXPECT_EQ(WriteLogAt(kMarch5, dir_.c_str(), "Tool", "quiet", 1, 7), line);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(debug_.Text(), line);
  EXPECT_EQ(ReadFile(dir_ / "Tool.log"), line);
}

// Mode 0 gives "[name]YYYYMMDD.log", 1 gives "name.log", 2 gives "YYYYMMDD.log", and 3 uses the
// name as given.
TEST_F(LogWriterTest, ModePicksTheFileName) {
  const struct {
    uint32_t mode;
    const char* name;
    const char* file;
  } cases[] = {
      {0, "Tool", "[Tool]20210305.log"},
      {1, "Tool", "Tool.log"},
      {1, nullptr, ".log"},
      {2, "Tool", "20210305.log"},
      {2, "no/such/folder", "20210305.log"},  // the name is not used at all
      {3, "Tool.txt", "Tool.txt"},
  };
  int caseNumber = 0;
  for (const auto& c : cases) {
    // Each case writes into a folder that does not exist yet, so the writer creates it, and
    // FileNames sees only that case's file.
    const fs::path folder = dir_ / std::to_string(caseNumber++);
    const std::string line = std::string(kMarch5Stamp) + "x\r\n";
    EXPECT_EQ(WriteLogAt(kMarch5, folder.c_str(), c.name, "x", c.mode, 1), line);
    EXPECT_EQ(FileNames(folder), std::set<std::string>{c.file}) << c.mode << " " << c.file;
    EXPECT_EQ(ReadFile(folder / c.file), line) << c.file;
  }
}

// WriteLog reads the real clock. Mode 2 names the file by the day, so the test reads the clock on
// both sides of the call.
TEST_F(LogWriterTest, RealClockNamesTheDailyFileAndStampsTheLine) {
  const LocalTime before = GetLocalTime();
  const std::string line = WriteLog(dir_.c_str(), "Tool", "now", 2, 1);
  const LocalTime after = GetLocalTime();
  EXPECT_TRUE(std::regex_match(
      line, std::regex(R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}:\d{3}\] now\r\n)")))
      << line;
  auto dayFile = [](const LocalTime& t) {
    char name[32];
    std::snprintf(name, sizeof name, "%04d%02d%02d.log", t.wYear, t.wMonth, t.wDay);
    return std::string(name);
  };
  // Around midnight the call may land on either day.
  const std::set<std::string> names = FileNames(dir_);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(*names.begin() == dayFile(before) || *names.begin() == dayFile(after))
      << *names.begin();
  EXPECT_EQ(ReadFile(dir_ / *names.begin()), line);
  // These checks on GetLocalTime confirm it returns a month in 1 to 12 and milliseconds below
  // 1000.
  EXPECT_GE(before.wMonth, 1);
  EXPECT_LE(before.wMonth, 12);
  EXPECT_LE(before.wMilliseconds, 999);
}

TEST_F(LogWriterTest, FileHeldByAnotherWriterIsLeftAlone) {
  const fs::path file = dir_ / "Tool.log";
  std::ofstream(file, std::ios::binary) << "held\r\n";
  const int holder = open(file.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  // flock locks belong to the open file description, so the writer's own open of the file meets
  // this exclusive lock. The test does not hang, so the writer gives up rather than waiting.
  ASSERT_EQ(flock(holder, LOCK_EX), 0);

  const std::string line = std::string(kMarch5Stamp) + "blocked\r\n";
  testing::internal::CaptureStdout();
  // The line is still returned, but nothing is echoed anywhere: output follows only a write that
  // took place.
  EXPECT_EQ(WriteLogAt(kMarch5, dir_.c_str(), "Tool", "blocked", 1, 0), line);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(debug_.Text(), "");
  EXPECT_EQ(ReadFile(file), "held\r\n");

  // Once the holder lets go the same call goes through.
  flock(holder, LOCK_UN);
  close(holder);
  EXPECT_EQ(WriteLogAt(kMarch5, dir_.c_str(), "Tool", "blocked", 1, 1), line);
  EXPECT_EQ(ReadFile(file), "held\r\n" + line);
}

TEST_F(LogWriterTest, FolderThatCannotBeMadeWritesNothing) {
  // Only the last level is created, so a folder two levels down stays missing.
  const fs::path folder = dir_ / "missing" / "logs";
  const std::string line = std::string(kMarch5Stamp) + "lost\r\n";
  testing::internal::CaptureStdout();
  // The line is returned even though no folder could be made for it.
  EXPECT_EQ(WriteLogAt(kMarch5, folder.c_str(), "Tool", "lost", 1, 0), line);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(debug_.Text(), "");
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

// The full line is at most 5199 characters. With 5171 characters of text the line just fits; 5172
// or 6000 are cut to 5171, keeping the stamp and the line end; 5170 gives 5198 and is left whole.
TEST_F(LogWriterTest, LongTextIsCutToTheLineBound) {
  const std::string stamp = kMarch5Stamp;
  // The stamp and the line end take 28 characters of the 5199.
  const struct {
    size_t textLength;
    size_t lineLength;
  } cases[] = {{5171, 5199}, {5172, 5199}, {6000, 5199}, {5170, 5198}};
  for (const auto& c : cases) {
    const std::string text(c.textLength, 'x');
    const fs::path folder = dir_ / std::to_string(c.textLength);
    const std::string line = WriteLogAt(kMarch5, folder.c_str(), "Tool", text.c_str(), 1, 1);
    EXPECT_EQ(line.size(), c.lineLength) << c.textLength;
    EXPECT_EQ(line, stamp + std::string(c.lineLength - 28, 'x') + "\r\n") << c.textLength;
    EXPECT_EQ(ReadFile(folder / "Tool.log"), line) << c.textLength;
  }
}

TEST_F(LogWriterTest, OverlongPathIsRefusedNotCut) {
  // Two long folder levels bring the path near the bound; the file name sets its exact length.
  const fs::path folder = dir_ / std::string(200, 'a') / std::string(200, 'b');
  // The writer only makes the last level of a folder, so the two long levels are made here.
  fs::create_directories(folder);
  // The one extra character is the separator before the file name, so with the name, fits makes a
  // 519-character path and tooLong a 520-character one.
  const size_t fixed = folder.string().size() + 1;
  // Ensures there is room for a file name of at least one character under the 519 bound.
  ASSERT_LT(fixed, 519u);
  const std::string fits(519 - fixed, 'f');
  const std::string tooLong(520 - fixed, 'g');
  const std::string line = std::string(kMarch5Stamp) + "path\r\n";

  // A 519-character path is written and echoed to the debug output.
  EXPECT_EQ(WriteLogAt(kMarch5, folder.c_str(), fits.c_str(), "path", 3, 1), line);
  EXPECT_EQ(ReadFile(folder / fits), line);
  EXPECT_EQ(debug_.Text(), line);

  testing::internal::CaptureStdout();
  // At 520 characters no file is made, not even under a shortened name, and nothing is echoed, but
  // the line is still returned.
  EXPECT_EQ(WriteLogAt(kMarch5, folder.c_str(), tooLong.c_str(), "path", 3, 0), line);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(debug_.Text(), line);  // nothing more than the first call's line
  EXPECT_EQ(FileNames(folder), std::set<std::string>{fits});
}

// The check a run makes before it starts: a missing folder is made, its parents too; what cannot
// take log files is refused in words. /proc and /proc/sys take no files even from root.
TEST_F(LogWriterTest, ALogFolderIsMadeOrRefusedInWords) {
  const fs::path fifo = dir_ / "fifo";
  // A FIFO is something other than a folder or a regular file, so the check must name its kind.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const fs::path file = dir_ / "file";
  std::ofstream(file) << "x";
  // The advice follows most refusals; the exact text of the file case ends before it, and the FIFO
  // case adds a note after it.
  const std::string advice = "; name a folder this user may write";
  const struct {
    std::string folder;
    std::string refusal;  // empty: taken
  } cases[] = {
      {dir_.string(), ""},
      {(dir_ / "logs").string(), ""},
      {(dir_ / "a" / "b" / "logs").string(), ""},
      {fifo.string(), "cannot write log files to " + fifo.string() +
                          ": it is a FIFO, not a folder" + advice +
                          " (one that is missing is made)"},
      {file.string(),
       "cannot write log files to " + file.string() + ": it is a file, not a folder"},
      {(file / "logs").string(), "cannot write log files to " + (file / "logs").string() +
                                     ": the folder cannot be made (Not a directory)" + advice},
      {"/proc/sys", "cannot write log files to /proc/sys: Permission denied" + advice},
      {"/proc",
       "cannot write log files to /proc: no file can be made there: No such file or "
       "directory" +
           advice},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    const std::string refusal = CheckLogFolder(c.folder);
    if (c.refusal.empty()) {
      EXPECT_EQ(refusal, "");
      EXPECT_TRUE(fs::is_directory(c.folder));
    } else {
      // StartsWith lets a refusal carry further words after the part being checked.
      EXPECT_THAT(refusal, testing::StartsWith(c.refusal));
    }
  }
  // The check must leave the FIFO in place rather than replace it with a folder.
  EXPECT_TRUE(fs::is_fifo(fifo));
  // The check tries to make a file to see whether one can be made, and it must remove that file
  // again.
  EXPECT_EQ(FileNames(dir_ / "logs"), std::set<std::string>{}) << "the check left a file behind";
}

}  // namespace
}  // namespace wick
