// The station: many boxes upgraded from one window, one tile per port, for service benches and
// production lines. The image and the kind are chosen once; each tile runs its own session on its
// own protocol thread. Counts of done and failed runs since the station opened, and a history read
// back from the day's record file.
//
// Started by itself: with "Start when the box's port appears", a tile whose port is absent waits
// and starts its run when the device appears (a box's adapter plugged in). The port monitor
// (inotify) reports it; where inotify cannot be had, each absent tile's device is looked for once
// a second instead.
#pragma once

#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/port_monitor.h"
#include "protocol/run_record.h"
#include "ui/chrome.h"
#include "ui/station_tile.h"
#include "util/task_queue.h"

class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace wick::ui {

class StationWindow : public QWidget {
  Q_OBJECT

 public:
  using FileChooser = ui::FileChooser;

  // folders: where devices appear (tests give folders of their own).
  explicit StationWindow(QWidget* parent = nullptr, platform::PortFolders folders = {});
  ~StationWindow() override;

  void SetFileChooser(FileChooser chooser) { chooseFile_ = std::move(chooser); }
  // For every tile, present and future.
  void SetConfirm(StationTile::Confirm confirm);
  void SetSilenceLimit(int ms);

  // As if chosen: the kind follows the file's extension (the first of two for .tav).
  void SetImage(const std::string& path);
  void SetMode(int32_t mode);
  int32_t Mode() const;
  // A tile for the port, or the one it has already.
  StationTile* AddPort(const std::string& port);
  void RemoveTile(StationTile& tile);
  // Starts every tile that is not running, one per turn of the event loop.
  void StartAll();
  void SetAutoStart(bool on);

  std::vector<StationTile*> Tiles() const { return tiles_; }
  int DoneCount() const { return done_; }
  int FailedCount() const { return failed_; }
  // The history list's rows, newest first, as shown.
  QStringList HistoryRows() const;
  // How many history rows are kept.
  static constexpr int kHistoryRows = 50;

 private:
  void BuildControls();
  void ChooseImage();
  void StartTile(StationTile& tile);
  void OnTileEnded(StationTile& tile, const RunOutcome& o);
  void ShowCounts();
  void ReloadHistory();
  void ShowHistory(const std::vector<RunRecord>& runs);
  void OnPortChange(const std::string& path, platform::PortChange change);
  void LookForAbsentPorts();
  void ArmTile(StationTile& tile);
  void RefreshPortChoices();
  StationTile* TileFor(const std::string& path);

  FileChooser chooseFile_;
  StationTile::Confirm confirm_;
  int silenceLimitMs_ = static_cast<int>(kDefaultStepLimitMs);
  std::string image_;
  int done_ = 0;
  int failed_ = 0;
  bool autoStart_ = false;
  std::vector<StationTile*> tiles_;  // children of the tile area, in the order added
  // Tiles that wait for their port to appear before they start by themselves.
  std::set<StationTile*> armed_;
  bool historyPending_ = false;  // a reading of the record file is under way
  bool historyAgain_ = false;    // and another is wanted after it

  QLineEdit* imagePath_ = nullptr;
  QPushButton* choose_ = nullptr;
  QComboBox* kind_ = nullptr;
  QComboBox* port_ = nullptr;
  QPushButton* add_ = nullptr;
  QPushButton* startAll_ = nullptr;
  QCheckBox* auto_ = nullptr;
  QLabel* counts_ = nullptr;
  QLabel* message_ = nullptr;
  QGridLayout* tileGrid_ = nullptr;
  QTreeWidget* history_ = nullptr;
  QTimer presenceCheck_;

  // Reads the record file off the window's thread.
  ProtocolThread reader_;
  // Last: stopped and joined first, so that no change is reported into a window going away.
  std::unique_ptr<platform::PortMonitor> monitor_;
};

// Opens a station of its own, as a window beside the one it is opened from.
void OpenStationWindow();

}  // namespace wick::ui
