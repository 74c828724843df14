// The station: many boxes upgraded from one window, one tile per port, for service benches and
// production lines. The image and the kind are chosen once and shown on a card (image_card.h); a
// Lock freezes them and the set of tiles during a batch. Each tile runs its own session on its own
// protocol thread.
//
// Batches: Start all starts every tile whose port is present (a tile with no port shows a grey
// "no box", no failure) and asks before running again the tiles that passed with this image;
// Retry failed starts the failed ones alone. A banner says when the batch is over, with the ports
// that failed. The day's runs are listed in a table (station_history.h), newest first.
//
// Started by itself: with "Start when the box's port appears", a tile whose port is absent waits
// and starts when the port appears (an adapter plugged in; station_presence.h). A tile armed while
// its port is present starts at once, unless its last run passed with this image: then it waits
// for the next box (its port going and coming back). After a run it waits for the next box the
// same way.
//
// Closing with runs going asks first (Stay is the default); leaving stops each run in words,
// writes its interrupted line and drops DTR before the window goes. A quit signal does the same.
// The tiles, image, kind and options are kept between sessions (station_settings.h) and offered
// back at the next start.
#pragma once

#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <string>
#include <vector>

#include "platform/port_monitor.h"
#include "ui/chrome.h"
#include "ui/station_controls.h"
#include "ui/station_tally.h"
#include "ui/station_tile.h"

namespace wick::ui {

class AutoStart;
class QuitSignals;
class RunHistory;
class StationPresence;
class TileGrid;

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
  int DoneCount() const { return tally_.Done(); }
  int FailedCount() const { return tally_.Failed(); }
  QString CountsText() const;
  QString Message() const;
  // The end-of-batch banner's text; empty while none is shown.
  QString BannerText() const;
  // The image card's text, all lines.
  QString CardText() const;
  // The day's table, newest first, the cells of a row joined with " | ".
  QStringList HistoryRows() const;
  const RunHistory& History() const { return *history_; }
  // Columns of tiles now.
  int Columns() const;

  // The last session's tiles, image, kind and options, when the settings hold some; Restore puts
  // them back. The window offers it at start.
  bool RestoreOffered() const;
  void RestoreLastSession();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void Wire();
  void ChooseImage();
  bool StartTile(StationTile& tile);
  void StartBatch(const std::vector<StationTile*>& tiles);
  void OnTileEnded(StationTile& tile, const RunOutcome& o, const RunRecord& record);
  void ShowBanner();
  void ShowCounts();
  void ShowMessage(const QString& text);
  void UpdateLiveRows();
  void OnPresence(const std::string& port, bool present);
  // Its last run passed with the image and kind the station would start now.
  bool PassedHere(const StationTile& tile) const;
  void RefreshPortChoices();
  void FollowPorts();
  void Relayout();
  void UpdateLockedControls();
  // Soon; WriteSettings at once.
  void SaveSettings();
  void WriteSettings();
  void OfferRestore();
  StationTile* SameDevice(const std::string& port, const StationTile* except) const;
  StationTile* TileOf(const std::string& port) const;

  FileChooser chooseFile_;
  StationTile::Confirm confirm_;
  int silenceLimitMs_ = static_cast<int>(kDefaultStepLimitMs);
  std::string image_;
  bool compact_ = false;
  bool closingForSignal_ = false;
  // Nothing is saved until the last session has been offered back and answered.
  bool restorePending_ = true;
  std::vector<StationTile*> tiles_;  // children of the tile area, in the order added
  StationTally tally_;

  RunHistory* history_ = nullptr;
  StationPresence* presence_ = nullptr;
  TileGrid* grid_ = nullptr;
  AutoStart* autoStart_ = nullptr;
  StationControls c_;
  QuitSignals* quitSignals_ = nullptr;
  QTimer liveRowsTimer_;
  QTimer saveTimer_;
};

// Opens a station of its own, as a window beside the one it is opened from.
void OpenStationWindow();

}  // namespace wick::ui
