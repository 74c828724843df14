// How a flash run tells what happens: a bar on a terminal, one parseable line per block for other
// programs, or nothing; messages always go to stderr, machine-readable lines to stdout.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "protocol/engine_event.h"
#include "protocol/upgrade_run.h"

namespace wick::cli {

enum class ProgressStyle { kBar, kLines, kNone };

class Reporter {
 public:
  Reporter(ProgressStyle style, std::string port, int64_t fileSize, FILE* out = stdout,
           FILE* err = stderr);

  // A message line on stderr; the bar, if any, is drawn again below it.
  void Message(const std::string& text);
  // One parseable line per transfer start and per block, in the lines style.
  void Event(const EngineEvent& event);
  // The run as it stands: the bar is drawn from it now and then, so that its time goes on between
  // blocks.
  void Progress(const RunOutcome& run);
  // The run's ending: the last line (done or fail) and the message on stderr.
  void Finished(const RunOutcome& run, const std::string& message);

 private:
  void DrawBar();
  void ClearBar();

  ProgressStyle style_;
  std::string port_;
  int64_t fileSize_;
  FILE* out_;
  FILE* err_;
  std::chrono::steady_clock::time_point lastDraw_{};
  bool barShown_ = false;
  RunOutcome run_;
};

}  // namespace wick::cli
