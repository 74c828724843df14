// One port of the station: its own protocol thread and session, its state in words, a bar with the
// time left, the time taken and the last result, and Start, Stop and Remove. The window thread
// never waits for the line: every protocol step is posted to the tile's thread, and copies of the
// run model come back as queued calls. Tiles share no lock, so each keeps its box's pacing however
// many run at once.
#pragma once

#include <QFrame>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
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

class StationTile : public QFrame {
  Q_OBJECT

 public:
  // Asked before a running run is stopped; true goes on. Tests replace it.
  using Confirm = std::function<bool(const QString& question)>;

  explicit StationTile(std::string port, QWidget* parent = nullptr);
  // The session goes on its own thread, closing the port and joining its receive thread there.
  ~StationTile() override = default;

  const std::string& Port() const { return port_; }
  // The device the port stands for, as the port monitor names it.
  const std::string& Device() const { return device_; }

  // A run of image with mode; its record lines go to recordPath. Nothing while a run goes on.
  void Start(const std::string& image, int32_t mode, const std::string& recordPath);
  // Stops the running run, after asking.
  void Stop();
  void SetConfirm(Confirm confirm) { confirm_ = std::move(confirm); }
  void SetSilenceLimit(int ms);
  // Shown beside the name: the tile waits for its port to appear.
  void SetWaitingForPort(bool waiting);

  // From Start until the run model says the run ended.
  bool Busy() const { return busy_; }
  const std::string& RunId() const { return runId_; }
  QString StateText() const;
  QString TimeText() const;
  int Percent() const;
  // The last run's ending and its record; empty before the first.
  const std::optional<RunOutcome>& LastOutcome() const { return last_; }
  const std::optional<RunRecord>& LastRecord() const { return lastRecord_; }

  // The window's hooks: the tile's Start and Remove buttons, and each run's end.
  std::function<void(StationTile&)> onStartClicked;
  std::function<void(StationTile&)> onRemoveClicked;
  std::function<void(StationTile&, const RunOutcome&, const RunRecord&)> onEnded;

 private:
  void Show(const RunOutcome& o);
  void OnAnnounced(const std::string& runId);
  void OnEnded(const RunOutcome& o, const RunRecord& record);
  void SetState(const QString& text, const char* look);
  void UpdateButtons();

  std::string port_;
  std::string device_;
  Confirm confirm_;
  bool busy_ = false;
  std::string runId_;
  std::optional<RunOutcome> last_;
  std::optional<RunRecord> lastRecord_;
  RunOutcome shown_;
  QTimer check_;

  QLabel* name_ = nullptr;
  QLabel* presence_ = nullptr;
  QLabel* state_ = nullptr;
  QProgressBar* bar_ = nullptr;
  QLabel* time_ = nullptr;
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

}  // namespace wick::ui
