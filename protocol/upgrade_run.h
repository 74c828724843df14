// One upgrade run and how it ends. Every front end (the window, wickflash-cli) and every judge (the
// end-to-end tests, the fault runs) reads a run's ending from here and from nothing else, so that
// "done" means the same everywhere: the box asked for the final CRC after a transfer whose blocks
// cover the whole region that CRC describes, every one of them went out whole (every write
// succeeded), and the CRC reply was written. Everything else is a failure in words with its exit
// code.
//
// Fed on the protocol thread by the session: the announcement, the bytes that arrive, the engine's
// events, the line state, and a periodic check against the clock.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "protocol/engine_event.h"

namespace wick {

struct UpgradeKind;

enum class RunState { kIdle, kAnnounced, kTransferring, kDone, kFailed };

// How a run ended, each with its exit code.
enum class RunEnding {
  kNone,         // not ended
  kDone,         // 0: the box got the image
  kPort,         // 2: the port could not be opened
  kImage,        // 3: the image cannot be used (before the run, or for the code the box chose)
  kLine,         // 4: the line was lost, or the final CRC could not be written
  kBox,          // 4: the box stopped making progress, or asked for the final CRC too early
  kRecord,       // 5: the run's record could not be written, so the box was not told to start
  kInterrupted,  // 130: the operator stopped the run
};

// Every ending with its exit code, its name and what it means, in the order --help and the
// manual list them; kNone is not among them.
struct EndingInfo {
  RunEnding ending;
  int exitCode;
  const char* name;     // "done", "image refused", ... for summaries and records
  const char* meaning;  // for --help and the manual
};
const std::vector<EndingInfo>& Endings();

int ExitCodeOf(RunEnding ending);
// "done", "image refused", ... for summaries and records.
const char* EndingName(RunEnding ending);

// The step limit of every front end: how long a run may go without a step forward. The slowest
// step the protocol itself makes is a data block, about 1.2 s; half a minute leaves a box room
// for its own pauses (erasing flash between requests) and still ends a dead run soon enough for an
// operator waiting at the bench.
inline constexpr int64_t kDefaultStepLimitMs = 30000;

struct RunOutcome {
  RunState state = RunState::kIdle;
  RunEnding ending = RunEnding::kNone;
  bool announced = false;  // the start request went out: the box was told to start
  int exitCode = 0;
  std::string reason = {};            // in words, without the port's name
  const UpgradeKind* kind = nullptr;  // the kind announced
  int64_t fileSize = 0;               // as announced
  uint16_t startCode = 0;             // the start-of-transfer code the box asked for (0: none yet)
  int blocksSent = 0;    // distinct blocks of the transfer that went out, blank ones included
  int blocksTotal = 0;   // blocks of the transfer
  int blanks = 0;        // of blocksSent, the blank ones
  int blanksTotal = 0;   // of blocksTotal, the blank ones
  int blocksNeeded = 0;  // blocks that cover the region the final CRC describes
  int resends = 0;       // blocks sent again at the box's request
  int restarts = 0;      // transfers the box started over
  int32_t offset = 0;    // the transfer offset after the last block
  int32_t firstOffset = 0;
  int64_t dataBytes = 0;   // bytes of data blocks written, resends included
  uint32_t finalCrc = 0;   // the CRC the box was told at the end
  int64_t durationMs = 0;  // from the announcement to the end (or to now while running)
  std::string note = {};   // what happened after the end (a line lost after a finished run)

  bool Running() const { return state == RunState::kAnnounced || state == RunState::kTransferring; }
  bool Ended() const { return state == RunState::kDone || state == RunState::kFailed; }
  bool Done() const { return state == RunState::kDone; }
};

class UpgradeRun {
 public:
  explicit UpgradeRun(platform::Clock& clock = platform::RealClock());

  // How long a run may go without a step forward (a known request answered, a block sent).
  // Bytes alone are not progress.
  void SetStepLimitMs(int64_t ms) { stepLimitMs_ = ms; }
  int64_t StepLimitMs() const { return stepLimitMs_; }

  // A new run: the start request of the kind, for an image of size bytes, went out.
  void Announce(const UpgradeKind& kind, int64_t size);
  // count bytes arrived from the box.
  void OnBytes(size_t count);
  void OnEvent(const EngineEvent& event);
  // error 0: the line came back.
  void OnLineState(int error);
  // Ends a running run (interrupted by the operator, or a front end's own failure); nothing for a
  // run that has ended already.
  void Fail(RunEnding ending, const std::string& reason);
  // An attempt that ended before the box was told anything (a port that did not open, an image
  // refused by the check): a new run, failed and never announced.
  void Refuse(RunEnding ending, const std::string& reason);
  // Ends a running run that made no step forward within the limit. True when this call ended it.
  bool CheckProgress();

  // A copy with the duration brought up to now while the run goes on.
  RunOutcome Outcome() const;
  bool Running() const { return outcome_.Running(); }

  // Called once when a run ends, with its outcome.
  std::function<void(const RunOutcome&)> onEnded;

 private:
  void End(RunState state, RunEnding ending, const std::string& reason);
  void Step();
  std::string AtBlock() const;

  platform::Clock& clock_;
  int64_t stepLimitMs_ = kDefaultStepLimitMs;
  RunOutcome outcome_;
  int64_t startMs_ = 0;
  int64_t lastStepMs_ = 0;
  int64_t bytesSinceStep_ = 0;
  std::vector<bool> written_;  // per block of the transfer: it went out whole
  int neededWritten_ = 0;      // of the blocks that cover the CRC's region, those written
};

// Where a run stands, for the words of its ending: "at block 3 of 8", or "before the box asked for
// any block".
std::string WhereTheRunIs(const RunOutcome& run);

// "1 block", "4 blocks".
std::string Blocks(int n);

}  // namespace wick
