#include "ui/station_tile.h"

#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <filesystem>

#include "platform/open_failure.h"
#include "platform/port_names.h"
#include "platform/stable_port.h"
#include "protocol/image_plan.h"
#include "protocol/upgrade_kinds.h"
#include "ui/port_identity.h"

namespace wick::ui {

namespace {

// The last reply must reach the box before the close purges the port's queues.
constexpr int kLingerAfterEndMs = 200;
constexpr int kLogLines = 2000;

// The question's default keeps the run going: Enter must not cut a box off mid-image.
bool AskToStop(QWidget* parent, const QString& question) {
  QMessageBox box(QMessageBox::Question, QStringLiteral("Wickflash station"), question,
                  QMessageBox::NoButton, parent);
  QPushButton* stop = box.addButton(QStringLiteral("&Stop the run"), QMessageBox::DestructiveRole);
  QPushButton* keep = box.addButton(QStringLiteral("&Keep running"), QMessageBox::RejectRole);
  box.setDefaultButton(keep);
  box.setEscapeButton(keep);
  box.exec();
  return box.clickedButton() == stop;
}

// A device of /dev itself is named by its by-id link when it has one; a name the operator chose
// (a hub socket's by-path name, a link of the line's own) is kept.
QString NameFor(const std::string& port, const std::string& device) {
  if (std::filesystem::path(device).parent_path() == "/dev") {
    return TileName(platform::StablePortName(port));
  }
  return TileName(port);
}

}  // namespace

QString TileStateText(const RunOutcome& o) {
  char crc[16];
  std::snprintf(crc, sizeof crc, "0x%08X", o.finalCrc);
  switch (o.state) {
    case RunState::kIdle:
      return QStringLiteral("idle");
    case RunState::kAnnounced:
      return QStringLiteral("waiting for the box");
    case RunState::kTransferring:
      return QStringLiteral("block %1 of %2").arg(o.blocksSent).arg(o.blocksTotal) +
             (o.blanks > 0 ? QStringLiteral(" (%1 blank)").arg(o.blanks) : QString());
    case RunState::kDone:
      return QStringLiteral("done, final CRC %1").arg(QString::fromLatin1(crc));
    case RunState::kFailed:
      return QStringLiteral("failed: ") + QString::fromStdString(o.reason);
  }
  return {};
}

QString StationTile::StyleSheet() {
  return QStringLiteral(
      "QFrame#tile { border: 1px solid #9a9a9a; border-radius: 5px; background: #fafafa; }"
      "QFrame#tile[look=\"running\"] { border: 3px solid #1f5fae; background: #eef4fb; }"
      "QFrame#tile[look=\"done\"] { border: 3px solid #1b5e20; background: #2e7d32; }"
      "QFrame#tile[look=\"failed\"] { border: 3px solid #8e1b1b; background: #c62828; }"
      "QFrame#tile[look=\"nobox\"] { border: 1px dashed #9a9a9a; background: #e4e4e4; }"
      "QFrame#tile[look=\"done\"] QLabel, QFrame#tile[look=\"failed\"] QLabel { color: white; }"
      "QFrame#tile[look=\"nobox\"] QLabel { color: #5c5c5c; }"
      "QLabel#verdict { font-weight: bold; }"
      "QLabel#runLine { color: #505050; }"
      "QProgressBar#bar { border: 1px solid #7a7a7a; border-radius: 3px; background: white;"
      "  text-align: center; color: black; }"
      "QProgressBar#bar::chunk { background: #1f5fae; }"
      "QFrame#tile[look=\"done\"] QProgressBar#bar::chunk { background: #43a047; }"
      "QFrame#tile[look=\"failed\"] QProgressBar#bar::chunk { background: #ff8a80; }"
      "QFrame#tile[look=\"nobox\"] QProgressBar#bar::chunk { background: #b0b0b0; }");
}

StationTile::StationTile(std::string port, QWidget* parent)
    : QFrame(parent), port_(std::move(port)), device_(platform::DevicePathForPort(port_)) {
  setObjectName(QStringLiteral("tile"));
  setFrameShape(QFrame::StyledPanel);
  setCursor(Qt::PointingHandCursor);
  confirm_ = [this](const QString& question) { return AskToStop(this, question); };
  nameText_ = NameFor(port_, device_);

  name_ = new QLabel(nameText_, this);
  name_->setObjectName(QStringLiteral("name"));
  name_->setToolTip(QString::fromStdString(port_) +
                    QStringLiteral("\nClick the tile for its log."));
  name_->setTextFormat(Qt::PlainText);
  name_->setMinimumWidth(40);
  QFont big = name_->font();
  big.setBold(true);
  big.setPointSizeF(big.pointSizeF() * 1.25);
  name_->setFont(big);
  presence_ = new QLabel(this);
  presence_->setObjectName(QStringLiteral("presence"));
  runLine_ = new QLabel(QStringLiteral("no run yet"), this);
  runLine_->setObjectName(QStringLiteral("runLine"));
  runLine_->setTextFormat(Qt::PlainText);
  runLine_->setMinimumWidth(40);
  verdict_ = new QLabel(this);
  verdict_->setObjectName(QStringLiteral("verdict"));
  verdict_->hide();
  state_ = new QLabel(QStringLiteral("idle"), this);
  state_->setObjectName(QStringLiteral("state"));
  state_->setWordWrap(true);
  state_->setTextFormat(Qt::PlainText);
  state_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  state_->setMinimumWidth(40);
  bar_ = new QProgressBar(this);
  bar_->setObjectName(QStringLiteral("bar"));
  bar_->setRange(0, 100);
  bar_->setValue(0);
  time_ = new QLabel(this);
  time_->setObjectName(QStringLiteral("time"));
  start_ = new QPushButton(QStringLiteral("Start"), this);
  start_->setObjectName(QStringLiteral("start"));
  stop_ = new QPushButton(QStringLiteral("Stop"), this);
  stop_->setObjectName(QStringLiteral("stop"));
  remove_ = new QPushButton(QStringLiteral("Remove"), this);
  remove_->setObjectName(QStringLiteral("remove"));
  for (QPushButton* b : {start_, stop_, remove_}) {
    b->setCursor(Qt::ArrowCursor);
  }

  auto* grid = new QGridLayout(this);
  grid->setVerticalSpacing(3);
  grid->addWidget(name_, 0, 0);
  grid->addWidget(presence_, 0, 1, Qt::AlignRight);
  grid->addWidget(runLine_, 1, 0, 1, 2);
  auto* result = new QHBoxLayout;
  result->addWidget(verdict_);
  result->addWidget(state_, 1);
  grid->addLayout(result, 2, 0, 1, 2);
  grid->addWidget(bar_, 3, 0, 1, 2);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(time_, 1);
  bottom->addWidget(start_);
  bottom->addWidget(stop_);
  bottom->addWidget(remove_);
  grid->addLayout(bottom, 4, 0, 1, 2);
  grid->setColumnStretch(0, 1);
  SetCompact(false);

  connect(start_, &QPushButton::clicked, this, [this] {
    if (onStartClicked) {
      onStartClicked(*this);
    }
  });
  connect(stop_, &QPushButton::clicked, this, [this] { Stop(); });
  connect(remove_, &QPushButton::clicked, this, [this] {
    if (onRemoveClicked && !busy_ && !locked_) {
      onRemoveClicked(*this);
    }
  });

  protocol_.Queue().Send([this] {
    session_ = std::make_unique<UpgradeSession>(protocol_.Queue());
    UpgradeSession& s = *session_;
    s.SetStepLimitMs(15000);
    // After each batch of bytes the engine has handled: the run as it stands now.
    s.onProgress = [this, &s](int32_t) { Publish(s.Outcome()); };
    s.onRunEnded = [this](const RunOutcome& o) {
      RunRecord record;
      if (recorder_) {
        recorder_->Ended(o);
        record = recorder_->Record();
      }
      InWindow([this, o, record] { OnEnded(o, record); });
    };
  });
  // Between blocks the time goes on, and a box that stopped answering is noticed.
  check_.setInterval(250);
  connect(&check_, &QTimer::timeout, this, [this] {
    PostToProtocol([this](UpgradeSession& s) {
      s.CheckProgress();
      if (s.Run().Running()) {
        Publish(s.Outcome());
      }
    });
  });
  SetState(QStringLiteral("idle"), "idle");
  UpdateButtons();
}

StationTile::~StationTile() {
  protocol_.Queue().Send([this] {
    session_.reset();
    recorder_.reset();
  });
  protocol_.Queue().Shutdown();
}

void StationTile::PostToProtocol(std::function<void(UpgradeSession&)> work) {
  protocol_.Queue().Post([this, work = std::move(work)] {
    if (session_) {
      work(*session_);
    }
  });
}

void StationTile::InWindow(std::function<void()> work) {
  QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

void StationTile::Publish(const RunOutcome& o) {
  {
    std::lock_guard lock(latestMu_);
    latest_ = o;
  }
  if (!updateQueued_.exchange(true)) {
    InWindow([this] {
      updateQueued_ = false;
      RunOutcome now;
      {
        std::lock_guard lock(latestMu_);
        now = latest_;
      }
      Show(now);
    });
  }
}

void StationTile::SetSilenceLimit(int ms) {
  PostToProtocol([ms](UpgradeSession& s) { s.SetStepLimitMs(ms); });
}

void StationTile::SetPresenceText(const QString& text) {
  presence_->setText(text);
}

QString StationTile::PresenceText() const {
  return presence_->text();
}

void StationTile::SetCompact(bool compact) {
  QGridLayout* grid = static_cast<QGridLayout*>(layout());
  grid->setContentsMargins(compact ? QMargins(6, 4, 6, 4) : QMargins(9, 8, 9, 8));
  setMinimumWidth(compact ? 230 : 290);
  QFont v = verdict_->font();
  v.setPixelSize(compact ? 22 : 32);
  v.setBold(true);
  verdict_->setFont(v);
  bar_->setMaximumHeight(compact ? 12 : 18);
  bar_->setTextVisible(!compact);
  state_->setWordWrap(!compact);
  for (QPushButton* b : {start_, stop_, remove_}) {
    b->setMaximumHeight(compact ? 22 : QWIDGETSIZE_MAX);
  }
}

void StationTile::SetLocked(bool locked) {
  locked_ = locked;
  UpdateButtons();
}

void StationTile::Start(const std::string& image, int32_t mode, const std::string& recordPath) {
  if (busy_) {
    return;
  }
  busy_ = true;
  runId_.clear();
  runImage_ = image;
  runMode_ = mode;
  last_.reset();
  lastRecord_.reset();
  shown_ = RunOutcome{};
  bar_->setValue(0);
  time_->clear();
  const UpgradeKind* kind = KindOfMode(mode);
  const std::string kindName = kind != nullptr ? kind->name : std::to_string(mode);
  runLine_->setText(QString::fromStdString(std::filesystem::path(image).filename().string()) +
                    QStringLiteral(" · ") + QString::fromStdString(kindName));
  runLine_->setToolTip(QString::fromStdString(image));
  SetState(QStringLiteral("connecting"), "running");
  AddLog(QStringLiteral("start: %1 as %2 on %3")
             .arg(QString::fromStdString(image), QString::fromStdString(kindName),
                  QString::fromStdString(port_)));
  UpdateButtons();
  PostToProtocol([this, image, mode, recordPath, kindName](UpgradeSession& s) {
    RunStartSequence(s, image, mode, recordPath, kindName);
  });
}

void StationTile::RunStartSequence(UpgradeSession& s, const std::string& image, int32_t mode,
                                   const std::string& recordPath, const std::string& kindName) {
  recorder_ = std::make_unique<RunRecorder>(recordPath, port_, image, kindName);
  // Opened afresh for every run: the box, or the adapter, behind the name may have changed
  // since the last one.
  s.Client().Close();
  if (!s.Connect(port_)) {
    s.RefuseRun(RunEnding::kPort,
                platform::ExplainOpenFailure(port_, device_, s.Client().LastError()));
    return;
  }
  std::string error;
  if (!s.ChooseImage(image, error) || !s.ReadImageSize(error) || !s.CheckImage(mode, error)) {
    return;  // refused: the run model has called onRunEnded
  }
  // The started line goes out before the box is told anything: a kill after the announcement
  // still leaves the run in the record.
  recorder_->Started();
  if (s.SendStart(mode, error)) {
    InWindow([this, id = recorder_->Record().id, o = s.Outcome()] {
      OnAnnounced(id);
      Show(o);
    });
  }
}

void StationTile::OnAnnounced(const std::string& runId) {
  runId_ = runId;
  check_.start();
}

void StationTile::Stop() {
  if (!busy_) {
    return;
  }
  const QString question = QStringLiteral(
                               "Stop the upgrade on %1? The box will not have the "
                               "whole image.")
                               .arg(nameText_);
  if (confirm_ && !confirm_(question)) {
    return;
  }
  StopNow("stopped by the operator");
}

void StationTile::StopNow(const std::string& why) {
  if (!busy_) {
    return;
  }
  AddLog(QStringLiteral("stop: ") + QString::fromStdString(why));
  PostToProtocol([why](UpgradeSession& s) {
    const RunOutcome now = s.Outcome();
    s.FailRun(RunEnding::kInterrupted, why + " at block " + std::to_string(now.blocksSent) +
                                           " of " + std::to_string(now.blocksTotal));
    s.Client().Close();  // drops DTR
  });
}

void StationTile::ShowNoBox() {
  if (busy_) {
    return;
  }
  bar_->setValue(0);
  time_->clear();
  SetState(QStringLiteral("no box"), "nobox");
}

void StationTile::Show(const RunOutcome& o) {
  if (!busy_ || !o.Running()) {
    return;
  }
  const bool newState = o.state != shown_.state;
  shown_ = o;
  SetState(TileStateText(o), "running");
  if (newState) {
    AddLog(state_->text());
  }
  bar_->setValue(Percent());
  time_->setText(TimeText());
}

void StationTile::OnEnded(const RunOutcome& o, const RunRecord& record) {
  check_.stop();
  busy_ = false;
  last_ = o;
  lastRecord_ = record;
  shown_ = o;
  SetState(TileStateText(o), o.Done() ? "done" : "failed");
  verdict_->setText(o.Done() ? QStringLiteral("PASS") : QStringLiteral("FAIL"));
  verdict_->show();
  bar_->setValue(o.Done() ? 100 : std::max(bar_->value(), 1));
  time_->setText(TimeText());
  AddLog(state_->text());
  if (!record.id.empty()) {
    AddLog(QStringLiteral("record: ") + QString::fromStdString(RunRecordLine(record)).trimmed());
  }
  UpdateButtons();
  // The port is let go once the last reply is out, so that the next box's adapter can take its
  // place; a run started meanwhile keeps it.
  QTimer::singleShot(kLingerAfterEndMs, this, [this] {
    PostToProtocol([](UpgradeSession& s) {
      if (!s.Run().Running()) {
        s.Client().Close();
      }
    });
  });
  if (onEnded) {
    onEnded(*this, o, record);
  }
}

QString StationTile::StateText() const {
  return state_->text();
}

QString StationTile::Look() const {
  return property("look").toString();
}

int StationTile::Percent() const {
  if (shown_.Done()) {
    return 100;
  }
  return shown_.blocksTotal > 0 ? shown_.blocksSent * 100 / shown_.blocksTotal : 0;
}

QString StationTile::TimeText() const {
  if (shown_.state == RunState::kIdle) {
    return {};
  }
  QString text = QString::fromStdString(FormatDuration(shown_.durationMs / 1000.0));
  if (shown_.state == RunState::kTransferring) {
    text += QStringLiteral(", %1 left")
                .arg(QString::fromStdString(FormatDuration(SecondsLeft(shown_))));
  }
  return text;
}

void StationTile::SetState(const QString& text, const char* look) {
  if (state_->text() != text) {
    state_->setText(text);
    state_->setToolTip(text);
  }
  // Styled again only when the look changes: polishing is the costly part of an update.
  const QString lookName = QString::fromLatin1(look);
  if (property("look").toString() != lookName) {
    if (lookName != QStringLiteral("done") && lookName != QStringLiteral("failed")) {
      verdict_->hide();
    }
    setProperty("look", lookName);
    style()->unpolish(this);
    style()->polish(this);
    for (QWidget* child : findChildren<QWidget*>()) {
      child->style()->unpolish(child);
      child->style()->polish(child);
    }
    update();
  }
}

void StationTile::AddLog(const QString& line) {
  log_ << QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss.zzz  ")) + line;
  if (log_.size() > kLogLines) {
    log_.removeFirst();
  }
}

void StationTile::UpdateButtons() {
  start_->setEnabled(!busy_);
  stop_->setEnabled(busy_);
  remove_->setEnabled(!busy_ && !locked_);
}

void StationTile::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
      onClicked) {
    onClicked(*this);
  }
  QFrame::mouseReleaseEvent(event);
}

}  // namespace wick::ui
