// The record of every run: one JSON object per line, appended to a file, so that a production line
// knows which box got which image, when, and how each run ended.
//
// A run leaves two lines: a "started" line (outcome "running") just before the box is told to
// start, and its final line when the run ends, both carrying the run's id. A run whose started
// line cannot be written must not start: Started() says so, with the file, the reason and what to
// do. A run refused before anything was sent (a port that did not open, an image refused) leaves
// its final line alone.
//
// Every line is strict JSON (RFC 8259) in UTF-8, written and read with nlohmann-json: in text that
// is not valid UTF-8 (an image path made of other bytes, say) each invalid sequence is replaced by
// U+FFFD, so a line stays JSON whatever the names it carries, and such a path is recorded as a
// readable likeness of itself. A line of an older writer that is not strict JSON is skipped.
//
// Each line goes out whole, in one write() on a descriptor opened with O_APPEND, then fdatasync,
// all under an exclusive flock() on the file: lines of processes that write the same file at once
// never mix, and a line once written survives a crash. Under the same lock a writer first ends a
// last line that a power cut left torn (another writer's line is never half there while the lock
// is held), and takes back what landed of a line that a full disk cut short. A program killed
// mid-run leaves only the started line; a reader then reports that run as one that did not end.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wick {

struct RunOutcome;

// The outcome of a started line, and what a reader reports for a run that has no final line.
inline constexpr const char* kRecordRunning = "running";
inline constexpr const char* kRecordNotEnded = "did not end (the program was stopped)";

struct RunRecord {
  std::string id;          // pairs a run's started line with its final line
  std::string started;     // ISO 8601 UTC with milliseconds: 2024-05-01T09:30:12.345Z
  std::string ended;       // empty on a started line (null)
  std::string port;        // as the operator named it
  std::string stablePort;  // the /dev/serial/by-id/ link to its device, else the port
  std::string image;       // full path
  int64_t size = -1;       // bytes of the image; -1 (null) when it could not be read
  std::string sha256;      // of the image; empty (null) when it could not be read
  std::string kind;        // firmware, bootloader, module, channel
  std::string startCode;   // "0x1005", the code the box asked for; empty (null) when none came
  int blocks = 0;          // blocks sent, blank ones included
  int blanks = 0;
  int resends = 0;
  int64_t durationMs = 0;
  std::string outcome;  // EndingName(), kRecordRunning, or (read back) kRecordNotEnded
  int exitCode = 0;
  std::string reason;
  std::string finalCrc;  // "0x%08x" the box was told at the end; empty (null) when none went out
  std::string version;   // of the program that wrote the line

  bool Ended() const { return outcome != kRecordRunning && outcome != kRecordNotEnded; }
};

// "2024-05-01T09:30:12.345Z"
std::string IsoUtc(std::chrono::system_clock::time_point when);

// One line, the newline included.
std::string RunRecordLine(const RunRecord& record);
// A line back; nothing for a line that is not a whole record.
std::optional<RunRecord> ParseRunRecord(std::string_view line);

// How long a writer waits for another one that holds the file locked: before a run starts (the
// run is refused when its started line cannot go in, and nothing is lost), and at a run's end,
// where the final line is the only word of how the run went and is worth a longer wait.
inline constexpr std::chrono::milliseconds kRecordLockLimit{10000};
inline constexpr std::chrono::milliseconds kRecordFinalLockLimit{300000};

// Why `path` cannot take a run's record, in words (the file, the reason, what to do); empty when
// it can: an existing regular file this process may write, or a new file whose nearest existing
// folder this process may write in (the record makes the folders still missing). A FIFO, a device
// or a folder is refused: what goes there is gone, or blocks, or is not a file of lines. The CLI,
// the window and the station check a record's path with it before a run starts.
std::string CheckRecordPath(const std::string& path);

// Appends one line whole (see above); makes the file's folders first. False with the reason in
// words: the file (or the folder that could not be made), the system's reason and what to do. A
// path that is no regular file is refused (see CheckRecordPath). While another process holds the
// file locked it tries again until lockLimit has passed or `cancelled` says to stop, and then says
// how long it waited.
bool AppendRunRecord(const std::string& path, const RunRecord& record, std::string& error,
                     std::chrono::milliseconds lockLimit = kRecordLockLimit,
                     const std::function<bool()>& cancelled = {});

// Every run in the file, one record each in the order the runs started: a run's final line in
// place of its started line; a started line without a final one as kRecordNotEnded. Lines that
// are not whole records (a last line torn by a power cut) are skipped. Empty for a missing file.
std::vector<RunRecord> ReadRunRecords(const std::string& path);

// The station's file of the day:
// $XDG_DATA_HOME/wickflash/runs-YYYY-MM-DD.jsonl (default ~/.local/share), by the local date.
std::string DailyRunRecordPath(
    std::chrono::system_clock::time_point when = std::chrono::system_clock::now());

// How long a recorder's lines wait for another process's lock on the file, and what ends the wait
// early (see RunRecorder); no `cancelled`: a stop signal.
struct RecordPatience {
  std::chrono::milliseconds startedLine = kRecordLockLimit;
  std::chrono::milliseconds finalLine = kRecordFinalLockLimit;
  std::function<bool()> cancelled = {};
};

// The record of one attempt as it goes: the started line just before the start request, the final
// line when the run ends. One recorder per attempt, used on the thread that drives the run. An
// empty path records nothing.
//
// A line waits for another process's lock on the file: a started line kRecordLockLimit, the final
// line of a run that started kRecordFinalLockLimit (of an attempt that never started, as long as a
// started line). A stop signal (Ctrl-C, SIGTERM, SIGHUP) ends the wait: the program is asked to
// end, and the line is not written.
class RunRecorder {
 public:
  RunRecorder(std::string path, std::string port, std::string image, std::string kind,
              RecordPatience patience = {});

  // The image's size and SHA-256 as the caller read them (the bytes that go to the box), so the
  // recorder does not read the file itself. An empty sha256 is recorded as null.
  void SetImage(int64_t size, std::string sha256);

  // The started line: the image's size and digest, the port's stable name, the time. Without
  // SetImage() the recorder takes the size and digest from the file. False, with Error(), when
  // the line could not be written: the run must not start.
  bool Started();
  // SetImage(size, sha256), then Started().
  bool Started(int64_t size, std::string sha256);
  // The final line (for an attempt that never started, the only one); once: a second call writes
  // nothing. An attempt that never started records the image's size but not its digest (nothing
  // of it was sent, and a refused image may be large), unless SetImage() gave it. After a started
  // line that could not be written there is no final line either: false, with that line's Error().
  bool Ended(const RunOutcome& outcome);

  const RunRecord& Record() const { return record_; }
  const std::string& Path() const { return path_; }
  // Why the last line could not be written.
  const std::string& Error() const { return error_; }

 private:
  // The time, the port's stable name and, unless given, the image's size (and, for a run that
  // starts, its digest).
  void Begin(bool starting);

  bool Append(std::chrono::milliseconds lockLimit);

  std::string path_;
  RecordPatience patience_;
  RunRecord record_;
  bool begun_ = false;
  bool startedLine_ = false;  // the started line went in
  bool startFailed_ = false;
  bool imageGiven_ = false;
  bool ended_ = false;
  std::string error_;
};

}  // namespace wick
