// One port of the station: its own protocol thread and session, its state in words, a bar with the
// time left, the time taken and the last result, and Start, Stop and Remove. The window thread
// never waits for the line: every protocol step is posted to the tile's thread, and the run model
// comes back to the window as at most one queued update at a time, however fast the box answers.
// Tiles share no lock with each other, so each keeps its box's pacing however many run at once.
//
// Read across a room: an ended run fills the tile with a saturated colour and a large PASS or FAIL,
// and the bar takes the result's colour. A tile also shows the image and kind of its current run.
#pragma once

#include <QFrame>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "protocol/run_record.h"
#include "protocol/upgrade_run.h"
#include "protocol/upgrade_session.h"
#include "ui/session_host.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace wick::ui {

class TextLine;

class StationTile : public QFrame {
  Q_OBJECT

 public:
  // Asked before a running run is stopped; true stops it. Tests replace it.
  using Confirm = std::function<bool(const QString& question)>;

  explicit StationTile(std::string port, QWidget* parent = nullptr);
  // The session goes on its own thread, closing the port and joining its receive thread there.
  ~StationTile() override = default;

  const std::string& Port() const { return port_; }
  // The device the port stands for, as the port monitor names it.
  const std::string& Device() const { return device_; }
  // As the tile shows it: "usb 1.4", "FTDI FT232R A10K", "pts/3".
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
  // The small words beside the name: "no port", "armed: waiting for the next box", or nothing.
  void SetPresenceText(const QString& text);
  QString PresenceText() const;
  // Start all passed the tile by: no box on its port. Grey, and no failure.
  void ShowNoBox();
  // Smaller margins and type, so that sixteen tiles fit a 1280x800 screen.
  void SetCompact(bool compact);
  // Remove is off while the station's lock is on.
  void SetLocked(bool locked);

  // From Start until the run model says the run ended.
  bool Busy() const { return busy_; }
  const std::string& RunId() const { return runId_; }
  QString StateText() const;
  QString TimeText() const;
  int Percent() const;
  // "idle", "running", "done", "failed", "nobox".
  QString Look() const;
  // The run as last shown: blocks and time of a live run.
  const RunOutcome& Shown() const { return shown_; }
  // The last run's ending and its record; empty before the first.
  const std::optional<RunOutcome>& LastOutcome() const { return last_; }
  const std::optional<RunRecord>& LastRecord() const { return lastRecord_; }
  // The image and mode of the current or last run.
  const std::string& RunImage() const { return runImage_; }
  int32_t RunMode() const { return runMode_; }
  bool Passed() const { return last_ && last_->Done(); }
  bool FailedLast() const { return last_ && !last_->Done(); }
  // What the tile has seen, a line for each change, with the time: its log.
  const QStringList& Log() const { return log_; }

  // The window's hooks: the tile's Start and Remove buttons, each run's start (its started
  // record line) and end, a click on the tile.
  std::function<void(StationTile&)> onStartClicked;
  std::function<void(StationTile&)> onRemoveClicked;
  std::function<void(StationTile&, const RunRecord&)> onStarted;
  std::function<void(StationTile&, const RunOutcome&, const RunRecord&)> onEnded;
  std::function<void(StationTile&)> onClicked;

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void Show(const RunOutcome& o);
  void OnAnnounced(const RunRecord& record);
  void OnEnded(const RunOutcome& o, const RunRecord& record);
  void SetState(const QString& text, const char* look);
  void AddLog(const QString& line);
  void ShowTime();
  void UpdateButtons();

  std::string port_;
  std::string device_;
  QString nameText_;
  Confirm confirm_;
  bool busy_ = false;
  bool locked_ = false;
  bool compact_ = false;
  QString look_;
  std::string runId_;
  std::string runImage_;
  int32_t runMode_ = 0;
  std::optional<RunOutcome> last_;
  std::optional<RunRecord> lastRecord_;
  RunOutcome shown_;
  QTimer check_;
  QStringList log_;

  QLabel* name_ = nullptr;
  QLabel* presence_ = nullptr;
  QLabel* runLine_ = nullptr;
  TextLine* state_ = nullptr;
  QProgressBar* bar_ = nullptr;
  TextLine* time_ = nullptr;
  QPushButton* start_ = nullptr;
  QPushButton* stop_ = nullptr;
  QPushButton* remove_ = nullptr;

  int64_t silenceMs_ = kDefaultStepLimitMs;
  // Last: the session and its thread go first, so nothing runs on it once the members above are
  // gone.
  SessionHost host_;
};

// What a tile says about a run, in words: connecting, waiting for the box, block n of m, done with
// the final CRC, failed and why.
QString TileStateText(const RunOutcome& o);

// The tile's log in a window of its own, over parent.
void ShowTileLog(QWidget* parent, const StationTile& tile);

}  // namespace wick::ui
