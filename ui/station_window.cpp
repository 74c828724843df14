#include "ui/station_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileSystemWatcher>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>

#include "platform/port_list.h"
#include "platform/port_names.h"
#include "protocol/image_plan.h"
#include "protocol/upgrade_kinds.h"
#include "ui/chrome.h"
#include "ui/paced_queue.h"
#include "ui/port_identity.h"
#include "ui/quit_signals.h"
#include "util/sha256.h"

namespace wick::ui {

namespace {

namespace fs = std::filesystem;

constexpr int kTileSpacing = 6;
constexpr int kShortSha = 12;
const char* const kClosedWhy = "stopped because the station was closed";

QString LocalTime(const std::string& iso) {
  QDateTime t = QDateTime::fromString(QString::fromStdString(iso), Qt::ISODateWithMs);
  return t.isValid() ? t.toLocalTime().toString(QStringLiteral("HH:mm:ss")) : QString();
}

QString FileName(const std::string& path) {
  return QString::fromStdString(fs::path(path).filename().string());
}

QString ShortSha(const std::string& sha) {
  return QString::fromStdString(sha.substr(0, kShortSha));
}

QString Names(const std::vector<QString>& names) {
  QStringList list(names.begin(), names.end());
  return list.join(QStringLiteral(", "));
}

QString SizeText(int64_t bytes) {
  if (bytes >= 1024 * 1024) {
    return QStringLiteral("%1 MiB (%2 bytes)")
        .arg(static_cast<double>(bytes) / (1024 * 1024), 0, 'f', 1)
        .arg(bytes);
  }
  if (bytes >= 1024) {
    return QStringLiteral("%1 KiB (%2 bytes)")
        .arg(static_cast<double>(bytes) / 1024, 0, 'f', 1)
        .arg(bytes);
  }
  return QStringLiteral("%1 bytes").arg(bytes);
}

// The close question: Stay is the default, so that Enter or a stray click keeps the boxes going.
bool AskToLeave(QWidget* parent, const QString& question) {
  QMessageBox box(QMessageBox::Warning, QStringLiteral("Wickflash station"), question,
                  QMessageBox::NoButton, parent);
  QPushButton* leave =
      box.addButton(QStringLiteral("Stop them and &leave"), QMessageBox::DestructiveRole);
  QPushButton* stay = box.addButton(QStringLiteral("&Stay"), QMessageBox::RejectRole);
  box.setDefaultButton(stay);
  box.setEscapeButton(stay);
  box.exec();
  return box.clickedButton() == leave;
}

// Running again what passed: No is the default.
bool AskToRepeat(QWidget* parent, const QString& question) {
  return QMessageBox::question(parent, QStringLiteral("Wickflash station"), question,
                               QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::No) == QMessageBox::Yes;
}

QSettings Settings() {
  return QSettings(QStringLiteral("wickflash"), QStringLiteral("station"));
}

}  // namespace

ImageFacts ExamineImage(const std::string& path, int32_t mode) {
  ImageFacts f;
  f.path = path;
  f.mode = mode;
  std::vector<uint8_t> file;
  if (!ReadImage(path, file, f.refusal)) {
    f.refusal = "cannot use the image " + f.refusal;
    return f;
  }
  f.size = static_cast<int64_t>(file.size());
  Sha256 sha;
  sha.Update(file.data(), file.size());
  f.sha256 = sha.FinishHex();
  const UpgradeKind* kind = KindOfMode(mode);
  if (kind == nullptr) {
    f.refusal = "no kind chosen";
    return f;
  }
  ImageCheck check = CheckImageBytes(path, file, *kind);
  if (!check.ok) {
    f.refusal = check.refusal;
    f.checks.push_back(std::string(kind->name) + " refused: " + check.refusal);
    return f;
  }
  f.ok = true;
  for (const TransferPlan& plan : check.plans) {
    f.checks.push_back(PlanLine(plan));
  }
  return f;
}

StationWindow::StationWindow(QWidget* parent, platform::PortFolders folders)
    : QWidget(parent), chooseFile_(ChooseWithDialog) {
  setObjectName(QStringLiteral("station"));
  setWindowTitle(QStringLiteral("Wickflash station"));
  setWindowIcon(AppIcon());
  BuildControls();
  RefreshPortChoices();
  watcher_ = new QFileSystemWatcher(this);
  connect(watcher_, &QFileSystemWatcher::directoryChanged, this, [this] {
    CheckPresence();
    WatchFolders();
  });
  monitor_ = std::make_unique<platform::PortMonitor>(
      [this](const std::string& path, platform::PortChange change) {
        QMetaObject::invokeMethod(
            this, [this, path, change] { OnPortChange(path, change); }, Qt::QueuedConnection);
      },
      folders);
  presenceCheck_.setInterval(1000);
  connect(&presenceCheck_, &QTimer::timeout, this, [this] { CheckPresence(); });
  if (!monitor_->ok()) {
    // No inotify: each tile's port is looked for once a second, no more often.
    ShowMessage(QStringLiteral("Ports are looked for once a second (%1).")
                    .arg(QString::fromStdString(monitor_->error())));
    presenceCheck_.start();
  }
  liveRowsTimer_.setInterval(1000);
  connect(&liveRowsTimer_, &QTimer::timeout, this, [this] { UpdateLiveRows(); });
  liveRowsTimer_.start();
  saveTimer_.setSingleShot(true);
  saveTimer_.setInterval(300);
  connect(&saveTimer_, &QTimer::timeout, this, [this] { WriteSettings(); });
  ReloadHistory();
  OfferRestore();
}

StationWindow::~StationWindow() {
  if (saveTimer_.isActive()) {
    WriteSettings();
  }
  monitor_.reset();
  // The tiles go before the rest: each closes its port on its own thread.
  for (StationTile* tile : tiles_) {
    delete tile;
  }
  tiles_.clear();
}

void StationWindow::BuildControls() {
  // The image: chosen, never typed; the field shows it and takes no focus.
  imagePath_ = new QLineEdit(this);
  imagePath_->setObjectName(QStringLiteral("image"));
  imagePath_->setReadOnly(true);
  imagePath_->setFocusPolicy(Qt::NoFocus);
  imagePath_->setPlaceholderText(QStringLiteral("Choose the image every box gets"));
  choose_ = new QPushButton(QStringLiteral("&Choose..."), this);
  choose_->setObjectName(QStringLiteral("choose"));
  kind_ = new QComboBox(this);
  kind_->setObjectName(QStringLiteral("kind"));
  kind_->setFocusPolicy(Qt::StrongFocus);
  for (const UpgradeKind& k : UpgradeKinds()) {
    kind_->addItem(QString::fromUtf8(k.title), static_cast<int>(k.mode));
  }
  lock_ = new QCheckBox(QStringLiteral("&Lock"), this);
  lock_->setObjectName(QStringLiteral("lock"));
  lock_->setToolTip(
      QStringLiteral("Freezes the image, the kind and the set of tiles for the batch"));

  card_ = new QFrame(this);
  card_->setObjectName(QStringLiteral("card"));
  card_->setFrameShape(QFrame::StyledPanel);
  cardTitle_ = new QLabel(QStringLiteral("No image chosen"), card_);
  cardTitle_->setObjectName(QStringLiteral("cardTitle"));
  cardTitle_->setTextFormat(Qt::PlainText);
  QFont title = cardTitle_->font();
  title.setBold(true);
  title.setPointSizeF(title.pointSizeF() * 1.2);
  cardTitle_->setFont(title);
  cardFacts_ = new QLabel(card_);
  cardFacts_->setObjectName(QStringLiteral("cardFacts"));
  cardFacts_->setTextFormat(Qt::PlainText);
  cardFacts_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  cardChecks_ = new QLabel(card_);
  cardChecks_->setObjectName(QStringLiteral("cardChecks"));
  cardChecks_->setTextFormat(Qt::PlainText);
  cardChecks_->setWordWrap(true);
  auto* cardLayout = new QGridLayout(card_);
  cardLayout->setContentsMargins(8, 4, 8, 4);
  cardLayout->setVerticalSpacing(1);
  auto* cardHead = new QHBoxLayout;
  cardHead->addWidget(cardTitle_);
  cardHead->addSpacing(16);
  cardHead->addWidget(cardFacts_, 1);
  cardLayout->addLayout(cardHead, 0, 0);
  cardLayout->addWidget(cardChecks_, 1, 0);

  port_ = new QComboBox(this);
  port_->setObjectName(QStringLiteral("port"));
  port_->setEditable(true);
  port_->setMinimumContentsLength(24);
  port_->lineEdit()->setPlaceholderText(
      QStringLiteral("/dev/serial/by-path/... or /dev/serial/by-id/..."));
  add_ = new QPushButton(QStringLiteral("&Add port"), this);
  add_->setObjectName(QStringLiteral("add"));
  addAll_ = new QPushButton(QStringLiteral("Add all &present ports"), this);
  addAll_->setObjectName(QStringLiteral("addAll"));
  startAll_ = new QPushButton(QStringLiteral("Start &all"), this);
  startAll_->setObjectName(QStringLiteral("startAll"));
  retry_ = new QPushButton(QStringLiteral("&Retry failed"), this);
  retry_->setObjectName(QStringLiteral("retryFailed"));
  auto_ = new QCheckBox(QStringLiteral("Start when a box's port appears"), this);
  auto_->setObjectName(QStringLiteral("autoStart"));
  compactBox_ = new QCheckBox(QStringLiteral("Compact"), this);
  compactBox_->setObjectName(QStringLiteral("compact"));
  sound_ = new QCheckBox(QStringLiteral("Sound at the end"), this);
  sound_->setObjectName(QStringLiteral("sound"));

  restoreBar_ = new QFrame(this);
  restoreBar_->setObjectName(QStringLiteral("restoreBar"));
  restoreBar_->setStyleSheet(
      QStringLiteral("QFrame#restoreBar { background: #fff6d5; border: 1px solid #d9b84a; }"));
  restoreText_ = new QLabel(restoreBar_);
  restoreText_->setTextFormat(Qt::PlainText);
  auto* restore = new QPushButton(QStringLiteral("Restore"), restoreBar_);
  restore->setObjectName(QStringLiteral("restore"));
  auto* dismiss = new QPushButton(QStringLiteral("Start empty"), restoreBar_);
  dismiss->setObjectName(QStringLiteral("dismissRestore"));
  auto* restoreRow = new QHBoxLayout(restoreBar_);
  restoreRow->setContentsMargins(8, 3, 8, 3);
  restoreRow->addWidget(restoreText_, 1);
  restoreRow->addWidget(restore);
  restoreRow->addWidget(dismiss);
  restoreBar_->hide();

  banner_ = new QLabel(this);
  banner_->setObjectName(QStringLiteral("banner"));
  banner_->setTextFormat(Qt::PlainText);
  banner_->setWordWrap(true);
  QFont bannerFont = banner_->font();
  bannerFont.setBold(true);
  bannerFont.setPixelSize(20);
  banner_->setFont(bannerFont);
  banner_->hide();
  message_ = new QLabel(this);
  message_->setObjectName(QStringLiteral("message"));
  message_->setTextFormat(Qt::PlainText);
  message_->setStyleSheet(QStringLiteral("color: #9a3412;"));
  message_->hide();
  counts_ = new QLabel(this);
  counts_->setObjectName(QStringLiteral("counts"));
  QFont countsFont = counts_->font();
  countsFont.setBold(true);
  countsFont.setPointSizeF(countsFont.pointSizeF() * 1.15);
  counts_->setFont(countsFont);

  auto* tileArea = new QWidget;
  tileArea->setObjectName(QStringLiteral("tiles"));
  tileGrid_ = new QGridLayout(tileArea);
  tileGrid_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  tileGrid_->setSpacing(kTileSpacing);
  tileGrid_->setContentsMargins(2, 2, 2, 2);
  scroll_ = new QScrollArea(this);
  scroll_->setWidget(tileArea);
  scroll_->setWidgetResizable(true);
  scroll_->setMinimumHeight(150);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->viewport()->installEventFilter(this);

  history_ = new QTreeWidget(this);
  history_->setObjectName(QStringLiteral("history"));
  history_->setHeaderLabels({QStringLiteral("Started"), QStringLiteral("Port"),
                             QStringLiteral("Outcome"), QStringLiteral("Blocks"),
                             QStringLiteral("Time"), QStringLiteral("Image"),
                             QStringLiteral("SHA-256"), QStringLiteral("Final CRC / reason")});
  history_->setRootIsDecorated(false);
  history_->setUniformRowHeights(true);
  history_->header()->setStretchLastSection(true);
  const QFontMetrics fm = history_->fontMetrics();
  const int widths[] = {9, 22, 11, 7, 6, 22, 14};
  for (int c = 0; c < 7; ++c) {
    history_->setColumnWidth(c, fm.horizontalAdvance(QLatin1Char('0')) * widths[c]);
  }

  auto* imageRow = new QHBoxLayout;
  imageRow->addWidget(new QLabel(QStringLiteral("Image:"), this));
  imageRow->addWidget(imagePath_, 1);
  imageRow->addWidget(choose_);
  imageRow->addSpacing(12);
  imageRow->addWidget(new QLabel(QStringLiteral("Kind:"), this));
  imageRow->addWidget(kind_);
  imageRow->addSpacing(12);
  imageRow->addWidget(lock_);
  auto* portRow = new QHBoxLayout;
  portRow->addWidget(new QLabel(QStringLiteral("Port:"), this));
  portRow->addWidget(port_, 1);
  portRow->addWidget(add_);
  portRow->addWidget(addAll_);
  portRow->addSpacing(12);
  portRow->addWidget(auto_);
  auto* batchRow = new QHBoxLayout;
  batchRow->addWidget(startAll_);
  batchRow->addWidget(retry_);
  batchRow->addSpacing(12);
  batchRow->addWidget(counts_, 1);
  batchRow->addWidget(compactBox_);
  batchRow->addWidget(sound_);
  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(4);
  layout->addWidget(restoreBar_);
  layout->addLayout(imageRow);
  layout->addWidget(card_);
  layout->addLayout(portRow);
  layout->addLayout(batchRow);
  layout->addWidget(message_);
  layout->addWidget(banner_);
  layout->addWidget(scroll_, 1);
  layout->addWidget(new QLabel(QStringLiteral("Today's runs, newest first:"), this));
  layout->addWidget(history_);

  connect(choose_, &QPushButton::clicked, this, [this] { ChooseImage(); });
  connect(kind_, &QComboBox::currentIndexChanged, this, [this] {
    ExamineCurrentImage();
    SaveSettings();
  });
  connect(lock_, &QCheckBox::toggled, this, [this](bool on) { SetLocked(on); });
  connect(add_, &QPushButton::clicked, this, [this] {
    QString typed = port_->currentText().trimmed();
    int at = port_->findText(typed);
    std::string port = at >= 0 && port_->itemData(at).isValid()
                           ? port_->itemData(at).toString().toStdString()
                           : typed.toStdString();
    if (!port.empty()) {
      AddPort(port);
    }
  });
  connect(addAll_, &QPushButton::clicked, this, [this] { AddAllPresentPorts(); });
  connect(startAll_, &QPushButton::clicked, this, [this] { StartAll(); });
  connect(retry_, &QPushButton::clicked, this, [this] { RetryFailed(); });
  connect(auto_, &QCheckBox::toggled, this, [this](bool on) { SetAutoStart(on); });
  connect(compactBox_, &QCheckBox::toggled, this, [this](bool on) { SetCompact(on); });
  connect(sound_, &QCheckBox::toggled, this, [this](bool on) { SetSound(on); });
  connect(restore, &QPushButton::clicked, this, [this] { RestoreLastSession(); });
  connect(dismiss, &QPushButton::clicked, this, [this] {
    restorePending_ = false;
    restoreBar_->hide();
    SaveSettings();
  });
  ShowCounts();
  ShowCard(ImageFacts{});
  SetCompact(false);
  resize(1200, 760);
}

// ---- the image and its card ----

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
  imagePath_->setText(QString::fromStdString(path));
  imagePath_->setCursorPosition(0);
  std::vector<const UpgradeKind*> kinds = KindsForFile(path);
  const QSignalBlocker quiet(kind_);
  if (!kinds.empty()) {
    SetMode(kinds.front()->mode);
  }
  ShowMessage({});
  ExamineCurrentImage();
  SaveSettings();
}

void StationWindow::SetMode(int32_t mode) {
  if (Locked()) {
    return;
  }
  int at = kind_->findData(static_cast<int>(mode));
  if (at >= 0 && at != kind_->currentIndex()) {
    kind_->setCurrentIndex(at);
    ExamineCurrentImage();
    SaveSettings();
  }
}

int32_t StationWindow::Mode() const {
  return kind_->currentData().toInt();
}

void StationWindow::ExamineCurrentImage() {
  facts_.reset();
  if (image_.empty()) {
    ShowCard(ImageFacts{});
    return;
  }
  cardTitle_->setText(FileName(image_));
  cardFacts_->setText(QStringLiteral("reading..."));
  cardChecks_->clear();
  const int asked = ++examining_;
  reader_.Queue().Post([this, asked, path = image_, mode = Mode()] {
    ImageFacts facts = ExamineImage(path, mode);
    QMetaObject::invokeMethod(
        this,
        [this, asked, facts] {
          if (asked == examining_) {
            facts_ = facts;
            ShowCard(facts);
          }
        },
        Qt::QueuedConnection);
  });
}

void StationWindow::ShowCard(const ImageFacts& f) {
  if (f.path.empty()) {
    cardTitle_->setText(QStringLiteral("No image chosen"));
    cardFacts_->setText(QStringLiteral("Choose the image every box gets."));
    cardChecks_->clear();
    card_->setStyleSheet(QString());
    return;
  }
  const UpgradeKind* kind = KindOfMode(f.mode);
  const QString kindName = kind != nullptr ? QString::fromUtf8(kind->name) : QString();
  cardTitle_->setText(FileName(f.path));
  cardTitle_->setToolTip(QString::fromStdString(f.path));
  if (f.size < 0) {
    cardFacts_->setText(QString::fromStdString(f.refusal));
  } else {
    cardFacts_->setText(QStringLiteral("%1   kind %2   SHA-256 %3")
                            .arg(SizeText(f.size), kindName, ShortSha(f.sha256)));
    cardFacts_->setToolTip(QStringLiteral("SHA-256 ") + QString::fromStdString(f.sha256));
  }
  QStringList lines;
  for (const std::string& line : f.checks) {
    lines << QString::fromStdString(line);
  }
  cardChecks_->setText(lines.join(QLatin1Char('\n')));
  cardChecks_->setVisible(!lines.isEmpty());
  card_->setStyleSheet(
      f.ok ? QStringLiteral("QFrame#card { background: #f3f8f3; border: 1px solid #8fbf8f; }")
           : QStringLiteral("QFrame#card { background: #fdf0ef; border: 1px solid #d08070; }"));
}

QString StationWindow::CardText() const {
  return cardTitle_->text() + QLatin1Char('\n') + cardFacts_->text() + QLatin1Char('\n') +
         cardChecks_->text();
}

// ---- the lock, the options ----

void StationWindow::SetLocked(bool on) {
  if (lock_->isChecked() != on) {
    lock_->setChecked(on);  // comes back here through toggled
    return;
  }
  UpdateLockedControls();
}

bool StationWindow::Locked() const {
  return lock_->isChecked();
}

void StationWindow::UpdateLockedControls() {
  const bool locked = Locked();
  for (QWidget* w : std::initializer_list<QWidget*>{choose_, kind_, port_, add_, addAll_}) {
    w->setEnabled(!locked);
  }
  for (StationTile* tile : tiles_) {
    tile->SetLocked(locked);
  }
}

void StationWindow::SetCompact(bool on) {
  compact_ = on;
  if (compactBox_->isChecked() != on) {
    const QSignalBlocker quiet(compactBox_);
    compactBox_->setChecked(on);
  }
  for (StationTile* tile : tiles_) {
    tile->SetCompact(on);
  }
  // In compact mode the card keeps to its first line, the check lines in its tooltip, and the
  // day's table to a few rows.
  cardChecks_->setVisible(!on && !cardChecks_->text().isEmpty());
  card_->setToolTip(on ? cardChecks_->text() : QString());
  history_->setFixedHeight(history_->fontMetrics().lineSpacing() * (on ? 5 : 9));
  Relayout(true);
  SaveSettings();
}

void StationWindow::SetSound(bool on) {
  if (sound_->isChecked() != on) {
    const QSignalBlocker quiet(sound_);
    sound_->setChecked(on);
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
  message_->setText(text);
  message_->setVisible(!text.isEmpty());
}

QString StationWindow::Message() const {
  return message_->text();
}

// ---- tiles ----

StationTile* StationWindow::SameDevice(const std::string& port, const StationTile* except) const {
  const std::string key = DeviceKey(port);
  for (StationTile* tile : tiles_) {
    if (tile != except && DeviceKey(tile->Port()) == key) {
      return tile;
    }
  }
  return nullptr;
}

StationTile* StationWindow::AddPort(const std::string& port) {
  for (StationTile* tile : tiles_) {
    if (tile->Port() == port) {
      return tile;
    }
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
  auto* tile = new StationTile(port, tileGrid_->parentWidget());
  tile->SetSilenceLimit(silenceLimitMs_);
  tile->SetCompact(compact_);
  tile->SetLocked(Locked());
  if (confirm_) {
    tile->SetConfirm(confirm_);
  }
  tile->onStartClicked = [this](StationTile& t) { StartTile(t); };
  tile->onRemoveClicked = [this](StationTile& t) { RemoveTile(t); };
  tile->onEnded = [this](StationTile& t, const RunOutcome& o, const RunRecord&) {
    OnTileEnded(t, o);
  };
  tile->onClicked = [this](StationTile& t) { OpenLog(t); };
  tiles_.push_back(tile);
  present_[tile] = PortPresent(port);
  Relayout(true);
  if (autoStart_) {
    ArmTile(*tile);
  }
  ShowPresence(*tile);
  WatchFolders();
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
  armed_.erase(&tile);
  present_.erase(&tile);
  if (batch_.erase(&tile) != 0) {
    QTimer::singleShot(0, this, [this] { EndBatchIfOver(); });
  }
  tiles_.erase(std::remove(tiles_.begin(), tiles_.end(), &tile), tiles_.end());
  tileGrid_->removeWidget(&tile);
  delete &tile;
  Relayout(true);
  WatchFolders();
  SaveSettings();
}

void StationWindow::Relayout(bool force) {
  const int minWidth = compact_ ? 230 : 290;
  const int width = scroll_->viewport()->width() - 4;
  const int columns = std::max(1, (width + kTileSpacing) / (minWidth + kTileSpacing));
  if (!force && columns == columns_) {
    return;
  }
  columns_ = columns;
  for (StationTile* tile : tiles_) {
    tileGrid_->removeWidget(tile);
  }
  for (int c = 0; c < tileGrid_->columnCount(); ++c) {
    tileGrid_->setColumnStretch(c, 0);
  }
  for (size_t i = 0; i < tiles_.size(); ++i) {
    const int n = static_cast<int>(i);
    tileGrid_->addWidget(tiles_[i], n / columns_, n % columns_);
  }
  for (int c = 0; c < columns_; ++c) {
    tileGrid_->setColumnStretch(c, 1);
  }
}

bool StationWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == scroll_->viewport() && event->type() == QEvent::Resize) {
    Relayout();
  }
  return QWidget::eventFilter(watched, event);
}

void StationWindow::OpenLog(StationTile& tile) {
  auto* dialog = new QDialog(this);
  dialog->setObjectName(QStringLiteral("tileLog"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle(
      QStringLiteral("Log of %1 (%2)").arg(tile.Name(), QString::fromStdString(tile.Port())));
  auto* text = new QPlainTextEdit(dialog);
  text->setReadOnly(true);
  text->setLineWrapMode(QPlainTextEdit::NoWrap);
  text->setPlainText(tile.Log().isEmpty() ? QStringLiteral("Nothing has happened on this port yet.")
                                          : tile.Log().join(QLatin1Char('\n')));
  text->verticalScrollBar()->setValue(text->verticalScrollBar()->maximum());
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
  connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::close);
  auto* layout = new QVBoxLayout(dialog);
  layout->addWidget(text);
  layout->addWidget(buttons);
  dialog->resize(760, 420);
  dialog->show();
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
    if (other != &tile && other->Busy() && DeviceKey(other->Port()) == DeviceKey(tile.Port())) {
      ShowMessage(
          QStringLiteral("%1 now leads to the device tile %2 (%3) is upgrading: not started.")
              .arg(QString::fromStdString(tile.Port()), other->Name(),
                   QString::fromStdString(other->Port())));
      return false;
    }
  }
  armed_.erase(&tile);
  ShowPresence(tile);
  // The file of the day the run starts on holds both of its lines.
  tile.Start(image_, Mode(), DailyRunRecordPath());
  return true;
}

void StationWindow::StartBatch(const std::vector<StationTile*>& tiles) {
  if (tiles.empty()) {
    return;
  }
  batch_.clear();
  batchPassed_.clear();
  batchFailed_.clear();
  banner_->hide();
  batchGoing_ = true;
  for (StationTile* tile : tiles) {
    batch_.insert(tile);
  }
  // A few starts per turn of the event loop: with many tiles, starting them all in one go would
  // hold the window up for tens of milliseconds.
  for (StationTile* tile : tiles) {
    PacedQueue::Window().Add(tile, [this, tile] {
      if (batch_.count(tile) != 0 && !StartTile(*tile)) {
        batch_.erase(tile);
        EndBatchIfOver();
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
    if (tile->Passed() && tile->RunImage() == image_ && tile->RunMode() == Mode()) {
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
            .arg(again.size() == 1 ? QStringLiteral("1 tile")
                                   : QStringLiteral("%1 tiles").arg(again.size()),
                 Names(names), again.size() == 1 ? QStringLiteral("it") : QStringLiteral("them"));
    const bool yes = confirm_ ? confirm_(question) : AskToRepeat(this, question);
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

void StationWindow::OnTileEnded(StationTile& tile, const RunOutcome& o) {
  (o.Done() ? done_ : failed_) += 1;
  if (batch_.erase(&tile) != 0) {
    (o.Done() ? batchPassed_ : batchFailed_).push_back(tile.Name());
    EndBatchIfOver();
  }
  ShowCounts();
  ReloadHistory();
  // The box that was just upgraded stays on its port: the tile waits for the next one.
  if (autoStart_) {
    armed_.insert(&tile);
  }
  present_[&tile] = PortPresent(tile.Port());
  ShowPresence(tile);
}

void StationWindow::EndBatchIfOver() {
  if (!batchGoing_ || !batch_.empty()) {
    return;
  }
  batchGoing_ = false;
  if (batchPassed_.empty() && batchFailed_.empty()) {
    return;
  }
  QString text = QStringLiteral("Batch done: %1 pass, %2 fail")
                     .arg(batchPassed_.size())
                     .arg(batchFailed_.size());
  if (!batchFailed_.empty()) {
    // In the order of the tiles, as the operator finds them on the rack.
    std::map<QString, size_t> place;
    for (size_t i = 0; i < tiles_.size(); ++i) {
      place.emplace(tiles_[i]->Name(), i);
    }
    std::stable_sort(batchFailed_.begin(), batchFailed_.end(),
                     [&place](const QString& a, const QString& b) { return place[a] < place[b]; });
    text += QStringLiteral(" (%1 %2)")
                .arg(batchFailed_.size() == 1 ? QStringLiteral("port") : QStringLiteral("ports"),
                     Names(batchFailed_));
  }
  banner_->setText(text);
  banner_->setStyleSheet(
      batchFailed_.empty()
          ? QStringLiteral("QLabel { background: #2e7d32; color: white; padding: 6px; }")
          : QStringLiteral("QLabel { background: #c62828; color: white; padding: 6px; }"));
  banner_->show();
  if (sound_->isChecked()) {
    QApplication::beep();
  }
  ShowCounts();
}

QString StationWindow::BannerText() const {
  return banner_->isVisibleTo(const_cast<StationWindow*>(this)) ? banner_->text() : QString();
}

void StationWindow::ShowCounts() {
  const int ended = done_ + failed_;
  QString text =
      QStringLiteral("done %1   failed %2   yield %3")
          .arg(done_)
          .arg(failed_)
          .arg(ended == 0 ? QStringLiteral("-")
                          : QStringLiteral("%1 %").arg(100.0 * done_ / ended, 0, 'f', 1));
  if (batchGoing_) {
    const int batchEnded = static_cast<int>(batchPassed_.size() + batchFailed_.size());
    const int batchSize = batchEnded + static_cast<int>(batch_.size());
    text += QStringLiteral("   batch %1 of %2 ended").arg(batchEnded).arg(batchSize);
  }
  counts_->setText(text);
  counts_->setToolTip(QStringLiteral("Since the station opened"));
}

QString StationWindow::CountsText() const {
  return counts_->text();
}

// ---- the day's table ----

void StationWindow::ReloadHistory() {
  // Runs that end together are read back once: one reading at a time, and one more after it.
  if (historyPending_) {
    historyAgain_ = true;
    return;
  }
  historyPending_ = true;
  const std::string path = DailyRunRecordPath();
  reader_.Queue().Post([this, path] {
    std::vector<RunRecord> runs = ReadRunRecords(path);
    // Newest first, by when they started.
    std::stable_sort(runs.begin(), runs.end(),
                     [](const RunRecord& a, const RunRecord& b) { return a.started > b.started; });
    std::set<std::string> ids;
    for (const RunRecord& r : runs) {
      ids.insert(r.id);
    }
    if (runs.size() > static_cast<size_t>(kHistoryRows)) {
      runs.resize(kHistoryRows);
    }
    QMetaObject::invokeMethod(
        this,
        [this, runs, ids = std::move(ids)]() mutable {
          knownIds_ = std::move(ids);
          ShowHistory(runs);
        },
        Qt::QueuedConnection);
  });
}

void StationWindow::ShowHistory(const std::vector<RunRecord>& runs) {
  historyPending_ = false;
  if (historyAgain_) {
    historyAgain_ = false;
    ReloadHistory();
  }
  // Rows are kept and written over: making fifty rows afresh for each reading would cost the
  // window more than the cells that changed.
  while (history_->topLevelItemCount() > static_cast<int>(runs.size())) {
    delete history_->takeTopLevelItem(history_->topLevelItemCount() - 1);
  }
  while (history_->topLevelItemCount() < static_cast<int>(runs.size())) {
    history_->addTopLevelItem(new QTreeWidgetItem);
  }
  liveRows_.clear();
  for (size_t i = 0; i < runs.size(); ++i) {
    const RunRecord& r = runs[i];
    QTreeWidgetItem* row = history_->topLevelItem(static_cast<int>(i));
    const QString detail = QString::fromStdString(r.finalCrc.empty() ? r.reason : r.finalCrc);
    const QString cells[] = {
        LocalTime(r.started),
        // As the tile names it: a device of /dev by its by-id link.
        TileName(fs::path(r.port).parent_path() == "/dev" && !r.stablePort.empty() ? r.stablePort
                                                                                   : r.port),
        QString::fromStdString(r.outcome), QString::number(r.blocks),
        QString::fromStdString(FormatDuration(static_cast<double>(r.durationMs) / 1000)),
        FileName(r.image), ShortSha(r.sha256), detail};
    for (int c = 0; c < 8; ++c) {
      row->setText(c, cells[c]);
    }
    row->setToolTip(1, QString::fromStdString(r.port));
    row->setToolTip(5, QString::fromStdString(r.image));
    row->setToolTip(6, QString::fromStdString(r.sha256));
    row->setToolTip(7, detail);
    if (!r.Ended()) {
      liveRows_[r.id] = row;
    }
  }
  UpdateLiveRows();
  history_->setUpdatesEnabled(true);
}

void StationWindow::UpdateLiveRows() {
  bool missing = false;
  std::set<std::string> live;
  for (StationTile* tile : tiles_) {
    if (!tile->Busy() || tile->RunId().empty()) {
      continue;
    }
    live.insert(tile->RunId());
    auto it = liveRows_.find(tile->RunId());
    if (it == liveRows_.end()) {
      // Not read yet (started since), or older than the rows shown.
      missing = missing || knownIds_.count(tile->RunId()) == 0;
      continue;
    }
    const RunOutcome& o = tile->Shown();
    QTreeWidgetItem* row = it->second;
    row->setText(2, QString::fromLatin1(kRecordRunning));
    row->setText(3, QString::number(o.blocksSent));
    row->setText(4, QString::fromStdString(FormatDuration(o.durationMs / 1000.0)));
    row->setText(7, TileStateText(o));
  }
  // A run of this station that has no final line yet is running; one of no tile here did not end
  // (another program's, or one killed).
  for (auto& [id, row] : liveRows_) {
    if (live.count(id) == 0) {
      row->setText(2, QString::fromLatin1(kRecordNotEnded));
    }
  }
  if (missing) {
    ReloadHistory();
  }
}

QStringList StationWindow::HistoryRows() const {
  QStringList rows;
  for (int i = 0; i < history_->topLevelItemCount(); ++i) {
    QStringList cells;
    for (int c = 0; c < history_->columnCount(); ++c) {
      cells << history_->topLevelItem(i)->text(c);
    }
    rows << cells.join(QStringLiteral(" | "));
  }
  return rows;
}

// ---- ports coming and going ----

void StationWindow::SetAutoStart(bool on) {
  autoStart_ = on;
  if (auto_->isChecked() != on) {
    const QSignalBlocker quiet(auto_);
    auto_->setChecked(on);
  }
  armed_.clear();
  for (StationTile* tile : tiles_) {
    if (on && !tile->Busy()) {
      ArmTile(*tile);
    }
    ShowPresence(*tile);
  }
  SaveSettings();
}

void StationWindow::ArmTile(StationTile& tile) {
  armed_.insert(&tile);
  // Present already: it starts now, unless the box in there passed with this image (then it is
  // the next box that starts it).
  const bool passedHere = tile.Passed() && tile.RunImage() == image_ && tile.RunMode() == Mode();
  if (!tile.Busy() && PortPresent(tile.Port()) && !passedHere && !image_.empty()) {
    QTimer::singleShot(0, &tile, [this, t = &tile] {
      if (autoStart_ && armed_.count(t) != 0 && !t->Busy()) {
        StartTile(*t);
      }
    });
  }
  ShowPresence(tile);
}

void StationWindow::ShowPresence(StationTile& tile) {
  const bool present = PortPresent(tile.Port());
  QString text;
  if (tile.Busy()) {
    text = QString();
  } else if (armed_.count(&tile) != 0) {
    text = present ? QStringLiteral("armed: waiting for the next box")
                   : QStringLiteral("armed: waiting for the port");
  } else if (!present) {
    text = QStringLiteral("no port");
  }
  tile.SetPresenceText(text);
}

void StationWindow::CheckPresence() {
  for (StationTile* tile : tiles_) {
    const bool now = PortPresent(tile->Port());
    bool& before = present_[tile];
    if (now == before) {
      continue;
    }
    before = now;
    ShowPresence(*tile);
    if (!autoStart_ || tile->Busy()) {
      continue;
    }
    if (!now) {
      armed_.insert(tile);  // the box went: the next one starts
      ShowPresence(*tile);
      continue;
    }
    if (armed_.count(tile) == 0) {
      continue;
    }
    // A device that has just appeared is opened once it is ready: udev has made its links and
    // given it its group (or, without udev, after a pause).
    StartWhenReady(
        tile, std::make_shared<platform::NewDevice>(platform::DevicePathForPort(tile->Port())));
  }
}

void StationWindow::StartWhenReady(StationTile* tile, std::shared_ptr<platform::NewDevice> device) {
  if (!device->Ready()) {
    QTimer::singleShot(device->NextLook(), tile,
                       [this, tile, device] { StartWhenReady(tile, device); });
    return;
  }
  if (autoStart_ && armed_.count(tile) != 0 && !tile->Busy() && PortPresent(tile->Port())) {
    StartTile(*tile);
  }
}

// The folder of each tile's port, and the folder of the device it leads to, so that a by-path
// link, a link anywhere and the device itself are seen coming and going. A folder that does not
// exist yet is watched through the nearest one that does.
void StationWindow::WatchFolders() {
  std::set<QString> wanted;
  auto add = [&wanted](fs::path folder) {
    std::error_code ec;
    while (!folder.empty() && !fs::is_directory(folder, ec)) {
      if (folder == folder.parent_path()) {
        return;
      }
      folder = folder.parent_path();
    }
    if (!folder.empty()) {
      wanted.insert(QString::fromStdString(folder.string()));
    }
  };
  for (StationTile* tile : tiles_) {
    fs::path port = fs::absolute(tile->Port()).lexically_normal();
    add(port.parent_path());
    std::error_code ec;
    fs::path real = fs::canonical(port, ec);
    if (!ec) {
      add(real.parent_path());
    }
  }
  QStringList now = watcher_->directories();
  for (const QString& folder : now) {
    if (wanted.count(folder) == 0) {
      watcher_->removePath(folder);
    }
  }
  for (const QString& folder : wanted) {
    if (!now.contains(folder)) {
      watcher_->addPath(folder);
    }
  }
}

void StationWindow::OnPortChange(const std::string&, platform::PortChange) {
  RefreshPortChoices();
  CheckPresence();
  WatchFolders();
}

void StationWindow::RefreshPortChoices() {
  const QString typed = port_->currentText();
  port_->clear();
  for (const platform::SerialPortInfo& p : platform::ListSerialPorts()) {
    const std::string& stable = p.byId.empty() ? p.path : p.byId;
    port_->addItem(QString::fromStdString(p.byId.empty() ? p.path : p.path + "  " + p.byId),
                   QString::fromStdString(stable));
  }
  port_->setCurrentText(typed);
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
  armed_.clear();
  present_.clear();
  batch_.clear();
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
  QSettings s = Settings();
  QStringList ports;
  for (StationTile* tile : tiles_) {
    ports << QString::fromStdString(tile->Port());
  }
  s.setValue(QStringLiteral("tiles"), ports);
  s.setValue(QStringLiteral("image"), QString::fromStdString(image_));
  s.setValue(QStringLiteral("mode"), Mode());
  s.setValue(QStringLiteral("autoStart"), autoStart_);
  s.setValue(QStringLiteral("compact"), compact_);
  s.setValue(QStringLiteral("sound"), sound_->isChecked());
}

void StationWindow::OfferRestore() {
  QSettings s = Settings();
  const QStringList ports = s.value(QStringLiteral("tiles")).toStringList();
  const QString image = s.value(QStringLiteral("image")).toString();
  if (ports.isEmpty() && image.isEmpty()) {
    restorePending_ = false;
    return;
  }
  QString text = QStringLiteral("Last session: %1 port%2")
                     .arg(ports.size())
                     .arg(ports.size() == 1 ? QString() : QStringLiteral("s"));
  if (!image.isEmpty()) {
    text += QStringLiteral(", image ") + FileName(image.toStdString());
  }
  restoreText_->setText(text + QStringLiteral(". Restore it?"));
  restoreBar_->show();
}

bool StationWindow::RestoreOffered() const {
  return restorePending_;
}

void StationWindow::RestoreLastSession() {
  // Read whole first: each step below saves the settings as they then stand.
  QSettings s = Settings();
  const std::string image = s.value(QStringLiteral("image")).toString().toStdString();
  const int mode = s.value(QStringLiteral("mode"), 0).toInt();
  const QStringList ports = s.value(QStringLiteral("tiles")).toStringList();
  const bool compact = s.value(QStringLiteral("compact"), false).toBool();
  const bool sound = s.value(QStringLiteral("sound"), false).toBool();
  const bool autoStart = s.value(QStringLiteral("autoStart"), false).toBool();
  restorePending_ = false;
  restoreBar_->hide();
  // An image given on the command line stays.
  if (image_.empty() && !image.empty()) {
    SetImage(image);
    if (mode != 0) {
      SetMode(mode);
    }
  }
  SetCompact(compact);
  SetSound(sound);
  for (const QString& port : ports) {
    AddPort(port.toStdString());
  }
  SetAutoStart(autoStart);
  SaveSettings();
}

void OpenStationWindow() {
  auto* station = new StationWindow;
  station->setAttribute(Qt::WA_DeleteOnClose);
  station->show();
}

}  // namespace wick::ui
