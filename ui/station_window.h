// The station: many boxes upgraded from one window, one tile per port, for service benches and
// production lines. The image and the kind are chosen once and shown on a card (name, size, kind,
// short SHA-256, and what each start code the box may ask for makes of it); a Lock freezes them and
// the set of tiles during a batch. Each tile runs its own session on its own protocol thread.
//
// Batches: Start all starts every tile whose port is present (a tile with no port shows a grey
// "no box", no failure) and asks before running again the tiles that passed with this image;
// Retry failed starts the failed ones alone. A banner says when the batch is over, with the ports
// that failed. The day's runs are listed live from the record file, newest first.
//
// Started by itself: with "Start when the box's port appears", a tile whose port is absent waits
// and starts when the port appears (an adapter plugged in). The folder of every tile's port is
// watched, so by-path names and links anywhere work. A tile armed while its port is present starts
// at once, unless its last run passed with this image: then it waits for the next box (its port
// going and coming back). After a run it waits for the next box the same way.
//
// Closing with runs going asks first (Stay is the default); leaving stops each run in words,
// writes its interrupted line and drops DTR before the window goes. A quit signal does the same.
// The tiles, image, kind and options are kept between sessions and offered back at the next start.
#pragma once

#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/device_ready.h"
#include "platform/port_monitor.h"
#include "protocol/run_record.h"
#include "ui/chrome.h"
#include "ui/station_tile.h"
#include "util/task_queue.h"

class QCheckBox;
class QComboBox;
class QFileSystemWatcher;
class QFrame;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QTreeWidget;
class QTreeWidgetItem;

namespace wick::ui {

class QuitSignals;

// What the card says about an image for a kind: read, hashed and checked off the window's thread.
struct ImageFacts {
  std::string path;
  int32_t mode = 0;
  bool ok = false;
  std::string refusal;  // why it cannot be used
  int64_t size = -1;
  std::string sha256;
  std::vector<std::string> checks;  // per start code, as `wickflash-cli info` prints them
};
ImageFacts ExamineImage(const std::string& path, int32_t mode);

class StationWindow : public QWidget {
  Q_OBJECT

 public:
  using FileChooser = ui::FileChooser;

  // folders: where devices appear (tests give folders of their own).
  explicit StationWindow(QWidget* parent = nullptr, platform::PortFolders folders = {});
  ~StationWindow() override;

  void SetFileChooser(FileChooser chooser) { chooseFile_ = std::move(chooser); }
  // Asked before a run is stopped and before the window closes with runs going; true goes ahead.
  // For every tile, present and future. Tests replace it.
  void SetConfirm(StationTile::Confirm confirm);
  void SetSilenceLimit(int ms);

  // As if chosen: the kind follows the file's extension (the first of two for .tav). Refused
  // while locked.
  void SetImage(const std::string& path);
  const std::string& Image() const { return image_; }
  void SetMode(int32_t mode);
  int32_t Mode() const;
  // A tile for the port, or the one it has already. Nothing, with the reason shown, while locked
  // or when another tile has the same device under another name.
  StationTile* AddPort(const std::string& port);
  // A tile for every serial port present that has none yet; how many were added.
  int AddAllPresentPorts();
  void RemoveTile(StationTile& tile);
  // Starts every tile that is not running and whose port is present, one per turn of the event
  // loop; asks first before running again those that passed with this image.
  void StartAll();
  // Starts the tiles whose last run failed.
  void RetryFailed();
  void SetAutoStart(bool on);
  void SetLocked(bool on);
  bool Locked() const;
  void SetCompact(bool on);
  void SetSound(bool on);
  // The window stops its runs and closes on SIGTERM, SIGINT and SIGHUP, as after a confirmed close.
  void StopOnQuitSignals();

  std::vector<StationTile*> Tiles() const { return tiles_; }
  int DoneCount() const { return done_; }
  int FailedCount() const { return failed_; }
  QString CountsText() const;
  QString Message() const;
  // The end-of-batch banner's text; empty while none is shown.
  QString BannerText() const;
  // The image card's text, all lines.
  QString CardText() const;
  // The history list's rows, newest first, as shown.
  QStringList HistoryRows() const;
  // How many history rows are kept.
  static constexpr int kHistoryRows = 50;
  // Columns of tiles now.
  int Columns() const { return columns_; }

  // The last session's tiles, image, kind and options, when the settings hold some; Restore puts
  // them back. The window offers it at start.
  bool RestoreOffered() const;
  void RestoreLastSession();

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildControls();
  void ChooseImage();
  void ExamineCurrentImage();
  void ShowCard(const ImageFacts& facts);
  bool StartTile(StationTile& tile);
  void StartBatch(const std::vector<StationTile*>& tiles);
  void OnTileEnded(StationTile& tile, const RunOutcome& o);
  void EndBatchIfOver();
  void ShowCounts();
  void ShowMessage(const QString& text);
  void ReloadHistory();
  void ShowHistory(const std::vector<RunRecord>& runs);
  void UpdateLiveRows();
  void OnPortChange(const std::string& path, platform::PortChange change);
  void CheckPresence();
  void WatchFolders();
  // Starts an armed tile once its port's device, just appeared, is ready.
  void StartWhenReady(StationTile* tile, std::shared_ptr<platform::NewDevice> device);
  void ArmTile(StationTile& tile);
  void ShowPresence(StationTile& tile);
  void RefreshPortChoices();
  void Relayout(bool force = false);
  void OpenLog(StationTile& tile);
  void UpdateLockedControls();
  // Soon; WriteSettings at once.
  void SaveSettings();
  void WriteSettings();
  void OfferRestore();
  StationTile* SameDevice(const std::string& port, const StationTile* except) const;

  FileChooser chooseFile_;
  StationTile::Confirm confirm_;
  int silenceLimitMs_ = static_cast<int>(kDefaultStepLimitMs);
  std::string image_;
  std::optional<ImageFacts> facts_;
  int examining_ = 0;  // the newest examination asked for; older answers are dropped
  int done_ = 0;
  int failed_ = 0;
  bool autoStart_ = false;
  bool compact_ = false;
  bool closingForSignal_ = false;
  // Nothing is saved until the last session has been offered back and answered.
  bool restorePending_ = true;
  int columns_ = 0;
  std::vector<StationTile*> tiles_;  // children of the tile area, in the order added
  // Tiles that start by themselves when their port appears.
  std::set<StationTile*> armed_;
  std::map<StationTile*, bool> present_;
  // The batch going on: the tiles not yet ended, and those that ended.
  std::set<StationTile*> batch_;
  std::vector<QString> batchPassed_;
  std::vector<QString> batchFailed_;
  bool batchGoing_ = false;
  bool historyPending_ = false;  // a reading of the record file is under way
  bool historyAgain_ = false;    // and another is wanted after it
  std::map<std::string, QTreeWidgetItem*> liveRows_;
  std::set<std::string> knownIds_;  // of every run in the file at the last reading

  QLineEdit* imagePath_ = nullptr;
  QPushButton* choose_ = nullptr;
  QComboBox* kind_ = nullptr;
  QCheckBox* lock_ = nullptr;
  QFrame* card_ = nullptr;
  QLabel* cardTitle_ = nullptr;
  QLabel* cardFacts_ = nullptr;
  QLabel* cardChecks_ = nullptr;
  QComboBox* port_ = nullptr;
  QPushButton* add_ = nullptr;
  QPushButton* addAll_ = nullptr;
  QPushButton* startAll_ = nullptr;
  QPushButton* retry_ = nullptr;
  QCheckBox* auto_ = nullptr;
  QCheckBox* compactBox_ = nullptr;
  QCheckBox* sound_ = nullptr;
  QFrame* restoreBar_ = nullptr;
  QLabel* restoreText_ = nullptr;
  QLabel* banner_ = nullptr;
  QLabel* counts_ = nullptr;
  QLabel* message_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QGridLayout* tileGrid_ = nullptr;
  QTreeWidget* history_ = nullptr;
  QFileSystemWatcher* watcher_ = nullptr;
  QuitSignals* quitSignals_ = nullptr;
  QTimer presenceCheck_;
  QTimer liveRowsTimer_;
  QTimer saveTimer_;

  // Reads the record file and examines images off the window's thread.
  ProtocolThread reader_;
  // Last: stopped and joined first, so that no change is reported into a window going away.
  std::unique_ptr<platform::PortMonitor> monitor_;
};

// Opens a station of its own, as a window beside the one it is opened from.
void OpenStationWindow();

}  // namespace wick::ui
