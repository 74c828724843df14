#include "protocol/run_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "platform/stable_port.h"
#include "protocol/upgrade_run.h"
#include "util/json_line.h"
#include "util/sha256.h"
#include "wick_version.h"

namespace wick {

namespace {

std::string Hex(uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*x", digits, value);
  return text;
}

std::string NullOr(const std::string& text) {
  return text.empty() ? "null" : JsonString(text);
}

// A run's id: random, so that runs of several processes on several days never share one.
std::string NewRunId() {
  std::random_device random;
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
  std::string line = "{";
  line += "\"run\":" + JsonString(r.id);
  line += ",\"started\":" + NullOr(r.started);
  line += ",\"ended\":" + NullOr(r.ended);
  line += ",\"port\":" + JsonString(r.port);
  line += ",\"stable_port\":" + JsonString(r.stablePort);
  line += ",\"image\":" + JsonString(r.image);
  line += ",\"size\":" + (r.size < 0 ? std::string("null") : std::to_string(r.size));
  line += ",\"sha256\":" + NullOr(r.sha256);
  line += ",\"kind\":" + JsonString(r.kind);
  line += ",\"start_code\":" + NullOr(r.startCode);
  line += ",\"blocks\":" + std::to_string(r.blocks);
  line += ",\"blanks\":" + std::to_string(r.blanks);
  line += ",\"resends\":" + std::to_string(r.resends);
  line += ",\"duration_ms\":" + std::to_string(r.durationMs);
  line += ",\"outcome\":" + JsonString(r.outcome);
  line += ",\"exit_code\":" + std::to_string(r.exitCode);
  line += ",\"reason\":" + JsonString(r.reason);
  line += ",\"final_crc\":" + NullOr(r.finalCrc);
  line += ",\"version\":" + JsonString(r.version);
  return line + "}\n";
}

std::optional<RunRecord> ParseRunRecord(std::string_view line) {
  auto members = ParseJsonObject(line);
  if (!members || !members->count("run") || !members->count("outcome")) {
    return std::nullopt;
  }
  auto& m = *members;
  auto text = [&m](const char* key) { return m.count(key) ? m[key].text : std::string(); };
  auto number = [&m](const char* key, int64_t absent) {
    return m.count(key) && m[key].kind == JsonValue::kNumber ? m[key].number : absent;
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

bool AppendRunRecord(const std::string& path, const RunRecord& record, std::string& error) {
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (!folder.empty()) {
    std::filesystem::create_directories(folder, ec);
  }
  // Read as well as written: the last byte is looked at below.
  int fd = open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  std::string line = RunRecordLine(record);
  // A last line torn by a power cut is ended first, so that this one stays a line of its own.
  struct stat st {};
  char last = '\n';
  if (fstat(fd, &st) == 0 && st.st_size > 0 && pread(fd, &last, 1, st.st_size - 1) == 1 &&
      last != '\n') {
    line.insert(line.begin(), '\n');
  }
  // One write, so that a line is never interleaved with another process's line or cut by a kill.
  ssize_t written = write(fd, line.data(), line.size());
  bool ok = written == static_cast<ssize_t>(line.size());
  if (!ok) {
    error = path + ": " + (written < 0 ? std::strerror(errno) : "the line was cut short");
  } else if (fdatasync(fd) != 0) {
    error = path + ": " + std::strerror(errno);
    ok = false;
  }
  close(fd);
  return ok;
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

RunRecorder::RunRecorder(std::string path, std::string port, std::string image, std::string kind)
    : path_(std::move(path)) {
  record_.id = NewRunId();
  record_.port = std::move(port);
  record_.image = std::move(image);
  record_.kind = std::move(kind);
  record_.version = WICK_VERSION;
}

void RunRecorder::Begin() {
  begun_ = true;
  record_.started = IsoUtc(std::chrono::system_clock::now());
  record_.stablePort = platform::StablePortName(record_.port);
  if (imageKnown_) {
    return;
  }
  std::string error;
  struct stat st {};
  if (stat(record_.image.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      Sha256OfFile(record_.image, record_.sha256, error)) {
    record_.size = st.st_size;
  }
}

void RunRecorder::SetImage(int64_t size, std::string sha256) {
  imageKnown_ = true;
  record_.size = size;
  record_.sha256 = std::move(sha256);
}

bool RunRecorder::Started() {
  Begin();
  record_.outcome = kRecordRunning;
  if (path_.empty()) {
    return true;
  }
  return AppendRunRecord(path_, record_, error_);
}

bool RunRecorder::Ended(const RunOutcome& o) {
  if (ended_) {
    return true;
  }
  ended_ = true;
  if (!begun_) {
    Begin();
  }
  record_.ended = IsoUtc(std::chrono::system_clock::now());
  record_.startCode = o.startCode != 0 ? Hex(o.startCode, 4) : std::string();
  record_.blocks = o.blocksSent;
  record_.blanks = o.blanks;
  record_.resends = o.resends;
  record_.durationMs = o.durationMs;
  record_.outcome = EndingName(o.ending);
  record_.exitCode = o.exitCode;
  record_.reason = o.reason;
  record_.finalCrc = o.Done() ? Hex(o.finalCrc, 8) : std::string();
  if (path_.empty()) {
    return true;
  }
  return AppendRunRecord(path_, record_, error_);
}

}  // namespace wick
