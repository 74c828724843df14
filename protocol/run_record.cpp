#include "protocol/run_record.h"
#include "platform/system_reason.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <system_error>
#include <thread>

#include "platform/file_checks.h"
#include "platform/signals.h"
#include "platform/stable_port.h"
#include "protocol/upgrade_run.h"
#include "util/format.h"
#include "util/sha256.h"
#include "util/write_whole.h"
#include "wick_version.h"

namespace wick {

namespace {

// The record's fields in a fixed order, so that lines read the same from run to run.
using Json = nlohmann::ordered_json;

Json NullOr(const std::string& text) {
  return text.empty() ? Json(nullptr) : Json(text);
}

// What the operator can do about a record that cannot be written, by the system's reason.
std::string WhatToDo(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
      return "make the folder writable for this user, or record to a file in another folder";
    case ENOSPC:
    case EDQUOT:
      return "free space on its disk, or record to a file on another disk";
    default:
      return "check the file and its folder, or record to another file";
  }
}

std::string CannotWrite(const std::string& path, int error) {
  return "cannot write the run record " + path + ": " + platform::SystemReason(error) + "; " +
         WhatToDo(error);
}

std::string NotARecordFile(const std::string& path, mode_t mode) {
  return "cannot write the run record " + path + ": it is " + platform::FileTypeName(mode) +
         ", not a regular file; record to a file (a new one, or one that holds records)";
}

// A run's id: random, so that runs of several processes on several days never share one.
std::string NewRunId() {
  // Made once per thread: making one asks the processor what it offers, which costs more than a
  // run's id is worth where runs come by the thousand (the session fuzzer).
  thread_local std::random_device random;
  char text[24];
  std::snprintf(text, sizeof text, "%08x%08x", random(), random());
  return text;
}

}  // namespace

std::string IsoUtc(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(when.time_since_epoch()).count();
  const time_t seconds = static_cast<time_t>(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
  struct tm utc {};
  gmtime_r(&seconds, &utc);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>((ms % 1000 + 1000) % 1000));
  return text;
}

std::string RunRecordLine(const RunRecord& r) {
  Json line = {
      {"run", r.id},
      {"started", NullOr(r.started)},
      {"ended", NullOr(r.ended)},
      {"port", r.port},
      {"stable_port", r.stablePort},
      {"image", r.image},
      {"size", r.size < 0 ? Json(nullptr) : Json(r.size)},
      {"sha256", NullOr(r.sha256)},
      {"kind", r.kind},
      {"replies", NullOr(r.replies)},
      {"start_code", NullOr(r.startCode)},
      {"blocks", r.blocks},
      {"blanks", r.blanks},
      {"resends", r.resends},
      {"duration_ms", r.durationMs},
      {"outcome", r.outcome},
      {"exit_code", r.exitCode},
      {"reason", r.reason},
      {"final_crc", NullOr(r.finalCrc)},
      {"version", r.version},
  };
  // Compact, UTF-8 kept as it is, each sequence that is not valid UTF-8 replaced by U+FFFD.
  return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::optional<RunRecord> ParseRunRecord(std::string_view line) {
  // Strict: a line that is not one whole JSON text (torn, or followed by anything) is nothing.
  const nlohmann::json m = nlohmann::json::parse(line, nullptr, false);
  if (m.is_discarded() || !m.is_object() || !m.contains("run") || !m.contains("outcome")) {
    return std::nullopt;
  }
  auto text = [&m](const char* key) {
    auto at = m.find(key);
    return at != m.end() && at->is_string() ? at->get<std::string>() : std::string();
  };
  auto number = [&m](const char* key, int64_t absent) {
    auto at = m.find(key);
    return at != m.end() && at->is_number_integer() ? at->get<int64_t>() : absent;
  };
  RunRecord r;
  r.id = text("run");
  r.started = text("started");
  r.ended = text("ended");
  r.port = text("port");
  r.stablePort = text("stable_port");
  r.image = text("image");
  r.size = number("size", -1);
  r.sha256 = text("sha256");
  r.kind = text("kind");
  r.replies = text("replies");
  r.startCode = text("start_code");
  r.blocks = static_cast<int>(number("blocks", 0));
  r.blanks = static_cast<int>(number("blanks", 0));
  r.resends = static_cast<int>(number("resends", 0));
  r.durationMs = number("duration_ms", 0);
  r.outcome = text("outcome");
  r.exitCode = static_cast<int>(number("exit_code", 0));
  r.reason = text("reason");
  r.finalCrc = text("final_crc");
  r.version = text("version");
  return r;
}

std::string CheckRecordPath(const std::string& path) {
  if (path.empty()) {
    return "no file named for the run record";
  }
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      return NotARecordFile(path, st.st_mode);
    }
    // Opened for appending only, so nothing of it changes.
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      return CannotWrite(path, errno);
    }
    close(fd);
    return {};
  }
  if (errno != ENOENT && errno != ENOTDIR) {
    return CannotWrite(path, errno);
  }
  // A new file: the nearest folder there is takes it, and the folders missing below it.
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  while (!folder.empty() && folder != folder.parent_path() && stat(folder.c_str(), &st) != 0 &&
         (errno == ENOENT || errno == ENOTDIR)) {
    folder = folder.parent_path();
  }
  const std::string where = folder.empty() ? std::string(".") : folder.string();
  const std::string why = platform::FolderNotWritable(where);
  if (why.empty()) {
    return {};
  }
  return "cannot write the run record " + path + ": the folder " + where + " cannot take it (" +
         why + "); make the folder writable for this user, or record to a file in another folder";
}

bool AppendRunRecord(const std::string& path, const RunRecord& record, std::string& error,
                     std::chrono::milliseconds lockLimit, const std::function<bool()>& cancelled) {
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
      error = "cannot make the folder " + folder.string() + " for the run record " + path + ": " +
              ec.message() + "; " + WhatToDo(ec.value());
      return false;
    }
  }
  // Read as well as written: the last byte is looked at below. Not blocking and never a
  // controlling terminal, whatever the path turns out to be.
  const int fd =
      open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = CannotWrite(path, errno);
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = S_ISREG(st.st_mode) ? CannotWrite(path, errno) : NotARecordFile(path, st.st_mode);
    close(fd);
    return false;
  }
  // Every writer holds the lock from its look at the file's end to its line's last byte, so the
  // look never sees another writer's line half copied in; close() releases it. A writer that
  // holds it far longer than a line takes (stopped, or on a disk that hangs) holds this line up
  // until the limit, or until this program is asked to stop.
  const auto start = std::chrono::steady_clock::now();
  auto pause = std::chrono::milliseconds(1);
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) {
      error = CannotWrite(path, errno);
      close(fd);
      return false;
    }
    const auto waited = std::chrono::steady_clock::now() - start;
    const bool stop = cancelled && cancelled();
    if (stop || waited >= lockLimit) {
      char held[48];
      std::snprintf(held, sizeof held, "%.1f s", std::chrono::duration<double>(waited).count());
      error = "cannot write the run record " + path + ": another process held it locked " +
              (stop ? "until this program was asked to stop, after " : "for all of the ") + held +
              (stop ? "" : " this program waited") + "; `fuser -v " + path +
              "` shows which, or record to another file";
      close(fd);
      return false;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
  std::string line = RunRecordLine(record);
  // A last line torn by a power cut is ended first, so that this one stays a line of its own. The
  // size is read again: other writers may have added lines while this one waited.
  if (fstat(fd, &st) != 0) {
    error = CannotWrite(path, errno);
    close(fd);
    return false;
  }
  char last = '\n';
  if (st.st_size > 0 && pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') {
    line.insert(line.begin(), '\n');
  }
  // One write, so that a line is never interleaved with the line of a writer that does not lock
  // or cut by a kill; the rest of a short write (a disk that fills up) goes after it.
  int failure = WriteWhole(fd, line.data(), line.size());
  if (failure == 0 && fdatasync(fd) != 0) {
    failure = errno;
  }
  if (failure != 0) {
    // What landed of a line that did not land whole is taken back, still under the lock: the next
    // line starts where this one would have.
    (void)!ftruncate(fd, st.st_size);
    error = CannotWrite(path, failure);
  }
  close(fd);
  return failure == 0;
}

std::vector<RunRecord> ReadRunRecords(const std::string& path) {
  std::vector<RunRecord> runs;
  std::map<std::string, size_t> byId;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    // The last line without its newline was torn: it is not taken even if it happens to parse.
    if (in.eof()) {
      break;
    }
    std::optional<RunRecord> record = ParseRunRecord(line);
    if (!record) {
      continue;
    }
    auto [at, fresh] = byId.emplace(record->id, runs.size());
    if (fresh) {
      runs.push_back(std::move(*record));
    } else if (record->outcome != kRecordRunning) {
      runs[at->second] = std::move(*record);
    }
  }
  for (RunRecord& r : runs) {
    if (r.outcome == kRecordRunning) {
      r.outcome = kRecordNotEnded;
    }
  }
  return runs;
}

std::string DailyRunRecordPath(std::chrono::system_clock::time_point when) {
  std::string base;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home != nullptr ? home : "") + "/.local/share";
  }
  const time_t t = std::chrono::system_clock::to_time_t(when);
  struct tm local {};
  localtime_r(&t, &local);
  char name[40];
  std::snprintf(name, sizeof name, "runs-%04d-%02d-%02d.jsonl", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday);
  return base + "/wickflash/" + name;
}

RunRecorder::RunRecorder(std::string path, std::string port, std::string image, std::string kind,
                         RecordPatience patience)
    : path_(std::move(path)), patience_(std::move(patience)) {
  if (!patience_.cancelled) {
    patience_.cancelled = [] { return platform::StopSignals::Caught() != 0; };
  }
  record_.id = NewRunId();
  record_.port = std::move(port);
  record_.image = std::move(image);
  record_.kind = std::move(kind);
  record_.replies = kRecordStepped;
  record_.version = WICK_VERSION;
}

void RunRecorder::SetQuickReplies(bool quick) {
  record_.replies = quick ? kRecordQuick : kRecordStepped;
}

void RunRecorder::SetImage(int64_t size, std::string sha256) {
  imageGiven_ = true;
  record_.size = size;
  record_.sha256 = std::move(sha256);
}

void RunRecorder::Begin(bool starting) {
  begun_ = true;
  record_.started = IsoUtc(std::chrono::system_clock::now());
  record_.stablePort = platform::StablePortName(record_.port);
  if (imageGiven_) {
    return;
  }
  // Size and type first: a FIFO or a device is neither read nor hashed.
  struct stat st {};
  if (stat(record_.image.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return;
  }
  std::string error;
  if (!starting || Sha256OfFile(record_.image, record_.sha256, error)) {
    record_.size = st.st_size;
  }
}

bool RunRecorder::Started() {
  Begin(true);
  record_.outcome = kRecordRunning;
  startedLine_ = Append(patience_.startedLine);
  startFailed_ = !startedLine_;
  return startedLine_;
}

bool RunRecorder::Started(int64_t size, std::string sha256) {
  SetImage(size, std::move(sha256));
  return Started();
}

bool RunRecorder::Ended(const RunOutcome& o) {
  if (ended_) {
    return true;
  }
  ended_ = true;
  if (startFailed_) {
    return false;
  }
  if (!begun_) {
    Begin(false);
  }
  record_.ended = IsoUtc(std::chrono::system_clock::now());
  record_.startCode = o.startCode != 0 ? FormatHex(o.startCode, 4) : std::string();
  record_.blocks = o.blocksSent;
  record_.blanks = o.blanks;
  record_.resends = o.resends;
  record_.durationMs = o.durationMs;
  record_.outcome = EndingName(o.ending);
  record_.exitCode = o.exitCode;
  record_.reason = o.reason;
  record_.finalCrc = o.Done() ? FormatCrc(o.finalCrc) : std::string();
  return Append(startedLine_ ? patience_.finalLine : patience_.startedLine);
}

bool RunRecorder::Append(std::chrono::milliseconds lockLimit) {
  return path_.empty() || AppendRunRecord(path_, record_, error_, lockLimit, patience_.cancelled);
}

}  // namespace wick
