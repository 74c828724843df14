/*
 * Builds the station window from its parts, wires its controls to the station's actions, and
 * carries the image, the kind (mode), the options and the close. Each option set here is passed on
 * to every tile and ticked in its box without firing that box again, and most changes end in
 * SaveSettings. A one-second timer feeds the day's table with the blocks, time and state of each
 * running tile. Closing asks while runs go, stops what still runs, writes the settings and deletes
 * the tiles before the close is accepted.
 */
#include "ui/station_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTableView>
#include <algorithm>

#include "platform/port_list.h"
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
#include "ui/station_words.h"
#include "ui/text_line.h"

namespace wick::ui {

namespace {

// The reason written for each run stopped by an ordinary close; a quit signal gives its own words.
const char* const kClosedWhy = "stopped because the station was closed";

// An option set from here: its box shows it, without telling the window back.
void Tick(QCheckBox& box, bool on) {
  // Only a box that differs is touched, and the blocker keeps its toggled signal from calling the
  // Set method back.
  if (box.isChecked() != on) {
    const QSignalBlocker quiet(box);
    box.setChecked(on);
  }
}

}  // namespace

// The parts are made in the order they need each other: the controls take the history, the grid
// takes the controls' scroll area and tile layout, the lock takes its control, and Wire runs only
// once all of them exist to connect to. The shift counts start from LoadShiftCounts.
StationWindow::StationWindow(QWidget* parent, platform::PortFolders folders)
    : QWidget(parent), chooseFile_(ChooseWithDialog), tally_(LoadShiftCounts()) {
  setObjectName(QStringLiteral("station"));
  setWindowTitle(StationTitle());
  setWindowIcon(AppIcon());
  history_ = new RunHistory(this);
  presence_ = new StationPresence(folders, this);
  c_ = BuildStationControls(*this, *history_);
  grid_ = new TileGrid(*c_.scroll, *c_.tileGrid);
  // Auto start starts a tile only when an image has been chosen; with none it answers false
  // without calling StartTile.
  autoStart_ = new AutoStart(
      [this](StationTile& t) { return !image_.empty() && StartTile(t, image_, Mode()); },
      [this](const StationTile& t) { return PassedHere(t); }, this);
  lock_ = new StationLock(*c_.lock, *this);
  Wire();
  MakeNextBoxKeys();
  RefreshPortChoices();
  if (const QString problem = presence_->Problem(); !problem.isEmpty()) {
    ShowMessage(QStringLiteral("Ports are looked for once a second (%1).").arg(problem));
  }
  // The day's table: read once now, again only when the day changes.
  history_->Load(DailyRunRecordPath());
  liveRowsTimer_.setInterval(1000);
  connect(&liveRowsTimer_, &QTimer::timeout, this, [this] { UpdateLiveRows(); });
  liveRowsTimer_.start();
  // A single-shot timer: WriteSettings runs 300 ms after the timer was last started, so a burst of
  // changes is written once.
  saveTimer_.setSingleShot(true);
  saveTimer_.setInterval(300);
  connect(&saveTimer_, &QTimer::timeout, this, [this] { WriteSettings(); });
  ShowCounts();
  SetCompact(false);
  resize(1200, 760);
  OfferRestore();
}

StationWindow::~StationWindow() {
  // A write still waiting on the timer is done now, since the timer goes with the window.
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
  connect(lock_, &StationLock::changed, this, [this] {
    if (!lock_->Refusal().isEmpty()) {
      ShowMessage(lock_->Refusal());
    }
    UpdateLockedControls();
    SaveSettings();
  });
  // Typed text that matches an entry of the list is added under that entry's data, its stable
  // name, so picking a shown "path  by-id" entry adds the by-id name; other text is added as
  // typed. The field is cleared only when AddPort gives a tile, which includes one already there.
  auto addTyped = [this] {
    const QString typed = c_.port->currentText().trimmed();
    const int at = c_.port->findText(typed);
    const std::string port = at >= 0 && c_.port->itemData(at).isValid()
                                 ? c_.port->itemData(at).toString().toStdString()
                                 : typed.toStdString();
    if (!port.empty() && AddPort(port) != nullptr) {
      c_.port->setCurrentText({});
    }
  };
  connect(c_.add, &QPushButton::clicked, this, addTyped);
  connect(c_.port->lineEdit(), &QLineEdit::returnPressed, this, addTyped);
  connect(c_.addAll, &QPushButton::clicked, this, [this] { AddAllPresentPorts(); });
  connect(c_.startAll, &QPushButton::clicked, this, [this] { StartAll(); });
  connect(c_.retry, &QPushButton::clicked, this, [this] { RetryFailed(); });
  connect(c_.resetShift, &QPushButton::clicked, this, [this] { ResetShift(); });
  connect(c_.autoStart, &QCheckBox::toggled, this, [this](bool on) { SetAutoStart(on); });
  connect(c_.lineStart, &QCheckBox::toggled, this, [this](bool on) { SetLineStart(on); });
  connect(c_.compact, &QCheckBox::toggled, this, [this](bool on) { SetCompact(on); });
  connect(c_.sound, &QCheckBox::toggled, this, [this](bool on) { SetSound(on); });
  connect(c_.quick, &QCheckBox::toggled, this, [this](bool on) { SetQuickReplies(on); });
  connect(c_.restore, &QPushButton::clicked, this, [this] { RestoreLastSession(); });
  connect(c_.dismissRestore, &QPushButton::clicked, this, [this] {
    // A locked session is left only by unlocking it.
    if (Locked() && !lock_->Unlock()) {
      ShowMessage(!lock_->Refusal().isEmpty()
                      ? lock_->Refusal()
                      : QStringLiteral("The last session was locked: unlock it to start empty."));
      return;
    }
    restorePending_ = false;
    c_.restoreBar->hide();
    SaveSettings();
  });
  connect(c_.card, &ImageCard::checked, this, [this] {
    const ImageCheck* check = c_.card->Check();
    // The hash the last session knew is compared once, at the first check after a restore, and
    // cleared whatever that check found; an empty hash on either side gives no message.
    if (!restoredSha256_.empty() && check != nullptr && !check->sha256.empty() &&
        check->sha256 != restoredSha256_) {
      ShowMessage(
          QStringLiteral("%1 has changed since the last session: its SHA-256 was %2, is %3.")
              .arg(FileName(image_), ShortSha(restoredSha256_), ShortSha(check->sha256)));
    }
    restoredSha256_.clear();
  });
  connect(grid_, &TileGrid::resized, this, [this] { FitTable(); });
  connect(presence_, &StationPresence::portsChanged, this, [this] { RefreshPortChoices(); });
  connect(presence_, &StationPresence::presenceChanged, this,
          [this](const std::string& port, bool present) {
            // Presence changes of ports with no tile are ignored.
            if (StationTile* tile = TileOf(port)) {
              autoStart_->PortChanged(*tile, present);
            }
          });
}

bool StationWindow::Ask(const QString& question, bool yesByDefault) {
  // A set confirm answers every question; yesByDefault only reaches the dialog, where it picks the
  // default answer.
  return confirm_ ? confirm_(question) : AskYesNo(this, question, yesByDefault);
}

// ---- the image, the lock, the options ----

void StationWindow::ChooseImage() {
  if (ImageLocked()) {
    return;
  }
  if (auto chosen = chooseFile_(QStringLiteral("Images (*.tav *.exx *.tvu);;All files (*)"))) {
    SetImage(*chosen);
  }
}

// Shows why and returns true when locked, else when any tile runs; the lock is checked first, so
// its reason is the one shown.
bool StationWindow::ImageLocked() {
  if (Locked()) {
    ShowMessage(
        QStringLiteral("The station is locked: unlock it to change the image or the kind."));
    return true;
  }
  if (AnyBusy()) {
    ShowMessage(
        QStringLiteral("Boxes are being upgraded: the image and the kind stay until they "
                       "have ended."));
    return true;
  }
  return false;
}

void StationWindow::SetImage(const std::string& path) {
  if (ImageLocked()) {
    return;
  }
  image_ = path;
  c_.imagePath->setText(QString::fromStdString(path));
  c_.imagePath->setCursorPosition(0);
  std::vector<const UpgradeKind*> kinds = KindsForFile(path);
  {
    // The kind is chosen with the combo's signals blocked, so the kind's handler does not examine
    // and save as well; the card is examined once below with the new image. A file with no known
    // kind leaves the kind as it was.
    const QSignalBlocker quiet(c_.kind);
    if (!kinds.empty()) {
      c_.kind->setCurrentIndex(c_.kind->findData(static_cast<int>(kinds.front()->mode)));
    }
  }
  ShowMessage({});
  c_.card->Examine(image_, Mode());
  // While the restore offer is unanswered, it is shown again after the image has changed.
  if (restorePending_) {
    ShowRestoreOffer();
  }
  SaveSettings();
}

void StationWindow::SetMode(int32_t mode) {
  const int at = c_.kind->findData(static_cast<int>(mode));
  // A mode the list lacks, or the one already chosen, is ignored before the lock is looked at, so
  // a refusal message appears only for a real change; setting the index fires the kind's handler.
  if (at >= 0 && at != c_.kind->currentIndex() && !ImageLocked()) {
    c_.kind->setCurrentIndex(at);  // the card and the settings follow
  }
}

int32_t StationWindow::Mode() const {
  // Gives 0 when the current entry holds no data.
  return c_.kind->currentData().toInt();
}

QString StationWindow::CardText() const {
  return c_.card->Text();
}

void StationWindow::SetLocked(bool on) {
  lock_->Set(on);
}

bool StationWindow::AnyBusy() const {
  return std::any_of(tiles_.begin(), tiles_.end(), [](StationTile* t) { return t->Busy(); });
}

void StationWindow::UpdateFrozen() {
  // While a tile runs, its image and kind stay what the card shows, lock or not.
  const bool frozen = Locked() || AnyBusy();
  c_.choose->setEnabled(!frozen);
  c_.kind->setEnabled(!frozen);
  // Quick replies are held along with the image and the kind.
  c_.quick->setEnabled(!frozen);
}

void StationWindow::UpdateLockedControls() {
  const bool locked = Locked();
  UpdateFrozen();
  // The controls that add tiles follow the lock alone, not the runs.
  for (QWidget* w : std::initializer_list<QWidget*>{c_.port, c_.add, c_.addAll}) {
    w->setEnabled(!locked);
  }
  for (StationTile* tile : tiles_) {
    tile->SetLocked(locked);
  }
}

void StationWindow::SetCompact(bool on) {
  compact_ = on;
  Tick(*c_.compact, on);
  for (StationTile* tile : tiles_) {
    tile->SetCompact(on);
  }
  c_.card->SetCompact(on);
  Relayout();
  SaveSettings();
}

void StationWindow::SetSound(bool on) {
  Tick(*c_.sound, on);
  SaveSettings();
}

void StationWindow::SetQuickReplies(bool on) {
  quickReplies_ = on;
  Tick(*c_.quick, on);
  for (StationTile* tile : tiles_) {
    tile->SetQuickReplies(on);
  }
  SaveSettings();
}

void StationWindow::SetConfirm(StationTile::Confirm confirm) {
  confirm_ = std::move(confirm);
  lock_->SetConfirm(confirm_);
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
  c_.message->setToolTip(text);
  c_.message->setVisible(!text.isEmpty());
}

QString StationWindow::Message() const {
  // isVisibleTo(this) reads the message even when the window itself is not shown; a hidden message
  // reads as empty.
  return c_.message->isVisibleTo(this) ? c_.message->text() : QString();
}

void StationWindow::ResetShift() {
  const ShiftCounts& s = tally_.Shift();
  const QString question =
      QStringLiteral(
          "Start a new shift? The counts since %1 (done %2, failed %3, stopped %4) go; "
          "the day's table keeps every run.")
          .arg(s.since.toString(QStringLiteral("HH:mm")))
          .arg(s.done)
          .arg(s.failed)
          .arg(s.stopped);
  if (Ask(question, false)) {
    tally_.ResetShift();
    ShowCounts();
    SaveSettings();
  }
}

// ---- the day's table ----

void StationWindow::UpdateLiveRows() {
  for (StationTile* tile : tiles_) {
    // Only running tiles that have a run id are sent; the row is found by that id.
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
  Tick(*c_.autoStart, on);
  autoStart_->SetOn(on, tiles_);
  SaveSettings();
}

void StationWindow::SetLineStart(bool on) {
  Tick(*c_.lineStart, on);
  autoStart_->SetLineStart(on, tiles_);
  SaveSettings();
}

void StationWindow::RefreshPortChoices() {
  const QString typed = c_.port->currentText();
  c_.port->clear();
  for (const platform::SerialPortInfo& p : platform::ListSerialPorts()) {
    const std::string& stable = p.byId.empty() ? p.path : p.byId;
    // Each entry shows the path, with the by-id name after two spaces when there is one, and holds
    // the stable name as its data; the typed text is put back after the list is refilled.
    c_.port->addItem(QString::fromStdString(p.byId.empty() ? p.path : p.path + "  " + p.byId),
                     QString::fromStdString(stable));
  }
  c_.port->setCurrentText(typed);
}

// ---- closing, signals ----

void StationWindow::closeEvent(QCloseEvent* event) {
  if (askingToLeave_) {
    // A quit signal while the question is open: the close that asked goes on once it returns.
    event->ignore();
    return;
  }
  std::vector<QString> names;
  for (StationTile* tile : tiles_) {
    if (tile->Busy()) {
      names.push_back(tile->Name());
    }
  }
  // The question is asked only when some tile runs and the close did not come from a quit signal.
  if (!names.empty() && !closingForSignal_) {
    const QString question =
        QStringLiteral("%1 being upgraded (%2 %3). Stop them and leave?")
            .arg(names.size() == 1 ? QStringLiteral("1 box is")
                                   : QStringLiteral("%1 boxes are").arg(names.size()),
                 names.size() == 1 ? QStringLiteral("port") : QStringLiteral("ports"),
                 Names(names));
    askingToLeave_ = true;
    const bool leave = confirm_ ? confirm_(question) : AskToLeave(this, question);
    askingToLeave_ = false;
    // A quit signal that arrives while the question is open sets closingForSignal_, and the close
    // then goes on whatever the answer was.
    if (!leave && !closingForSignal_) {
      event->ignore();
      return;
    }
  }
  // The tiles that run now: runs may have ended or started while the question was open.
  for (StationTile* tile : tiles_) {
    if (tile->Busy()) {
      tile->StopNow(closingForSignal_ ? "stopped because the station was told to quit"
                                      : kClosedWhy);
    }
  }
  // Written unless the last session's offer is still unanswered and no tile was added, so closing
  // at once leaves the session offered as it was.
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
  // Auto start is turned off over the now empty list, and presence stops following any port.
  autoStart_->SetOn(false, tiles_);
  FollowPorts();
  event->accept();
}

void StationWindow::StopOnQuitSignals() {
  // Installed once; later calls do nothing.
  if (quitSignals_ != nullptr) {
    return;
  }
  quitSignals_ = new QuitSignals(
      [this](int) {
        // As a confirmed close; the last window closed ends the program. A question open now (to
        // leave, or a tile's Stop) is closed unanswered, and the close waits for the loop it ran
        // in to return: a tile is never deleted under its own question.
        closingForSignal_ = true;
        // Every other visible modal window is closed, which ends the question it holds unanswered.
        for (QWidget* window : QApplication::topLevelWidgets()) {
          if (window != this && window->isVisible() && window->isModal()) {
            window->close();
          }
        }
        QMetaObject::invokeMethod(
            this,
            [this] {
              if (isVisible()) {  // not closed already by the close that asked
                close();
              }
            },
            Qt::QueuedConnection);
      },
      this);
}

void OpenStationWindow() {
  auto* station = new StationWindow;
  // Has no parent and deletes itself once closed.
  station->setAttribute(Qt::WA_DeleteOnClose);
  station->show();
}

}  // namespace wick::ui
