#include "ui/station_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QTableView>
#include <algorithm>

#include "platform/port_list.h"
#include "platform/port_names.h"
#include "protocol/upgrade_kinds.h"
#include "ui/paced_queue.h"
#include "ui/port_identity.h"
#include "ui/quit_signals.h"
#include "ui/station_autostart.h"
#include "ui/station_card.h"
#include "ui/station_grid.h"
#include "ui/station_history.h"
#include "ui/station_presence.h"
#include "ui/station_questions.h"
#include "ui/station_settings.h"
#include "ui/station_words.h"

namespace wick::ui {

namespace {

const char* const kClosedWhy = "stopped because the station was closed";

}  // namespace

StationWindow::StationWindow(QWidget* parent, platform::PortFolders folders)
    : QWidget(parent), chooseFile_(ChooseWithDialog) {
  setObjectName(QStringLiteral("station"));
  setWindowTitle(QStringLiteral("Wickflash station"));
  setWindowIcon(AppIcon());
  history_ = new RunHistory(this);
  presence_ = new StationPresence(folders, this);
  c_ = BuildStationControls(*this, *history_);
  grid_ = new TileGrid(*c_.scroll, *c_.tileGrid);
  autoStart_ = new AutoStart([this](StationTile& t) { return !image_.empty() && StartTile(t); },
                             [this](const StationTile& t) { return PassedHere(t); }, this);
  Wire();
  RefreshPortChoices();
  if (const QString problem = presence_->Problem(); !problem.isEmpty()) {
    ShowMessage(QStringLiteral("Ports are looked for once a second (%1).").arg(problem));
  }
  // The day's table: read once now, again only when the day changes.
  history_->Load(DailyRunRecordPath());
  liveRowsTimer_.setInterval(1000);
  connect(&liveRowsTimer_, &QTimer::timeout, this, [this] { UpdateLiveRows(); });
  liveRowsTimer_.start();
  saveTimer_.setSingleShot(true);
  saveTimer_.setInterval(300);
  connect(&saveTimer_, &QTimer::timeout, this, [this] { WriteSettings(); });
  ShowCounts();
  SetCompact(false);
  resize(1200, 760);
  OfferRestore();
}

StationWindow::~StationWindow() {
  if (saveTimer_.isActive()) {
    WriteSettings();
  }
  // The tiles go before the rest: each closes its port on its own thread.
  for (StationTile* tile : tiles_) {
    delete tile;
  }
  tiles_.clear();
}

void StationWindow::Wire() {
  connect(c_.choose, &QPushButton::clicked, this, [this] { ChooseImage(); });
  connect(c_.kind, &QComboBox::currentIndexChanged, this, [this] {
    c_.card->Examine(image_, Mode());
    SaveSettings();
  });
  connect(c_.lock, &QCheckBox::toggled, this, [this](bool on) { SetLocked(on); });
  connect(c_.add, &QPushButton::clicked, this, [this] {
    QString typed = c_.port->currentText().trimmed();
    int at = c_.port->findText(typed);
    std::string port = at >= 0 && c_.port->itemData(at).isValid()
                           ? c_.port->itemData(at).toString().toStdString()
                           : typed.toStdString();
    if (!port.empty()) {
      AddPort(port);
    }
  });
  connect(c_.addAll, &QPushButton::clicked, this, [this] { AddAllPresentPorts(); });
  connect(c_.startAll, &QPushButton::clicked, this, [this] { StartAll(); });
  connect(c_.retry, &QPushButton::clicked, this, [this] { RetryFailed(); });
  connect(c_.autoStart, &QCheckBox::toggled, this, [this](bool on) { SetAutoStart(on); });
  connect(c_.compact, &QCheckBox::toggled, this, [this](bool on) { SetCompact(on); });
  connect(c_.sound, &QCheckBox::toggled, this, [this](bool on) { SetSound(on); });
  connect(c_.restore, &QPushButton::clicked, this, [this] { RestoreLastSession(); });
  connect(c_.dismissRestore, &QPushButton::clicked, this, [this] {
    restorePending_ = false;
    c_.restoreBar->hide();
    SaveSettings();
  });
  connect(presence_, &StationPresence::portsChanged, this, [this] { RefreshPortChoices(); });
  connect(presence_, &StationPresence::presenceChanged, this,
          [this](const std::string& port, bool present) { OnPresence(port, present); });
}

// ---- the image, the lock, the options ----

void StationWindow::ChooseImage() {
  if (Locked()) {
    return;
  }
  if (auto chosen = chooseFile_(QStringLiteral("Images (*.tav *.exx *.tvu);;All files (*)"))) {
    SetImage(*chosen);
  }
}

void StationWindow::SetImage(const std::string& path) {
  if (Locked()) {
    ShowMessage(QStringLiteral("The station is locked: unlock it to change the image."));
    return;
  }
  image_ = path;
  c_.imagePath->setText(QString::fromStdString(path));
  c_.imagePath->setCursorPosition(0);
  std::vector<const UpgradeKind*> kinds = KindsForFile(path);
  const QSignalBlocker quiet(c_.kind);
  if (!kinds.empty()) {
    SetMode(kinds.front()->mode);
  }
  ShowMessage({});
  c_.card->Examine(image_, Mode());
  SaveSettings();
}

void StationWindow::SetMode(int32_t mode) {
  if (Locked()) {
    return;
  }
  int at = c_.kind->findData(static_cast<int>(mode));
  if (at >= 0 && at != c_.kind->currentIndex()) {
    c_.kind->setCurrentIndex(at);
    c_.card->Examine(image_, Mode());
    SaveSettings();
  }
}

int32_t StationWindow::Mode() const {
  return c_.kind->currentData().toInt();
}

QString StationWindow::CardText() const {
  return c_.card->Text();
}

void StationWindow::SetLocked(bool on) {
  if (c_.lock->isChecked() != on) {
    c_.lock->setChecked(on);  // comes back here through toggled
    return;
  }
  UpdateLockedControls();
}

bool StationWindow::Locked() const {
  return c_.lock->isChecked();
}

void StationWindow::UpdateLockedControls() {
  const bool locked = Locked();
  for (QWidget* w :
       std::initializer_list<QWidget*>{c_.choose, c_.kind, c_.port, c_.add, c_.addAll}) {
    w->setEnabled(!locked);
  }
  for (StationTile* tile : tiles_) {
    tile->SetLocked(locked);
  }
}

void StationWindow::SetCompact(bool on) {
  compact_ = on;
  if (c_.compact->isChecked() != on) {
    const QSignalBlocker quiet(c_.compact);
    c_.compact->setChecked(on);
  }
  for (StationTile* tile : tiles_) {
    tile->SetCompact(on);
  }
  c_.card->SetCompact(on);
  // In compact mode the day's table keeps to a few rows.
  c_.history->setFixedHeight(c_.history->fontMetrics().lineSpacing() * (on ? 5 : 9));
  Relayout();
  SaveSettings();
}

void StationWindow::SetSound(bool on) {
  if (c_.sound->isChecked() != on) {
    const QSignalBlocker quiet(c_.sound);
    c_.sound->setChecked(on);
  }
  SaveSettings();
}

void StationWindow::SetConfirm(StationTile::Confirm confirm) {
  confirm_ = std::move(confirm);
  for (StationTile* tile : tiles_) {
    tile->SetConfirm(confirm_);
  }
}

void StationWindow::SetSilenceLimit(int ms) {
  silenceLimitMs_ = ms;
  for (StationTile* tile : tiles_) {
    tile->SetSilenceLimit(ms);
  }
}

void StationWindow::ShowMessage(const QString& text) {
  c_.message->setText(text);
  c_.message->setVisible(!text.isEmpty());
}

QString StationWindow::Message() const {
  return c_.message->text();
}

// ---- tiles ----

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
  tile->SetCompact(compact_);
  tile->SetLocked(Locked());
  if (confirm_) {
    tile->SetConfirm(confirm_);
  }
  tile->onStartClicked = [this](StationTile& t) { StartTile(t); };
  tile->onRemoveClicked = [this](StationTile& t) { RemoveTile(t); };
  tile->onStarted = [this](StationTile&, const RunRecord& record) { history_->Started(record); };
  tile->onEnded = [this](StationTile& t, const RunOutcome& o, const RunRecord& record) {
    OnTileEnded(t, o, record);
  };
  tile->onClicked = [this](StationTile& t) { ShowTileLog(this, t); };
  tiles_.push_back(tile);
  FollowPorts();
  Relayout();
  autoStart_->Added(*tile);
  SaveSettings();
  return tile;
}

int StationWindow::AddAllPresentPorts() {
  int added = 0;
  for (const platform::SerialPortInfo& p : platform::ListSerialPorts()) {
    const std::string port = p.byId.empty() ? p.path : p.byId;
    if (SameDevice(port, nullptr) != nullptr) {
      continue;
    }
    added += AddPort(port) != nullptr ? 1 : 0;
  }
  ShowMessage(added == 0 ? QStringLiteral("No serial port without a tile was found.") : QString());
  return added;
}

void StationWindow::RemoveTile(StationTile& tile) {
  if (tile.Busy() || Locked()) {
    return;
  }
  autoStart_->Removed(tile);
  if (tally_.Drop(&tile)) {
    QTimer::singleShot(0, this, [this] { ShowBanner(); });
  }
  tiles_.erase(std::remove(tiles_.begin(), tiles_.end(), &tile), tiles_.end());
  c_.tileGrid->removeWidget(&tile);
  delete &tile;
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

void StationWindow::Relayout() {
  grid_->Place(tiles_, compact_ ? 230 : 290);
}

// ---- runs and batches ----

bool StationWindow::StartTile(StationTile& tile) {
  if (tile.Busy()) {
    return false;
  }
  if (image_.empty()) {
    ShowMessage(QStringLiteral("Choose the image first."));
    return false;
  }
  // Names can change what they lead to between adds: the device is looked at again.
  for (StationTile* other : tiles_) {
    if (other != &tile && other->Busy() && SamePort(other->Port(), tile.Port())) {
      ShowMessage(
          QStringLiteral("%1 now leads to the device tile %2 (%3) is upgrading: not started.")
              .arg(QString::fromStdString(tile.Port()), other->Name(),
                   QString::fromStdString(other->Port())));
      return false;
    }
  }
  autoStart_->Starting(tile);
  // The file of the day the run starts on holds both of its lines; a new day, a new table.
  const std::string recordPath = DailyRunRecordPath();
  history_->Load(recordPath);
  tile.Start(image_, Mode(), recordPath);
  return true;
}

void StationWindow::StartBatch(const std::vector<StationTile*>& tiles) {
  if (tiles.empty()) {
    return;
  }
  tally_.BeginBatch(tiles);
  c_.banner->hide();
  // A few starts per turn of the event loop: with many tiles, starting them all in one go would
  // hold the window up for tens of milliseconds.
  for (StationTile* tile : tiles) {
    PacedQueue::Window().Add(tile, [this, tile] {
      if (tally_.InBatch(tile) && !StartTile(*tile) && tally_.Drop(tile)) {
        ShowBanner();
      }
    });
  }
  ShowCounts();
}

void StationWindow::StartAll() {
  if (image_.empty()) {
    ShowMessage(QStringLiteral("Choose the image first."));
    return;
  }
  std::vector<StationTile*> start;
  std::vector<StationTile*> again;
  for (StationTile* tile : tiles_) {
    if (tile->Busy()) {
      continue;
    }
    if (!PortPresent(tile->Port())) {
      tile->ShowNoBox();
      continue;
    }
    if (PassedHere(*tile)) {
      again.push_back(tile);
    } else {
      start.push_back(tile);
    }
  }
  if (!again.empty()) {
    std::vector<QString> names;
    for (StationTile* tile : again) {
      names.push_back(tile->Name());
    }
    const QString question =
        QStringLiteral("%1 passed with this image already (%2). Upgrade %3 again?")
            .arg(Count(again.size(), "tile", "tiles"), Names(names),
                 again.size() == 1 ? QStringLiteral("it") : QStringLiteral("them"));
    const bool yes = confirm_ ? confirm_(question) : AskYesNo(this, question, false);
    if (yes) {
      start.insert(start.end(), again.begin(), again.end());
    }
  }
  StartBatch(start);
}

void StationWindow::RetryFailed() {
  if (image_.empty()) {
    ShowMessage(QStringLiteral("Choose the image first."));
    return;
  }
  std::vector<StationTile*> start;
  for (StationTile* tile : tiles_) {
    if (tile->Busy() || !tile->FailedLast()) {
      continue;
    }
    if (!PortPresent(tile->Port())) {
      tile->ShowNoBox();
      continue;
    }
    start.push_back(tile);
  }
  StartBatch(start);
}

void StationWindow::OnTileEnded(StationTile& tile, const RunOutcome& o, const RunRecord& record) {
  history_->Ended(record);
  if (tally_.Ended(&tile, o.Done())) {
    ShowBanner();
  }
  ShowCounts();
  autoStart_->RunEnded(tile);
}

bool StationWindow::PassedHere(const StationTile& tile) const {
  return tile.Passed() && tile.RunImage() == image_ && tile.RunMode() == Mode();
}

void StationWindow::ShowBanner() {
  if (!tally_.BatchRan()) {
    return;
  }
  c_.banner->setText(tally_.BannerText(tiles_));
  c_.banner->setStyleSheet(
      tally_.BatchFailed()
          ? QStringLiteral("QLabel { background: #c62828; color: white; padding: 6px; }")
          : QStringLiteral("QLabel { background: #2e7d32; color: white; padding: 6px; }"));
  c_.banner->show();
  if (c_.sound->isChecked()) {
    QApplication::beep();
  }
  ShowCounts();
}

QString StationWindow::BannerText() const {
  return c_.banner->isVisibleTo(this) ? c_.banner->text() : QString();
}

void StationWindow::ShowCounts() {
  c_.counts->setText(tally_.CountsText());
  c_.counts->setToolTip(QStringLiteral("Since the station opened"));
}

QString StationWindow::CountsText() const {
  return c_.counts->text();
}

// ---- the day's table ----

void StationWindow::UpdateLiveRows() {
  for (StationTile* tile : tiles_) {
    if (tile->Busy() && !tile->RunId().empty()) {
      const RunOutcome& o = tile->Shown();
      history_->Progress(tile->RunId(), o.blocksSent, o.durationMs, TileStateText(o));
    }
  }
}

QStringList StationWindow::HistoryRows() const {
  return history_->Rows();
}

// ---- ports coming and going ----

void StationWindow::SetAutoStart(bool on) {
  if (c_.autoStart->isChecked() != on) {
    const QSignalBlocker quiet(c_.autoStart);
    c_.autoStart->setChecked(on);
  }
  autoStart_->SetOn(on, tiles_);
  SaveSettings();
}

void StationWindow::OnPresence(const std::string& port, bool present) {
  if (StationTile* tile = TileOf(port)) {
    autoStart_->PortChanged(*tile, present);
  }
}

void StationWindow::RefreshPortChoices() {
  const QString typed = c_.port->currentText();
  c_.port->clear();
  for (const platform::SerialPortInfo& p : platform::ListSerialPorts()) {
    const std::string& stable = p.byId.empty() ? p.path : p.byId;
    c_.port->addItem(QString::fromStdString(p.byId.empty() ? p.path : p.path + "  " + p.byId),
                     QString::fromStdString(stable));
  }
  c_.port->setCurrentText(typed);
}

// ---- closing, signals ----

void StationWindow::closeEvent(QCloseEvent* event) {
  std::vector<StationTile*> busy;
  std::vector<QString> names;
  for (StationTile* tile : tiles_) {
    if (tile->Busy()) {
      busy.push_back(tile);
      names.push_back(tile->Name());
    }
  }
  if (!busy.empty() && !closingForSignal_) {
    const QString question =
        QStringLiteral("%1 being upgraded (%2 %3). Stop them and leave?")
            .arg(busy.size() == 1 ? QStringLiteral("1 box is")
                                  : QStringLiteral("%1 boxes are").arg(busy.size()),
                 busy.size() == 1 ? QStringLiteral("port") : QStringLiteral("ports"), Names(names));
    const bool leave = confirm_ ? confirm_(question) : AskToLeave(this, question);
    if (!leave) {
      event->ignore();
      return;
    }
  }
  for (StationTile* tile : busy) {
    tile->StopNow(closingForSignal_ ? "stopped because the station was told to quit" : kClosedWhy);
  }
  if (!restorePending_ || !tiles_.empty()) {
    restorePending_ = false;
    WriteSettings();
  }
  // Each tile's thread ends its run, writes the interrupted line and closes the port (DTR drops)
  // before the window goes: the tiles are gone, and their threads joined, when this returns.
  for (StationTile* tile : tiles_) {
    delete tile;
  }
  tiles_.clear();
  autoStart_->SetOn(false, tiles_);
  FollowPorts();
  event->accept();
}

void StationWindow::StopOnQuitSignals() {
  if (quitSignals_ != nullptr) {
    return;
  }
  quitSignals_ = new QuitSignals(
      [this](int) {
        // As a confirmed close; the last window closed ends the program.
        closingForSignal_ = true;
        close();
      },
      this);
}

// ---- settings ----

void StationWindow::SaveSettings() {
  if (restorePending_) {
    return;  // the last session stays until the operator has answered
  }
  // Changes that come together (sixty-four tiles restored) are written once.
  if (!saveTimer_.isActive()) {
    saveTimer_.start();
  }
}

void StationWindow::WriteSettings() {
  saveTimer_.stop();
  if (restorePending_) {
    return;
  }
  StationSession s;
  for (StationTile* tile : tiles_) {
    s.ports << QString::fromStdString(tile->Port());
  }
  s.image = image_;
  s.mode = Mode();
  s.autoStart = autoStart_->On();
  s.compact = compact_;
  s.sound = c_.sound->isChecked();
  SaveStationSession(s);
}

void StationWindow::OfferRestore() {
  const StationSession s = LoadStationSession();
  if (s.Empty()) {
    restorePending_ = false;
    return;
  }
  QString text = QStringLiteral("Last session: %1").arg(Count(s.ports.size(), "port", "ports"));
  if (!s.image.empty()) {
    text += QStringLiteral(", image ") + FileName(s.image);
  }
  c_.restoreText->setText(text + QStringLiteral(". Restore it?"));
  c_.restoreBar->show();
}

bool StationWindow::RestoreOffered() const {
  return restorePending_;
}

void StationWindow::RestoreLastSession() {
  // Read whole first: each step below saves the settings as they then stand.
  const StationSession s = LoadStationSession();
  restorePending_ = false;
  c_.restoreBar->hide();
  // An image given on the command line stays.
  if (image_.empty() && !s.image.empty()) {
    SetImage(s.image);
    if (s.mode != 0) {
      SetMode(s.mode);
    }
  }
  SetCompact(s.compact);
  SetSound(s.sound);
  for (const QString& port : s.ports) {
    AddPort(port.toStdString());
  }
  SetAutoStart(s.autoStart);
  SaveSettings();
}

void OpenStationWindow() {
  auto* station = new StationWindow;
  station->setAttribute(Qt::WA_DeleteOnClose);
  station->show();
}

}  // namespace wick::ui
