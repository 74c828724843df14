// One port of the station: its own protocol thread and session, its state in words, a bar with the
// time left, the time taken and the last result, and Start, Next box, Stop and Remove. The window
// thread never waits for the line: every protocol step is posted to the tile's thread, and the run
// model comes back to the window as queued updates. Tiles share no lock with each other, so each
// keeps its box's pacing however many run at once.
//
// Read across a room: an ended run fills the tile with a saturated colour and a large PASS, FAIL
// or STOPPED (tile_look.h). The result belongs to the box that got it: once the box is known to be
// gone or replaced (Next box, its port or its DSR/DCD going), the tile says so in neutral words
// and never shows the old result over a box it has not upgraded.
//
// Between runs the tile can watch the line's DSR and DCD (a box powered on raises them on a line
// wired for it): it keeps the port open and reads the lines four times a second. A line without
// modem signals (a pseudo-terminal) is said once.
#pragma once

#include <QFrame>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <optional>
#include <string>

#include "protocol/run_record.h"
#include "protocol/upgrade_run.h"
#include "protocol/upgrade_session.h"
#include "ui/line_watch.h"
#include "ui/session_host.h"
#include "ui/tile_look.h"

class QPushButton;

namespace wick::ui {

class TextLine;
class TileBar;

class StationTile : public QFrame {
  Q_OBJECT

 public:
  // Asked before a running run is stopped; true stops it. Tests replace it.
  using Confirm = std::function<bool(const QString& question)>;
  using Lines = LineWatch::Lines;

  explicit StationTile(std::string port, QWidget* parent = nullptr);
  // The least width of a tile, compact or not: the grid's columns are worked out from it.
  static int MinWidth(bool compact) { return compact ? 230 : 290; }
  // The session goes on its own thread, closing the port and joining its receive thread there.
  ~StationTile() override = default;

  const std::string& Port() const { return port_; }
  // As the tile shows it: "usb 1.4", "FTDI FT232R A10K", "pts/3"; the whole port is its tooltip.
  QString Name() const { return nameText_; }

  // A run of image with mode; its record lines go to recordPath. Nothing while a run goes on.
  void Start(const std::string& image, int32_t mode, const std::string& recordPath);
  // Stops the running run, after asking (the question's default keeps it running).
  void Stop();
  // Stops the running run without asking, with why in its record line and on the tile, and drops
  // the port's DTR. The record line is written on the tile's thread; it is on disk once the tile
  // has been destroyed.
  void StopNow(const std::string& why);
  void SetConfirm(Confirm confirm) { confirm_ = std::move(confirm); }
  void SetSilenceLimit(int ms);
  // The receive thread's way of reading for the next run: quick replies or the 50 ms step.
  void SetQuickReplies(bool on) { quickReplies_ = on; }
  // The small words beside the name: "no port", "armed: waiting for the next box", or nothing.
  void SetPresenceText(const QString& text);
  QString PresenceText() const;
  // Start all passed the tile by: no box on its port. Grey, and no failure.
  void ShowNoBox();
  // The box the last result belongs to is gone or replaced: the result goes, and the tile says
  // why in neutral words ("new box · not upgraded", "waiting for the next box").
  void ForgetBox(const QString& why);
  // Smaller margins and type, so that sixteen tiles fit a 1280x800 screen.
  void SetCompact(bool compact);
  // Remove is off while the station's lock is on.
  void SetLocked(bool locked);
  // The key that presses Next box from anywhere in the station, for its tooltip.
  void SetNextBoxKey(const QString& key);
  // Watches DSR and DCD between runs (see above).
  void SetWatchLines(bool on);
  Lines ModemLines() const { return lineWatch_->ModemLines(); }

  // From Start until the run model says the run ended.
  bool Busy() const { return busy_; }
  const std::string& RunId() const { return runId_; }
  QString StateText() const;
  QString TimeText() const;
  int Percent() const;
  // "idle", "running", "done", "failed", "stopped", "nobox".
  QString Look() const { return LookName(look_); }
  // The run as last shown: blocks and time of a live run.
  const RunOutcome& Shown() const { return shown_; }
  // The last run's ending and its record; empty before the first.
  const std::optional<RunOutcome>& LastOutcome() const { return last_; }
  const std::optional<RunRecord>& LastRecord() const { return lastRecord_; }
  // The image and mode of the current or last run.
  const std::string& RunImage() const { return runImage_; }
  int32_t RunMode() const { return runMode_; }
  // The result shown is the last run's, on the box still there: passed, or failed (a stop by
  // the operator is neither).
  bool Passed() const { return last_ && !boxForgotten_ && last_->Done(); }
  bool FailedLast() const {
    return last_ && !boxForgotten_ && LookOfEnding(*last_) == TileLook::kFailed;
  }
  // What the tile has seen, a line for each change, with the time: its log.
  const QStringList& Log() const { return log_; }

  // The window's hooks: the tile's buttons, each run's start (its started record line) and end,
  // a click on the tile, and the line's DSR or DCD rising (true) or falling (false).
  std::function<void(StationTile&)> onStartClicked;
  std::function<void(StationTile&)> onNextBox;
  std::function<void(StationTile&)> onRemoveClicked;
  std::function<void(StationTile&, const RunRecord&)> onStarted;
  std::function<void(StationTile&, const RunOutcome&, const RunRecord&)> onEnded;
  std::function<void(StationTile&)> onClicked;
  std::function<void(StationTile&, bool up)> onLineSignal;
  // The tile found that its line has no modem signals.
  std::function<void(StationTile&)> onNoModemLines;

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void Show(const RunOutcome& o);
  void OnAnnounced(const RunRecord& record);
  void OnEnded(const RunOutcome& o, const RunRecord& record);
  void SetState(const QString& text, TileLook look);
  void AddLog(const QString& line);
  void ShowTime();
  void UpdateButtons();

  std::string port_;
  QString nameText_;
  Confirm confirm_;
  bool busy_ = false;
  bool locked_ = false;
  bool compact_ = false;
  bool boxForgotten_ = false;  // the last result's box is gone or replaced
  TileLook look_ = TileLook::kIdle;
  bool coloured_ = false;  // the look's colours have been applied once
  std::string runId_;
  std::string runImage_;
  int32_t runMode_ = 0;
  std::optional<RunOutcome> last_;
  std::optional<RunRecord> lastRecord_;
  RunOutcome shown_;
  QTimer check_;
  QStringList log_;
  LineWatch* lineWatch_ = nullptr;

  TextLine* name_ = nullptr;
  TextLine* presence_ = nullptr;
  TextLine* runLine_ = nullptr;
  TextLine* state_ = nullptr;
  TileBar* bar_ = nullptr;
  TextLine* time_ = nullptr;
  QPushButton* start_ = nullptr;
  QPushButton* next_ = nullptr;
  QPushButton* stop_ = nullptr;
  QPushButton* remove_ = nullptr;

  int64_t silenceMs_ = kDefaultStepLimitMs;
  bool quickReplies_ = false;
  // Last: the session and its thread go first, so nothing runs on it once the members above are
  // gone.
  SessionHost host_;
};

}  // namespace wick::ui
