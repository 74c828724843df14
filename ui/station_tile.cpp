#include "ui/station_tile.h"

#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>

#include "platform/open_failure.h"
#include "platform/port_names.h"
#include "platform/stable_port.h"
#include "protocol/image_plan.h"
#include "protocol/upgrade_kinds.h"

namespace wick::ui {

namespace {

// The last reply must reach the box before the close purges the port's queues.
constexpr int kLingerAfterEndMs = 200;

bool AskWithDialog(QWidget* parent, const QString& question) {
  return QMessageBox::question(parent, QStringLiteral("Wickflash station"), question) ==
         QMessageBox::Yes;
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

StationTile::StationTile(std::string port, QWidget* parent)
    : QFrame(parent), port_(std::move(port)), device_(platform::DevicePathForPort(port_)) {
  setObjectName(QStringLiteral("tile"));
  setFrameShape(QFrame::StyledPanel);
  setMinimumWidth(290);
  // The frame's colour says the state at a glance across a rack of tiles.
  setStyleSheet(QStringLiteral(
      "QFrame#tile { border: 1px solid palette(mid); border-radius: 4px; }"
      "QFrame#tile[look=\"running\"] { border: 2px solid #3b78c4; }"
      "QFrame#tile[look=\"done\"] { border: 2px solid #2e8b3a; background: #eef8ef; }"
      "QFrame#tile[look=\"failed\"] { border: 2px solid #c0392b; background: #fbeeed; }"));
  confirm_ = [this](const QString& question) { return AskWithDialog(this, question); };

  const std::string stable = platform::StablePortName(port_);
  name_ = new QLabel(QString::fromStdString(platform::ShortPortName(stable)), this);
  name_->setObjectName(QStringLiteral("name"));
  name_->setToolTip(QString::fromStdString(stable == port_ ? port_ : port_ + "\n" + stable));
  QFont bold = name_->font();
  bold.setBold(true);
  name_->setFont(bold);
  presence_ = new QLabel(this);
  presence_->setObjectName(QStringLiteral("presence"));
  state_ = new QLabel(QStringLiteral("idle"), this);
  state_->setObjectName(QStringLiteral("state"));
  state_->setWordWrap(true);
  state_->setTextFormat(Qt::PlainText);
  state_->setMinimumHeight(state_->fontMetrics().lineSpacing() * 2);
  state_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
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

  auto* grid = new QGridLayout(this);
  // The whole first row for the name: by-id names are long.
  grid->addWidget(name_, 0, 0, 1, 3);
  grid->addWidget(state_, 1, 0, 1, 3);
  grid->addWidget(bar_, 2, 0, 1, 3);
  grid->addWidget(time_, 3, 0, 1, 2);
  grid->addWidget(presence_, 3, 2, Qt::AlignRight);
  grid->addWidget(start_, 4, 0);
  grid->addWidget(stop_, 4, 1);
  grid->addWidget(remove_, 4, 2);
  connect(start_, &QPushButton::clicked, this, [this] {
    if (onStartClicked) {
      onStartClicked(*this);
    }
  });
  connect(stop_, &QPushButton::clicked, this, [this] { Stop(); });
  connect(remove_, &QPushButton::clicked, this, [this] {
    if (onRemoveClicked && !busy_) {
      onRemoveClicked(*this);
    }
  });

  // After each batch of bytes the engine has handled, and between blocks: the run as it stands.
  connect(&host_, &SessionHost::progress, this, [this](int32_t, const RunOutcome& o) { Show(o); });
  connect(&host_, &SessionHost::ticked, this, [this](const RunOutcome& o) { Show(o); });
  connect(&host_, &SessionHost::runEnded, this,
          [this](const RunOutcome& o, const RunRecord& record) { OnEnded(o, record); });
  // Between blocks the time goes on, and a box that stopped answering is noticed.
  check_.setInterval(250);
  connect(&check_, &QTimer::timeout, this, [this] { host_.CheckProgress(); });
  SetState(QStringLiteral("idle"), "idle");
  UpdateButtons();
}

void StationTile::SetSilenceLimit(int ms) {
  silenceMs_ = ms;
}

void StationTile::SetWaitingForPort(bool waiting) {
  presence_->setText(waiting ? QStringLiteral("waiting for the port") : QString());
}

void StationTile::Start(const std::string& image, int32_t mode, const std::string& recordPath) {
  if (busy_) {
    return;
  }
  busy_ = true;
  runId_.clear();
  last_.reset();
  lastRecord_.reset();
  shown_ = RunOutcome{};
  bar_->setValue(0);
  time_->clear();
  SetState(QStringLiteral("connecting"), "running");
  UpdateButtons();
  host_.Post([this, image, mode, recordPath, silenceMs = silenceMs_](UpgradeSession& s) {
    // Opened afresh for every run: the box, or the adapter, behind the name may have changed
    // since the last one.
    RunRequest request{.port = port_,
                       .reopen = true,
                       .mode = mode,
                       .image = image,
                       .stepLimitMs = silenceMs,
                       .recordPath = recordPath};
    std::string error;
    if (s.Start(request, error)) {
      host_.Back([this, id = s.Recorder()->Record().id, o = s.Outcome()] {
        OnAnnounced(id);
        Show(o);
      });
    }
  });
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
                               .arg(name_->text());
  if (confirm_ && !confirm_(question)) {
    return;
  }
  host_.Post([](UpgradeSession& s) {
    const RunOutcome now = s.Outcome();
    s.FailRun(RunEnding::kInterrupted, "stopped by the operator at block " +
                                           std::to_string(now.blocksSent) + " of " +
                                           std::to_string(now.blocksTotal));
    s.Client().Close();  // drops DTR
  });
}

void StationTile::Show(const RunOutcome& o) {
  if (!busy_ || !o.Running()) {
    return;
  }
  shown_ = o;
  SetState(TileStateText(o), "running");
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
  if (o.Done()) {
    bar_->setValue(100);
  }
  time_->setText(TimeText());
  UpdateButtons();
  // The port is let go once the last reply is out, so that the next box's adapter can take its
  // place; a run started meanwhile keeps it.
  QTimer::singleShot(kLingerAfterEndMs, this, [this] {
    host_.Post([](UpgradeSession& s) {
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
  }
  // Styled again only when the look changes: polishing is the costly part of an update.
  const QString lookName = QString::fromLatin1(look);
  if (property("look").toString() != lookName) {
    setProperty("look", lookName);
    style()->unpolish(this);
    style()->polish(this);
  }
}

void StationTile::UpdateButtons() {
  start_->setEnabled(!busy_);
  stop_->setEnabled(busy_);
  remove_->setEnabled(!busy_);
}

}  // namespace wick::ui
