#include "faults/fault_runs.h"

#include <fcntl.h>
#include <unistd.h>
#include <chrono>

#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include "platform/scaled_clock.h"
#include "protocol/image_prep.h"
#include "protocol/session_thread.h"
#include "protocol/upgrade_kinds.h"
#include "sim/sim_box.h"
#include "util/crc32.h"

namespace wick::faults {

namespace {

using sim::BoxOptions;
using sim::BoxPty;
using sim::BoxResult;
using sim::RunBox;

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;
constexpr size_t kBlock = 8192;
constexpr int64_t kStepLimitMs = 7000;

struct FaultPlan {
  int32_t mode = kModeChannel;
  Bytes file;
  Bytes expected;  // what the box must end up with
  bool badTrailer = false;
  bool rewriteImage = false;  // the file is rewritten (same size) once the box has been told
  BoxOptions box;
  std::string faults;             // in words, for the log
  std::vector<std::string> tags;  // each fault's name, for the counts
  // The box itself does everything right and the image is sound: the run must end done.
  bool Good() const {
    return !badTrailer && !file.empty() && !box.silent && !box.garbageOnly && !box.crcFirst &&
           box.crcAfterBlocks < 0 && box.jamAtBlock < 0 && box.vanishAfterBlocks < 0 &&
           box.vanishMidBlock < 0 && box.noiseBytes == 0 && box.badHeaderAtBlock < 0 &&
           box.floodAtBlock < 0 && box.resendEvery == 0 && box.corruptEvery == 0 &&
           box.restartAtBlock < 0;
  }
  // The box or the operator did something wrong (the run may still be done).
  bool Faulty() const { return !tags.empty(); }
  void Add(const std::string& tag, const std::string& words) {
    tags.push_back(tag);
    faults += (faults.empty() ? "" : ", ") + words;
  }
};

Bytes RandomBlocks(std::mt19937& rng, size_t bytes, double dataShare) {
  Bytes out(bytes, 0xFF);
  std::bernoulli_distribution data(dataShare);
  for (size_t at = 0; at < bytes; at += kBlock) {
    if (data(rng)) {
      for (size_t i = at; i < std::min(bytes, at + kBlock); ++i) {
        out[i] = static_cast<uint8_t>(rng());
      }
    }
  }
  return out;
}

void MakeImage(std::mt19937& rng, FaultPlan& p, bool mayBreakTrailer) {
  std::uniform_int_distribution<int> pick(0, 99);
  const int kind = pick(rng) % 4;
  p.mode = kind == 0   ? kModeFirmware
           : kind == 1 ? kModeBootAndFirmware
           : kind == 2 ? kModeModule
                       : kModeChannel;
  const size_t extra = static_cast<size_t>(pick(rng)) * 37;
  if (p.mode == kModeFirmware || p.mode == kModeBootAndFirmware) {
    // A firmware image must reach past its checksum region; mostly blank keeps the run short.
    size_t payload =
        p.mode == kModeFirmware ? 0x1A0000 + extra : kBlock * (1 + pick(rng) % 4) + extra;
    Bytes body = RandomBlocks(rng, 64 + payload, p.mode == kModeFirmware ? 0.02 : 0.6);
    uint32_t crc = Crc32(body.data(), static_cast<uint32_t>(body.size()));
    p.file = body;
    for (int i = 0; i < 4; ++i) {
      p.file.push_back(static_cast<uint8_t>(crc >> (8 * i)));
    }
    p.badTrailer = mayBreakTrailer && pick(rng) < 8;
    if (p.badTrailer) {
      p.file[p.file.size() / 2] ^= 0x10;
    }
    p.expected.assign(body.begin() + 64, body.end());
    p.expected.insert(p.expected.end(), 68, 0xFF);
    if (p.mode == kModeFirmware) {
      std::fill(p.expected.begin(), p.expected.begin() + FIRMWARE_START, 0xFF);
    }
  } else {
    size_t size =
        p.mode == kModeModule ? MODULE_CRC_SIZE + extra : kBlock * (pick(rng) % 4) + extra;
    p.file = RandomBlocks(rng, size, p.mode == kModeModule ? 0.05 : 0.6);
    p.expected = p.file;
  }
}

// A box with random faults, each alone or together; about two boxes in five have none.
FaultPlan MakeFaultPlan(std::mt19937& rng) {
  FaultPlan p;
  std::uniform_int_distribution<int> pick(0, 99);
  const bool good = pick(rng) < 40;
  MakeImage(rng, p, !good);
  if (p.file.empty()) {
    // Refused before the box is told: the operator's fault, not the box's.
    p.Add("empty image", "empty image");
  }
  if (good) {
    p.faults = p.faults.empty() ? "none" : p.faults;
    return p;
  }
  auto chance = [&](int percent) { return pick(rng) < percent; };
  if (chance(25)) {
    p.box.noiseBytes = 1 + pick(rng) % 8;
    p.Add("noise", "noise " + std::to_string(p.box.noiseBytes));
  }
  if (chance(12)) {
    p.box.badHeaderAtBlock = pick(rng) % 3;
    p.Add("bad header", "bad header at " + std::to_string(p.box.badHeaderAtBlock));
  }
  if (chance(15)) {
    p.box.resendEvery = 1 + pick(rng) % 3;
    p.Add("resend", "resend every " + std::to_string(p.box.resendEvery));
  }
  if (chance(15)) {
    p.box.corruptEvery = 1 + pick(rng) % 3;
    p.Add("corrupt", "corrupt every " + std::to_string(p.box.corruptEvery));
  }
  if (chance(10)) {
    p.box.vanishAfterBlocks = pick(rng) % 3;
    p.Add("vanish", "vanish after " + std::to_string(p.box.vanishAfterBlocks));
  }
  if (chance(5)) {
    p.box.vanishMidBlock = pick(rng) % 3;
    p.Add("unplugged", "unplugged in block " + std::to_string(p.box.vanishMidBlock));
  }
  if (chance(5)) {
    p.box.silent = true;
    p.Add("silent", "silent");
  }
  if (chance(6)) {
    p.box.floodAtBlock = pick(rng) % 3;
    p.Add("flood", "flood of 100 KB at " + std::to_string(p.box.floodAtBlock));
  }
  if (chance(8)) {
    p.box.garbageOnly = true;
    p.Add("garbage only", "garbage only");
  }
  if (chance(4)) {
    p.box.crcFirst = true;
    p.Add("final CRC first", "final CRC first");
  }
  if (chance(8)) {
    p.box.crcAfterBlocks = 1 + pick(rng) % 2;
    p.Add("final CRC early", "final CRC after " + std::to_string(p.box.crcAfterBlocks));
  }
  if (chance(5)) {
    p.box.jamAtBlock = pick(rng) % 2;
    p.box.jamMs = 5000;
    p.Add("jammed line", "line jams after " + std::to_string(p.box.jamAtBlock));
  }
  if (chance(8)) {
    p.rewriteImage = true;
    p.Add("image rewritten", "image rewritten during the run");
  }
  if (chance(5)) {
    p.box.restartAtBlock = 1 + pick(rng) % 2;
    p.Add("starts over", "starts over after " + std::to_string(p.box.restartAtBlock));
  }
  if (p.badTrailer) {
    p.Add("bad trailer", "bad trailer");
  }
  if (p.faults.empty()) {
    p.faults = "none";
  }
  return p;
}

// A box with the one fault given, on a channel image of four data blocks.
FaultPlan MakeScriptedPlan(std::mt19937& rng, BoxFault fault) {
  FaultPlan p;
  p.mode = kModeChannel;
  p.file = RandomBlocks(rng, 4 * kBlock - 100, 1.0);
  p.expected = p.file;
  switch (fault) {
    case BoxFault::kNone:
      break;
    case BoxFault::kGarbageOnly:
      p.box.garbageOnly = true;
      p.Add("garbage only", "garbage only");
      break;
    case BoxFault::kCrcEarly:
      p.box.crcAfterBlocks = 1;
      p.Add("final CRC early", "final CRC after 1");
      break;
    case BoxFault::kJam:
      p.box.jamAtBlock = 1;
      p.box.jamMs = 5000;
      p.Add("jammed line", "line jams after 1");
      break;
    case BoxFault::kImageRewritten:
      p.rewriteImage = true;
      p.Add("image rewritten", "image rewritten during the run");
      break;
    case BoxFault::kVanish:
      p.box.vanishAfterBlocks = 1;
      p.Add("vanish", "vanish after 1");
      break;
    case BoxFault::kSilent:
      p.box.silent = true;
      p.Add("silent", "silent");
      break;
  }
  if (p.faults.empty()) {
    p.faults = "none";
  }
  return p;
}

// Reads and drops what the tool wrote that the last box left unread: a box swapped in takes none
// of it.
void Drain(int fd) {
  uint8_t buf[4096];
  while (read(fd, buf, sizeof buf) > 0) {
  }
}

// One operator's session: an upgrade session on its protocol thread that lives for many boxes.
struct SessionHost {
  explicit SessionHost(platform::Clock& clock) : session(clock) {
    session.Send([this](UpgradeSession& s) {
      s.onRunEnded = [this](const RunOutcome& o) {
        std::lock_guard lock(mu);
        ended = o;
      };
    });
  }
  ~SessionHost() {
    session.Send([](UpgradeSession& s) { s.onRunEnded = nullptr; });
  }
  std::optional<RunOutcome> Ended() {
    std::lock_guard lock(mu);
    return ended;
  }

  std::mutex mu;
  std::optional<RunOutcome> ended;
  std::unique_ptr<BoxPty> pty;  // the port the boxes are swapped on (kept way)
  bool newPort = true;          // the next box needs a port of its own
  // Last: the session goes first, on its own thread, while the members above still exist.
  SessionThread session;
};

}  // namespace

FaultRunCounts RunFaultRuns(const FaultRunOptions& options) {
  FaultRunCounts counts;
  std::mt19937 rng(options.seed);
  platform::ScaledClock clock(options.pacing);

  std::unique_ptr<SessionHost> host;
  BoxAfterBox way = options.way;
  int inSession = 0;
  bool lastFaulty = false;
  for (int run = 0; run < options.runs; ++run) {
    if (!host || inSession >= options.boxesPerSession) {
      host.reset();
      host = std::make_unique<SessionHost>(clock);
      if (options.sequence.empty()) {
        way = counts.sessions % 2 == 0 ? BoxAfterBox::kPortKept : BoxAfterBox::kPortReopened;
      }
      ++counts.sessions;
      inSession = 0;
      lastFaulty = false;
    }
    ++inSession;
    FaultPlan plan = options.sequence.empty()
                         ? MakeFaultPlan(rng)
                         : MakeScriptedPlan(rng, options.sequence[run % options.sequence.size()]);
    plan.box.answerTimeoutMs = 3000;
    plan.box.announcementTimeoutMs = 5000;
    ++counts.runs;
    for (const auto& tag : plan.tags) {
      ++counts.faults[tag];
    }

    // The box's port: a new one for every box, or the session's one with the last box's unread
    // bytes gone.
    std::unique_ptr<BoxPty> oldPty;
    if (way == BoxAfterBox::kPortReopened || host->newPort || !host->pty) {
      oldPty = std::move(host->pty);
      host->pty = std::make_unique<BoxPty>();
      host->newPort = false;
    } else {
      Drain(host->pty->master());
    }
    BoxPty& pty = *host->pty;

    char path[] = "/tmp/wickfault-XXXXXX";
    int fd = mkstemp(path);
    if (fd >= 0) {
      [[maybe_unused]] ssize_t w = write(fd, plan.file.data(), plan.file.size());
      close(fd);
    }
    std::stop_source stopBox;
    auto box = std::async(std::launch::async,
                          [&] { return RunBox(pty.master(), plan.box, stopBox.get_token()); });

    // The tool's side, started by the one start path and judged by the run model that the
    // programs ship with. It gives up on a box that makes no progress after kStepLimitMs, as
    // wickflash-cli does with -t: recovering from a bad header takes eleven of the box's repeats,
    // 500 ms apart, without a step.
    {
      std::lock_guard lock(host->mu);
      host->ended.reset();
    }
    bool announced = false;
    host->session.Send([&](UpgradeSession& s) {
      std::string error;
      announced = s.Start(RunRequest{.port = pty.slavePath(),
                                     .reopen = way == BoxAfterBox::kPortReopened,
                                     .kind = KindOfMode(plan.mode),
                                     .image = path,
                                     .stepLimitMs = kStepLimitMs},
                          error);
    });
    oldPty.reset();
    if (announced && plan.rewriteImage) {
      // Other bytes of the same size: the box must still get the ones that were checked.
      Bytes other = plan.file;
      for (auto& b : other) {
        b = static_cast<uint8_t>(~b);
      }
      int wfd = open(path, O_WRONLY);
      if (wfd >= 0) {
        [[maybe_unused]] ssize_t w = write(wfd, other.data(), other.size());
        close(wfd);
      }
    }
    bool hung = false;
    auto deadline = Clock::now() + std::chrono::milliseconds(options.runLimitMs);
    std::optional<RunOutcome> ended;
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      host->session.Send([](UpgradeSession& s) { s.CheckProgress(); });
      ended = host->Ended();
      if (ended) {
        break;
      }
      if (Clock::now() > deadline) {
        hung = true;
        break;
      }
    }
    // The port stays open: the box gets the last reply and ends on its own.
    if (box.wait_for(std::chrono::milliseconds(options.runLimitMs)) != std::future_status::ready) {
      hung = true;
      stopBox.request_stop();
    }
    BoxResult result = box.get();
    std::remove(path);
    bool lineLost = false;
    host->session.Send([&](UpgradeSession& s) { lineLost = s.LineLost(); });
    if (lineLost || plan.box.vanishAfterBlocks >= 0 || plan.box.vanishMidBlock >= 0) {
      host->newPort = true;
    }

    const bool imageRight = result.image == plan.expected;
    const bool done = ended && ended->Done();
    std::string verdict;
    if (hung) {
      ++counts.hung;
      verdict = "HUNG";
    } else if (done && result.ok && imageRight) {
      ++counts.succeeded;
      verdict = "ok";
    } else if (done || (result.ok && !plan.box.silent && !imageRight)) {
      // The tool reported success for a box that did not get the image, or the box accepted a
      // wrong one.
      ++counts.wrong;
      verdict = "WRONG (box: " + (result.ok ? std::string("ok") : result.failure) + ")";
    } else {
      ++counts.failedCleanly;
      ++counts.failures[EndingName(ended->ending)];
      verdict = std::string("failed cleanly: ") + EndingName(ended->ending) + ": " + ended->reason;
    }
    if (plan.Good()) {
      if (!done) {
        ++counts.goodFailed;
        verdict += " (A GOOD BOX FAILED)";
      }
      if (lastFaulty) {
        ++counts.goodAfterFaulty;
        counts.goodAfterFaultyFailed += done ? 0 : 1;
      }
    }
    lastFaulty = plan.Faulty();
    if (hung) {
      // Whatever hung stays with this session; the next box gets a new one.
      host.reset();
    }
    if (options.log) {
      options.log("run " + std::to_string(run + 1) + " (session " +
                  std::to_string(counts.sessions) + ", " +
                  (way == BoxAfterBox::kPortKept ? "port kept" : "port reopened") + "): mode " +
                  std::to_string(plan.mode) + ", " + std::to_string(plan.file.size()) +
                  " bytes, faults: " + plan.faults + " -> " + verdict);
    }
  }
  return counts;
}

}  // namespace wick::faults
