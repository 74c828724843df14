/*
 * Runs one upgrade on one port in this process, and chooses between that and the several-port
 * path. FlashOnePort builds an UpgradeSession on a TaskQueue and wires its trace, event and
 * run-ended callbacks to a Reporter. It then starts the run and pumps the queue until the
 * run-ended callback fires or a stop signal arrives. The exit code comes from the outcome, except
 * when the box got the image but the record's final line could not be written.
 */
#include "cli/flash.h"

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>

#include "cli/wait_port.h"
#include "platform/open_failure.h"
#include "platform/paths.h"
#include "platform/port_names.h"
#include "protocol/upgrade_kinds.h"
#include "protocol/upgrade_session.h"
#include "util/log_writer.h"

namespace wick::cli {

namespace {

// The port as the user named it, with the device it stands for when that differs.
std::string PortTitle(const std::string& port) {
  std::string device = platform::DevicePathForPort(port);
  // When the device path is the same string the port prints alone; otherwise as "port (device)".
  return device == port ? port : port + " (" + device + ")";
}

// How the run ended, in words, as the operator reads it.
std::string EndingText(const std::string& port, const RunOutcome& o) {
  if (o.ending == RunEnding::kPort) {
    return o.reason;  // names the port and the device
  }
  // An image ending whose start code is still 0 is worded as an image problem with no port in
  // front; every other ending gets the "port: " prefix.
  if (o.ending == RunEnding::kImage && o.startCode == 0) {
    return "cannot use the image " + o.reason;
  }
  return port + ": " + o.reason;
}

int FlashOnePort(const FlashOptions& options, const std::string& port) {
  const UpgradeKind& kind = *options.kind;
  ProgressStyle style = StyleFor(options.progress);
  const std::string image = platform::AbsolutePath(options.image);
  // The total size is 0 here; the checked callback below replaces this reporter with one sized by
  // the image.
  Reporter report(style, port, 0);

  TaskQueue queue;
  UpgradeSession session(queue);
  std::optional<RunOutcome> ended;
  // ended is set only through this callback, and the loop below runs until it holds a value.
  session.onRunEnded = [&ended](const RunOutcome& o) { ended = o; };

  const int verbosity = options.verbosity;
  const std::string logDir = options.logDir;
  session.Client().SetTraceSink([&report, verbosity, logDir, port](int level, const char* text) {
    // Verbosity 1 passes trace levels 0 and 1 only, and 2 passes every level; the log folder, when
    // given, receives every line whatever the verbosity.
    if (verbosity >= 2 || (verbosity == 1 && level <= 1)) {
      report.Message(port + ": " + text);
    }
    if (!logDir.empty()) {
      WriteLog(logDir.c_str(), "wickflash",
               (port + ": [" + std::to_string(level) + "] " + text).c_str(), 0, 1);
    }
  });
  session.onEvent = [&](const EngineEvent& e) { report.Event(e); };

  RunRequest request{
      .port = port,
      .kind = &kind,
      .image = image,
      .stepLimitMs = static_cast<int64_t>(options.silenceSeconds * 1000),
      .recordPath = options.report,
      .cancelled = [] { return StopSignal() != 0; },
      .awaitPort =
          [&](RunEnding& ending, std::string& reason) {
            return WaitForPort(port, options.waitPortSeconds, ending, reason);
          },
  };
  auto finish = [&](const RunOutcome& o) {
    // A record error counts here only when the run did not already end because of the record, so
    // that ending is not reported twice.
    const bool unrecorded = !session.RecordError().empty() && o.ending != RunEnding::kRecord;
    if (unrecorded && !o.Done()) {
      report.Message("warning: the run's record was not written: " + session.RecordError());
    }
    report.Finished(o, EndingText(port, o));
    if (unrecorded && o.Done()) {
      // The box's outcome stands; the exit code says what is missing, as for the started line.
      report.Message(port + ": the box got the image, but the record's final line could not be " +
                     "written: " + session.RecordError());
      return ExitCodeOf(RunEnding::kRecord);
    }
    return o.exitCode;
  };
  request.checked = [&](const ImageCheck& check) {
    for (const std::string& warning : check.warnings) {
      report.Message("warning: " + image + ": " + warning);
    }
    // Rebuilding the reporter gives progress the image's size as its total.
    report = Reporter(style, port, check.size);
  };
  std::string error;
  // When Start fails the loop is never entered, and the session's outcome already says why.
  if (!session.Start(request, error)) {
    return finish(session.Outcome());
  }
  const ImageCheck& check = session.LastCheck();
  if (verbosity > 0) {
    report.Message(PortTitle(port) + ": connected at " + platform::kBoxLineText + "; " +
                   kind.title + " upgrade of " + image + ", about " +
                   FormatDuration(check.plans.front().seconds));
  }

  while (!ended) {
    // Each turn waits up to 50 ms for one task, then redraws progress, so a stop is noticed within
    // about that time.
    queue.RunOne(std::chrono::milliseconds(50));
    report.Progress(session.Outcome());
    // The !ended test keeps a run that ended in this same turn from being reported as interrupted.
    if (StopSignal() != 0 && !ended) {
      const char* name = sigabbrev_np(StopSignal());
      session.Stop("interrupted " + WhereTheRunIs(session.Outcome()) + " (SIG" +
                   (name != nullptr ? name : "?") + "); the box has not got the whole image");
      break;
    }
    session.CheckProgress();
  }
  // A run is done only once its last reply has left the PC, and the close keeps what was written:
  // the port can go at once.
  return finish(*ended);
}

}  // namespace

ProgressStyle StyleFor(const std::string& progress) {
  if (progress == "bar") {
    return ProgressStyle::kBar;
  }
  if (progress == "lines") {
    return ProgressStyle::kLines;
  }
  if (progress == "none") {
    return ProgressStyle::kNone;
  }
  // auto, and any other value, gives the bar only when stderr is a terminal; piped stderr gets
  // lines.
  return isatty(STDERR_FILENO) ? ProgressStyle::kBar : ProgressStyle::kLines;
}

int RunFlash(const FlashOptions& options, const std::string& self) {
  // One port runs in this process; several go to one child process per port.
  if (options.ports.size() == 1) {
    return FlashOnePort(options, options.ports.front());
  }
  return RunFlashOnPorts(options, self);
}

}  // namespace wick::cli
