// What the window tells the operator, in words: one line for the status bar and the log view per
// thing that happened. Pure functions, so that every text can be checked without a window.
#pragma once

#include <string>

#include "protocol/engine_event.h"
#include "protocol/upgrade_kinds.h"
#include "protocol/upgrade_run.h"

namespace wick::ui {

// The file filter of the chooser for a mode, as the window keeps it ("description|pattern|"),
// and the same filter in the chooser's own form ("description (pattern)").
const char* FileFilterForMode(int32_t mode);
std::string ChooserFilter(const char* filter);

// The kind of upgrade in words, for the status line.
const char* ModeTitle(int32_t mode);
const char* KindTitle(const UpgradeKind* kind);

std::string ConnectedText(const std::string& port, const std::string& device);
// The port was open already: it stays in use, whatever the field now says.
std::string StillConnectedText(const std::string& openPort, const std::string& typed);
// Why a port did not open, with what to do about it where there is something to do.
std::string ConnectFailedText(const std::string& port, const std::string& device, int error);
std::string LineStateText(const std::string& port, int error);
// The adapter of a port whose line was lost was pulled (path gone), or is back under a name it had.
std::string AdapterGoneText(const std::string& port, const std::string& path);
std::string AdapterBackText(const std::string& port, const std::string& path);
// The line went after the last run had ended (the box closes its side when it is done): a note.
std::string LineClosedAfterRunText(const std::string& port, int error);

std::string StartSentText(const UpgradeKind* kind, const std::string& port,
                          const std::string& fileName, int32_t size);
// A status line during a run, with the kind and the port that are running: the radio buttons and
// the port field may have changed meanwhile, and they count only for the next run.
std::string RunningText(const UpgradeKind* kind, const std::string& port, const std::string& text);
// The last run's ending once another box is connected: it belongs to the box that was there.
std::string LastBoxText(const std::string& port, const RunOutcome& outcome);
// What the bar says after a Connect that opened a port, before this box's first run.
inline constexpr const char* kNotUpgradedYet = "not upgraded yet";
std::string NoStartText(const std::string& error);
// One engine event, or an empty text for an event the status line does not show.
std::string EventText(const EngineEvent& event);
// How the last run ended, as it stays on screen until the next run starts: "Upgrade done: ..." only
// when the box got the image.
std::string OutcomeText(const RunOutcome& outcome);

// What the progress bar says of a run: while it goes on, the share of the transfer sent (from its
// first block, as the block numbers count), the block
// and the time left ("42 %  ·  block 3 of 7  ·  0:05 left"); once it has ended, where it ended
// ("Done  ·  7 of 7 blocks in 0:08", "42 %  ·  stopped at block 3 of 7").
// Empty for an attempt that never reached the box. While the box has not answered yet and
// stepLimitMs is given, the seconds waited against the limit ("waiting for the box  ·  7 s of 30").
std::string ProgressText(const RunOutcome& run, int64_t stepLimitMs = 0);
// Of the bar's range 0 to the file size, how much is full for the run: the share its words say,
// the whole bar once it is done.
int ProgressValue(const RunOutcome& run);
// The question before the window leaves a running run: what the box has and what leaving costs.
std::string LeaveQuestionText(const RunOutcome& run);
// The question before a file chosen during a run (Load, a drop, the desktop) replaces the run.
std::string ReplaceQuestionText(const RunOutcome& run, const std::string& fileName);
// An image named from outside (the command line, a drop) before a port is open.
std::string PendingImageText(const std::string& fileName);
// A file named from outside whose extension no kind of upgrade takes.
std::string NotAnImageText(const std::string& fileName);

}  // namespace wick::ui
