// The station: many boxes upgraded from one window, one tile per port, for service benches and
// production lines. Its parts: the image card (station_card.h), the tiles (station_tile.h) in their
// grid (station_grid.h), the day's table of runs (station_history.h), whether each port is there
// (station_presence.h), what starts by itself (station_autostart.h), the lock (station_lock.h),
// the counts (station_tally.h) and what is kept between sessions (station_settings.h).
//
// Batches: Start all starts every tile whose port is present (a tile with no port shows a grey
// "no box", no failure) and asks before running again the tiles that passed with this image, and
// before a batch the kind's usual start code cannot serve; Retry failed starts the failed ones
// alone, with the image they failed with. The banner says when the batch is over, with the ports
// that failed, until the next start.
//
// Box after box on a fixed socket (the port never goes away): Next box on a tile (its button, F1
// to F12 and Shift+F1 to F12 by the tile's place, or Enter, Space or N on the tile) clears the
// last box's result and upgrades the new box with the station's image.
//
// While any tile runs, the image and the kind stay as they are, whatever the lock says. Closing
// with runs going asks first (Stay is the default); leaving stops each run in words, writes its
// interrupted line and drops DTR before the window goes. A quit signal does the same. The tiles,
// image, kind, lock and options are kept between sessions and offered back at the next start;
// Restore never starts a box by itself.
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
#include "ui/station_lock.h"
#include "ui/station_settings.h"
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
  // Every question the station and its tiles ask (stop, leave, again, unlock, remove); true goes
  // ahead. Tests replace it.
  void SetConfirm(StationTile::Confirm confirm);
  void SetPinAsker(StationLock::PinAsker asker) { lock_->SetPinAsker(std::move(asker)); }
  void SetSilenceLimit(int ms);

  // As if chosen: the kind follows the file's extension (the first of two for .tav). Refused
  // while locked or while a tile runs.
  void SetImage(const std::string& path);
  const std::string& Image() const { return image_; }
  void SetMode(int32_t mode);
  int32_t Mode() const;
  // A tile for the port, or the one it has already. Nothing, with the reason shown, while locked
  // or when another tile has the same device under another name.
  StationTile* AddPort(const std::string& port);
  // A tile for every serial port present that has none yet; how many were added.
  int AddAllPresentPorts();
  // Removes the tile, after asking; not while it runs or the station is locked.
  void RemoveTile(StationTile& tile);
  void StartAll();
  void RetryFailed();
  // A new box on the tile's port: its last result goes, and the box gets the station's image.
  void NextBox(StationTile& tile);
  void SetAutoStart(bool on);
  void SetLineStart(bool on);
  // Locks without asking; unlocking through here does not ask either (the session, tests). The
  // Lock box asks.
  void SetLocked(bool on);
  bool Locked() const { return lock_->On(); }
  void SetCompact(bool on);
  void SetSound(bool on);
  // Quick replies for the next run of every tile (remembered).
  void SetQuickReplies(bool on);
  // After asking: a new shift, its counts from zero.
  void ResetShift();
  // The window stops its runs and closes on SIGTERM, SIGINT and SIGHUP, as after a confirmed close.
  void StopOnQuitSignals();

  std::vector<StationTile*> Tiles() const { return tiles_; }
  const ShiftCounts& Shift() const { return tally_.Shift(); }
  int DoneCount() const { return tally_.Shift().done; }
  int FailedCount() const { return tally_.Shift().failed; }
  QString CountsText() const;
  QString Message() const;
  // The end-of-batch banner's text; empty while none is shown.
  QString BannerText() const;
  // The image card's text, all lines, and its colour.
  QString CardText() const;
  const ImageCard& Card() const { return *c_.card; }
  // The day's table, newest first, the cells of a row joined with " | ".
  QStringList HistoryRows() const;
  const RunHistory& History() const { return *history_; }
  // Columns of tiles now.
  int Columns() const;
  QWidget* TileArea() const;

  // The last session's tiles, image, kind, lock and options, when the settings hold some;
  // Restore puts them back. The window offers it at start.
  bool RestoreOffered() const { return restorePending_; }
  void RestoreLastSession();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void Wire();
  void MakeNextBoxKeys();
  void ChooseImage();
  bool Ask(const QString& question, bool yesByDefault);
  bool ImageLocked();
  bool StartTile(StationTile& tile, const std::string& image, int32_t mode);
  void StartBatch(const std::vector<StationTile*>& tiles, bool withTheirOwnImage = false);
  void OnTileEnded(StationTile& tile, const RunOutcome& o, const RunRecord& record);
  bool AnyBusy() const;
  void ShowBanner();
  void ShowCounts();
  void ShowMessage(const QString& text);
  void UpdateLiveRows();
  // Its last run passed with the image and kind the station would start now.
  bool PassedHere(const StationTile& tile) const;
  void RefreshPortChoices();
  void FollowPorts();
  void Relayout();
  // The day's table gives the tiles the height they need, down to a few rows of its own.
  void FitTable();
  void UpdateLockedControls();
  // Choose and Kind, off while any tile runs.
  void UpdateFrozen();
  // Soon; WriteSettings at once.
  void SaveSettings();
  void WriteSettings();
  void OfferRestore();
  void ShowRestoreOffer();
  StationTile* SameDevice(const std::string& port, const StationTile* except) const;
  StationTile* TileOf(const std::string& port) const;

  FileChooser chooseFile_;
  StationTile::Confirm confirm_;
  int silenceLimitMs_ = static_cast<int>(kDefaultStepLimitMs);
  bool quickReplies_ = false;
  std::string image_;
  bool compact_ = false;
  bool closingForSignal_ = false;
  bool askingToLeave_ = false;  // the question to leave is open
  // Nothing is saved until the last session has been offered back and answered.
  bool restorePending_ = true;
  StationSession offered_;           // the last session, as offered
  std::string restoredSha256_;       // of the image restored, as the last session knew it
  std::vector<StationTile*> tiles_;  // children of the tile area, in the order added
  StationTally tally_;

  RunHistory* history_ = nullptr;
  StationPresence* presence_ = nullptr;
  StationControls c_;
  TileGrid* grid_ = nullptr;
  AutoStart* autoStart_ = nullptr;
  StationLock* lock_ = nullptr;
  QuitSignals* quitSignals_ = nullptr;
  QTimer liveRowsTimer_;
  QTimer saveTimer_;
};

// Opens a station of its own, as a window beside the one it is opened from.
void OpenStationWindow();

}  // namespace wick::ui
