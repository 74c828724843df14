#include "ui/station_window.h"

#include <sys/stat.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/port_list.h"
#include "platform/stable_port.h"
#include "protocol/image_plan.h"
#include "protocol/upgrade_kinds.h"
#include "ui/chrome.h"

namespace wick::ui {

namespace {

constexpr int kTileColumns = 4;

bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

QString LocalTime(const std::string& iso) {
  QDateTime t = QDateTime::fromString(QString::fromStdString(iso), Qt::ISODateWithMs);
  return t.isValid() ? t.toLocalTime().toString(QStringLiteral("HH:mm:ss")) : QString();
}

}  // namespace

StationWindow::StationWindow(QWidget* parent, platform::PortFolders folders)
    : QWidget(parent), chooseFile_(ChooseWithDialog) {
  setObjectName(QStringLiteral("station"));
  setWindowTitle(QStringLiteral("Wickflash station"));
  setWindowIcon(AppIcon());
  BuildControls();
  RefreshPortChoices();
  monitor_ = std::make_unique<platform::PortMonitor>(
      [this](const std::string& path, platform::PortChange change) {
        QMetaObject::invokeMethod(
            this, [this, path, change] { OnPortChange(path, change); }, Qt::QueuedConnection);
      },
      folders);
  if (!monitor_->ok()) {
    // No inotify: each waiting tile looks for its device once a second, no more often.
    message_->setText(QStringLiteral("Ports are looked for once a second (%1).")
                          .arg(QString::fromStdString(monitor_->error())));
    presenceCheck_.setInterval(1000);
    connect(&presenceCheck_, &QTimer::timeout, this, [this] { LookForAbsentPorts(); });
    presenceCheck_.start();
  }
  ReloadHistory();
}

StationWindow::~StationWindow() {
  monitor_.reset();
  // The tiles go before the rest: each closes its port on its own thread.
  for (StationTile* tile : tiles_) {
    delete tile;
  }
  tiles_.clear();
}

void StationWindow::BuildControls() {
  imagePath_ = new QLineEdit(this);
  imagePath_->setObjectName(QStringLiteral("image"));
  imagePath_->setPlaceholderText(QStringLiteral("the image every box gets"));
  choose_ = new QPushButton(QStringLiteral("&Choose..."), this);
  choose_->setObjectName(QStringLiteral("choose"));
  kind_ = new QComboBox(this);
  kind_->setObjectName(QStringLiteral("kind"));
  for (const UpgradeKind& k : UpgradeKinds()) {
    kind_->addItem(QString::fromUtf8(k.title), static_cast<int>(k.mode));
  }
  port_ = new QComboBox(this);
  port_->setObjectName(QStringLiteral("port"));
  port_->setEditable(true);
  port_->setMinimumContentsLength(28);
  port_->lineEdit()->setPlaceholderText(QStringLiteral("/dev/ttyUSB0 or /dev/serial/by-id/..."));
  add_ = new QPushButton(QStringLiteral("&Add port"), this);
  add_->setObjectName(QStringLiteral("add"));
  startAll_ = new QPushButton(QStringLiteral("Start &all"), this);
  startAll_->setObjectName(QStringLiteral("startAll"));
  auto_ = new QCheckBox(QStringLiteral("Start when the box's port appears"), this);
  auto_->setObjectName(QStringLiteral("autoStart"));
  message_ = new QLabel(this);
  message_->setObjectName(QStringLiteral("message"));
  message_->setTextFormat(Qt::PlainText);
  counts_ = new QLabel(this);
  counts_->setObjectName(QStringLiteral("counts"));

  auto* tileArea = new QWidget;
  tileGrid_ = new QGridLayout(tileArea);
  tileGrid_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  auto* scroll = new QScrollArea(this);
  scroll->setWidget(tileArea);
  scroll->setWidgetResizable(true);
  scroll->setMinimumHeight(200);

  history_ = new QTreeWidget(this);
  history_->setObjectName(QStringLiteral("history"));
  history_->setHeaderLabels({QStringLiteral("Ended"), QStringLiteral("Port"),
                             QStringLiteral("Outcome"), QStringLiteral("Blocks"),
                             QStringLiteral("Time"), QStringLiteral("Final CRC / reason")});
  history_->setRootIsDecorated(false);
  history_->setMaximumHeight(history_->fontMetrics().lineSpacing() * 9);
  history_->header()->setStretchLastSection(true);

  auto* imageRow = new QHBoxLayout;
  imageRow->addWidget(new QLabel(QStringLiteral("Image:"), this));
  imageRow->addWidget(imagePath_, 1);
  imageRow->addWidget(choose_);
  imageRow->addSpacing(12);
  imageRow->addWidget(new QLabel(QStringLiteral("Kind:"), this));
  imageRow->addWidget(kind_);
  auto* portRow = new QHBoxLayout;
  portRow->addWidget(new QLabel(QStringLiteral("Port:"), this));
  portRow->addWidget(port_, 1);
  portRow->addWidget(add_);
  portRow->addSpacing(12);
  portRow->addWidget(startAll_);
  portRow->addWidget(auto_);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(new QLabel(QStringLiteral("Today's runs:"), this));
  bottom->addStretch(1);
  bottom->addWidget(counts_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(imageRow);
  layout->addLayout(portRow);
  layout->addWidget(message_);
  layout->addWidget(scroll, 1);
  layout->addLayout(bottom);
  layout->addWidget(history_);

  connect(choose_, &QPushButton::clicked, this, [this] { ChooseImage(); });
  connect(imagePath_, &QLineEdit::editingFinished, this, [this] {
    if (imagePath_->text().toStdString() != image_) {
      SetImage(imagePath_->text().toStdString());
    }
  });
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
  connect(startAll_, &QPushButton::clicked, this, [this] { StartAll(); });
  connect(auto_, &QCheckBox::toggled, this, [this](bool on) { SetAutoStart(on); });
  ShowCounts();
  resize(1100, 640);
}

void StationWindow::ChooseImage() {
  if (auto chosen = chooseFile_(QStringLiteral("Images (*.tav *.exx *.tvu);;All files (*)"))) {
    SetImage(*chosen);
  }
}

void StationWindow::SetImage(const std::string& path) {
  image_ = path;
  imagePath_->setText(QString::fromStdString(path));
  std::vector<const UpgradeKind*> kinds = KindsForFile(path);
  if (!kinds.empty()) {
    SetMode(kinds.front()->mode);
  }
  message_->clear();
}

void StationWindow::SetMode(int32_t mode) {
  int at = kind_->findData(static_cast<int>(mode));
  if (at >= 0) {
    kind_->setCurrentIndex(at);
  }
}

int32_t StationWindow::Mode() const {
  return kind_->currentData().toInt();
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

StationTile* StationWindow::AddPort(const std::string& port) {
  for (StationTile* tile : tiles_) {
    if (tile->Port() == port) {
      return tile;
    }
  }
  auto* tile = new StationTile(port, tileGrid_->parentWidget());
  tile->SetSilenceLimit(silenceLimitMs_);
  if (confirm_) {
    tile->SetConfirm(confirm_);
  }
  tile->onStartClicked = [this](StationTile& t) { StartTile(t); };
  tile->onRemoveClicked = [this](StationTile& t) { RemoveTile(t); };
  tile->onEnded = [this](StationTile& t, const RunOutcome& o, const RunRecord&) {
    OnTileEnded(t, o);
  };
  const int n = static_cast<int>(tiles_.size());
  tileGrid_->addWidget(tile, n / kTileColumns, n % kTileColumns);
  tiles_.push_back(tile);
  if (autoStart_ && !Exists(tile->Device())) {
    ArmTile(*tile);
  }
  return tile;
}

void StationWindow::RemoveTile(StationTile& tile) {
  if (tile.Busy()) {
    return;
  }
  armed_.erase(&tile);
  tiles_.erase(std::remove(tiles_.begin(), tiles_.end(), &tile), tiles_.end());
  tileGrid_->removeWidget(&tile);
  delete &tile;
  for (size_t i = 0; i < tiles_.size(); ++i) {
    const int n = static_cast<int>(i);
    tileGrid_->addWidget(tiles_[i], n / kTileColumns, n % kTileColumns);
  }
}

void StationWindow::StartTile(StationTile& tile) {
  if (image_.empty()) {
    message_->setText(QStringLiteral("Choose the image first."));
    return;
  }
  armed_.erase(&tile);
  tile.SetWaitingForPort(false);
  // The file of the day the run starts on holds both of its lines.
  tile.Start(image_, Mode(), DailyRunRecordPath());
}

void StationWindow::StartAll() {
  // One start per turn of the event loop: with many tiles, starting them all in one go would
  // hold the window up for tens of milliseconds.
  for (StationTile* tile : tiles_) {
    QTimer::singleShot(0, tile, [this, tile] {
      if (!tile->Busy()) {
        StartTile(*tile);
      }
    });
  }
}

void StationWindow::OnTileEnded(StationTile& tile, const RunOutcome& o) {
  (o.Done() ? done_ : failed_) += 1;
  ShowCounts();
  ReloadHistory();
  // An adapter pulled with its box: the tile waits for the next one.
  if (autoStart_ && !Exists(tile.Device())) {
    ArmTile(tile);
  }
}

void StationWindow::ShowCounts() {
  counts_->setText(
      QStringLiteral("done: %1   failed: %2   (since the station opened)").arg(done_).arg(failed_));
}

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
    if (runs.size() > static_cast<size_t>(kHistoryRows)) {
      runs.erase(runs.begin(), runs.end() - kHistoryRows);
    }
    QMetaObject::invokeMethod(
        this, [this, runs] { ShowHistory(runs); }, Qt::QueuedConnection);
  });
}

void StationWindow::ShowHistory(const std::vector<RunRecord>& runs) {
  historyPending_ = false;
  if (historyAgain_) {
    historyAgain_ = false;
    ReloadHistory();
  }
  std::set<std::string> running;
  for (StationTile* tile : tiles_) {
    if (tile->Busy() && !tile->RunId().empty()) {
      running.insert(tile->RunId());
    }
  }
  history_->clear();
  for (auto it = runs.rbegin(); it != runs.rend(); ++it) {
    const RunRecord& r = *it;
    const bool live = running.count(r.id) != 0;
    QString outcome = live ? QStringLiteral("running") : QString::fromStdString(r.outcome);
    QString detail = QString::fromStdString(r.finalCrc.empty() ? r.reason : r.finalCrc);
    auto* row = new QTreeWidgetItem(
        {live ? QString() : LocalTime(r.ended.empty() ? r.started : r.ended),
         QString::fromStdString(
             platform::ShortPortName(r.stablePort.empty() ? r.port : r.stablePort)),
         outcome, QString::number(r.blocks),
         QString::fromStdString(FormatDuration(static_cast<double>(r.durationMs) / 1000)), detail});
    row->setToolTip(5, detail);
    row->setToolTip(1, QString::fromStdString(r.port));
    history_->addTopLevelItem(row);
  }
  for (int c = 0; c < history_->columnCount() - 1; ++c) {
    history_->resizeColumnToContents(c);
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

void StationWindow::SetAutoStart(bool on) {
  autoStart_ = on;
  if (auto_->isChecked() != on) {
    auto_->setChecked(on);
  }
  armed_.clear();
  for (StationTile* tile : tiles_) {
    tile->SetWaitingForPort(false);
    // A port present now is the operator's to start; one that is absent waits for its device.
    if (on && !tile->Busy() && !Exists(tile->Device())) {
      ArmTile(*tile);
    }
  }
}

void StationWindow::ArmTile(StationTile& tile) {
  armed_.insert(&tile);
  tile.SetWaitingForPort(true);
}

StationTile* StationWindow::TileFor(const std::string& path) {
  for (StationTile* tile : tiles_) {
    if (tile->Device() == path || tile->Port() == path) {
      return tile;
    }
  }
  return nullptr;
}

void StationWindow::OnPortChange(const std::string& path, platform::PortChange change) {
  RefreshPortChoices();
  StationTile* tile = TileFor(path);
  if (tile == nullptr || !autoStart_ || tile->Busy()) {
    return;
  }
  if (change == platform::PortChange::kDisappeared) {
    ArmTile(*tile);
    return;
  }
  if (armed_.count(tile) == 0) {
    return;
  }
  QTimer::singleShot(platform::kNewDeviceSettle, tile, [this, tile] {
    if (autoStart_ && armed_.count(tile) != 0 && !tile->Busy()) {
      StartTile(*tile);
    }
  });
}

void StationWindow::LookForAbsentPorts() {
  if (!autoStart_) {
    return;
  }
  for (StationTile* tile : tiles_) {
    if (tile->Busy()) {
      continue;
    }
    const bool present = Exists(tile->Device());
    if (present && armed_.count(tile) != 0) {
      StartTile(*tile);
    } else if (!present && armed_.count(tile) == 0) {
      ArmTile(*tile);
    }
  }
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

void OpenStationWindow() {
  auto* station = new StationWindow;
  station->setAttribute(Qt::WA_DeleteOnClose);
  station->show();
}

}  // namespace wick::ui
