// The station window's tiles: one a device, added by name or all present at once, removed after
// a question, and placed in the grid with their Next box keys. (The window itself is in
// station_window.cpp.)
#include <QComboBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QScrollArea>
#include <QShortcut>
#include <QTableView>
#include <algorithm>

#include "platform/port_list.h"
#include "ui/port_identity.h"
#include "ui/station_autostart.h"
#include "ui/station_grid.h"
#include "ui/station_history.h"
#include "ui/station_presence.h"
#include "ui/station_window.h"
#include "ui/tile_log.h"

namespace wick::ui {

namespace {

// Tiles whose Next box has a key of the station's own: F1 to F12, then Shift with them.
constexpr int kNextBoxKeys = 24;

// Places 0 to 11 give F1 to F12 and places 12 to 23 the same keys with Shift: place 13 gives
// "Shift+" and 13 % 12 + 1 = 2, so "Shift+F2".
QString KeyName(int place) {
  return QStringLiteral("%1F%2")
      .arg(place >= 12 ? QStringLiteral("Shift+") : QString())
      .arg(place % 12 + 1);
}

}  // namespace

// The keys are bound to places, not tiles: each press looks its place up in tiles_ at that moment,
// so after a removal the later tiles move up a key, and a key past the last tile does nothing.
void StationWindow::MakeNextBoxKeys() {
  for (int place = 0; place < kNextBoxKeys; ++place) {
    auto* key = new QShortcut(QKeySequence(KeyName(place)), this);
    connect(key, &QShortcut::activated, this, [this, place] {
      if (static_cast<size_t>(place) < tiles_.size()) {
        NextBox(*tiles_[static_cast<size_t>(place)]);
      }
    });
  }
}

// Goes by SamePort, not string equality, so one device under two names is found; except leaves one
// tile out of the search.
StationTile* StationWindow::SameDevice(const std::string& port, const StationTile* except) const {
  for (StationTile* tile : tiles_) {
    if (tile != except && SamePort(tile->Port(), port)) {
      return tile;
    }
  }
  return nullptr;
}

StationTile* StationWindow::TileOf(const std::string& port) const {
  for (StationTile* tile : tiles_) {
    if (tile->Port() == port) {
      return tile;
    }
  }
  return nullptr;
}

// An exact name that already has a tile gets that tile even while locked; otherwise the lock, then
// another name for the same device, refuse with their reason in the message line and null.
StationTile* StationWindow::AddPort(const std::string& port) {
  if (StationTile* tile = TileOf(port)) {
    return tile;
  }
  if (Locked()) {
    ShowMessage(QStringLiteral("The station is locked: unlock it to add %1.")
                    .arg(QString::fromStdString(port)));
    return nullptr;
  }
  if (StationTile* first = SameDevice(port, nullptr)) {
    ShowMessage(QStringLiteral("%1 is the same device as tile %2 (%3): one tile a device.")
                    .arg(QString::fromStdString(port), first->Name(),
                         QString::fromStdString(first->Port())));
    return nullptr;
  }
  auto* tile = new StationTile(port, grid_->Area());
  tile->SetSilenceLimit(silenceLimitMs_);
  tile->SetQuickReplies(quickReplies_);
  tile->SetCompact(compact_);
  tile->SetLocked(Locked());
  if (confirm_) {
    tile->SetConfirm(confirm_);
  }
  tile->onStartClicked = [this](StationTile& t) { StartTile(t, image_, Mode()); };
  tile->onNextBox = [this](StationTile& t) { NextBox(t); };
  tile->onRemoveClicked = [this](StationTile& t) { RemoveTile(t); };
  tile->onStarted = [this](StationTile&, const RunRecord& record) { history_->Started(record); };
  tile->onEnded = [this](StationTile& t, const RunOutcome& o, const RunRecord& record) {
    OnTileEnded(t, o, record);
  };
  tile->onClicked = [this](StationTile& t) { ShowTileLog(this, t); };
  tile->onLineSignal = [this](StationTile& t, bool up) { autoStart_->LineChanged(t, up); };
  tile->onNoModemLines = [this](StationTile& t) { autoStart_->ShowWords(t); };
  // Once listed, the tile is followed for presence, placed with its key, made known to auto start
  // and saved.
  tiles_.push_back(tile);
  FollowPorts();
  Relayout();
  autoStart_->Added(*tile);
  ShowMessage({});
  SaveSettings();
  return tile;
}

// A port goes by its by-id name when it has one, else by its path; ports whose device already has
// a tile are skipped, and a refused add counts nothing.
int StationWindow::AddAllPresentPorts() {
  int added = 0;
  for (const platform::SerialPortInfo& p : platform::ListSerialPorts()) {
    const std::string port = p.byId.empty() ? p.path : p.byId;
    if (SameDevice(port, nullptr) == nullptr) {
      added += AddPort(port) != nullptr ? 1 : 0;
    }
  }
  ShowMessage(added == 0 ? QStringLiteral("No serial port without a tile was found.") : QString());
  return added;
}

// Returns without a word while the tile runs or the station is locked; the question defaults to
// No.
void StationWindow::RemoveTile(StationTile& tile) {
  if (tile.Busy() || Locked()) {
    return;
  }
  const QString question =
      QStringLiteral(
          "Remove the tile of %1 (%2)? Its log goes with it; the day's table keeps its "
          "runs.")
          .arg(tile.Name(), QString::fromStdString(tile.Port()));
  if (!Ask(question, false)) {
    return;
  }
  autoStart_->Removed(tile);
  // Only when the tally dropped something of the tile; the banner is redrawn on a later turn of
  // the event loop, once the tile is gone.
  if (tally_.Drop(&tile)) {
    QTimer::singleShot(0, this, [this] { ShowBanner(); });
  }
  tiles_.erase(std::remove(tiles_.begin(), tiles_.end(), &tile), tiles_.end());
  c_.tileGrid->removeWidget(&tile);
  delete &tile;
  // The tiles after the removed one move up a place and, through Relayout, take the Next box key
  // before theirs.
  FollowPorts();
  Relayout();
  SaveSettings();
}

void StationWindow::FollowPorts() {
  std::vector<std::string> ports;
  for (StationTile* tile : tiles_) {
    ports.push_back(tile->Port());
  }
  presence_->Follow(ports);
}

int StationWindow::Columns() const {
  return grid_->Columns();
}

QWidget* StationWindow::TileArea() const {
  return c_.scroll->viewport();
}

void StationWindow::FitTable() {
  // The tiles first: the day's table takes what they leave, at least three rows.
  const int row = c_.history->verticalHeader()->defaultSectionSize();
  const int least =
      c_.history->horizontalHeader()->sizeHint().height() + 2 * c_.history->frameWidth() + row * 3;
  // shared is the height the scroll area and the table split. For example 500 and 200 share 700;
  // tiles needing 600 leave 100, and if three rows with header and frames need 116, the table gets
  // 116.
  const int shared = c_.scroll->height() + c_.history->height();
  const int height = std::max(least, shared - grid_->NeededHeight());
  if (height != c_.history->height()) {
    c_.history->setFixedHeight(height);
  }
}

void StationWindow::Relayout() {
  grid_->Place(tiles_, StationTile::MinWidth(compact_));
  FitTable();
  // Only the first 24 tiles get a key name; any after them get an empty one.
  for (size_t i = 0; i < tiles_.size(); ++i) {
    tiles_[i]->SetNextBoxKey(i < kNextBoxKeys ? KeyName(static_cast<int>(i)) : QString());
  }
}

}  // namespace wick::ui
