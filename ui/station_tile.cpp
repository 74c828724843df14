#include "ui/station_tile.h"

#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <filesystem>

#include "platform/open_failure.h"
#include "platform/port_names.h"
#include "platform/stable_port.h"
#include "protocol/image_plan.h"
#include "protocol/upgrade_kinds.h"
#include "ui/paced_queue.h"
#include "ui/port_identity.h"
#include "ui/text_line.h"
#include "util/format.h"

namespace wick::ui {

namespace {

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
  const QString crc = QString::fromStdString(FormatCrc(o.finalCrc));
  switch (o.state) {
    case RunState::kIdle:
      return QStringLiteral("idle");
    case RunState::kAnnounced:
      return QStringLiteral("waiting for the box");
    case RunState::kTransferring:
      return QStringLiteral("block %1 of %2").arg(o.blocksSent).arg(o.blocksTotal) +
             (o.blanks > 0 ? QStringLiteral(" (%1 blank)").arg(o.blanks) : QString());
    case RunState::kDone:
      return QStringLiteral("done, final CRC %1").arg(crc);
    case RunState::kFailed:
      return QStringLiteral("failed: ") + QString::fromStdString(o.reason);
  }
  return {};
}

namespace {

// The colours of a look: the tile's fill and border, its text, the bar's chunk.
struct LookColours {
  QColor fill;
  QColor border;
  int borderWidth;
  bool dashed;
  QColor text;
  QColor faint;  // the image and kind line
  QColor chunk;
};

LookColours ColoursOf(const QString& look) {
  if (look == QStringLiteral("running")) {
    return {QColor(0xee, 0xf4, 0xfb), QColor(0x1f, 0x5f, 0xae), 3, false, Qt::black,
            QColor(0x50, 0x50, 0x50), QColor(0x1f, 0x5f, 0xae)};
  }
  if (look == QStringLiteral("done")) {
    return {QColor(0x2e, 0x7d, 0x32), QColor(0x1b, 0x5e, 0x20), 3, false, Qt::white,
            QColor(0xe8, 0xf5, 0xe9), QColor(0x81, 0xc7, 0x84)};
  }
  if (look == QStringLiteral("failed")) {
    return {QColor(0xc6, 0x28, 0x28), QColor(0x8e, 0x1b, 0x1b), 3, false, Qt::white,
            QColor(0xff, 0xeb, 0xee), QColor(0xff, 0x8a, 0x80)};
  }
  if (look == QStringLiteral("nobox")) {
    return {QColor(0xe4, 0xe4, 0xe4), QColor(0x9a, 0x9a, 0x9a), 1, true, QColor(0x5c, 0x5c, 0x5c),
            QColor(0x70, 0x70, 0x70), QColor(0xb0, 0xb0, 0xb0)};
  }
  return {QColor(0xfa, 0xfa, 0xfa), QColor(0x9a, 0x9a, 0x9a), 1, false, Qt::black,
          QColor(0x50, 0x50, 0x50), QColor(0x1f, 0x5f, 0xae)};
}

}  // namespace

StationTile::StationTile(std::string port, QWidget* parent)
    : QFrame(parent), port_(std::move(port)), device_(platform::DevicePathForPort(port_)) {
  setObjectName(QStringLiteral("tile"));
  // Painted by the tile itself, coloured through palettes: no style sheet, whose polishing would
  // cost milliseconds a tile each time a run starts or ends.
  setFrameShape(QFrame::NoFrame);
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
  state_ = new TextLine(2, this);
  state_->setObjectName(QStringLiteral("state"));
  state_->setText(QStringLiteral("idle"));
  bar_ = new QProgressBar(this);
  bar_->setObjectName(QStringLiteral("bar"));
  bar_->setRange(0, 100);
  bar_->setValue(0);
  time_ = new TextLine(1, this);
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

  // After each batch of bytes the engine has handled, and between blocks: the run as it stands.
  connect(&host_, &SessionHost::progress, this, [this](int32_t, const RunOutcome& o) { Show(o); });
  connect(&host_, &SessionHost::ticked, this, [this](const RunOutcome& o) { Show(o); });
  // Many runs end together at the end of a batch: each ending is shown in a turn of its own.
  connect(&host_, &SessionHost::runEnded, this,
          [this](const RunOutcome& o, const RunRecord& record) {
            PacedQueue::Window().Add(this, [this, o, record] { OnEnded(o, record); });
          });
  // Between blocks the time goes on, and a box that stopped answering is noticed.
  check_.setInterval(250);
  connect(&check_, &QTimer::timeout, this, [this] { host_.CheckProgress(); });
  SetState(QStringLiteral("idle"), "idle");
  UpdateButtons();
}

void StationTile::SetSilenceLimit(int ms) {
  silenceMs_ = ms;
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
  QFont v = font();
  v.setPixelSize(compact ? 22 : 32);
  v.setBold(true);
  state_->SetBadgeFont(v);
  // Compact: the time goes into the bar, so that the buttons keep their row.
  compact_ = compact;
  bar_->setMaximumHeight(compact ? 16 : 18);
  time_->setVisible(!compact);
  ShowTime();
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
  ShowTime();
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
  host_.Post([this, image, kind, recordPath, silenceMs = silenceMs_](UpgradeSession& s) {
    // Opened afresh for every run: the box, or the adapter, behind the name may have changed
    // since the last one.
    RunRequest request{.port = port_,
                       .reopen = true,
                       .kind = kind,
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
  host_.Post([why](UpgradeSession& s) { s.Stop(why + " " + WhereTheRunIs(s.Outcome())); });
}

void StationTile::ShowNoBox() {
  if (busy_) {
    return;
  }
  shown_ = RunOutcome{};
  bar_->setValue(0);
  ShowTime();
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
  ShowTime();
}

void StationTile::OnEnded(const RunOutcome& o, const RunRecord& record) {
  check_.stop();
  busy_ = false;
  last_ = o;
  lastRecord_ = record;
  shown_ = o;
  SetState(TileStateText(o), o.Done() ? "done" : "failed");
  state_->SetBadge(o.Done() ? QStringLiteral("PASS") : QStringLiteral("FAIL"));
  bar_->setValue(Percent());
  ShowTime();
  AddLog(state_->text());
  if (!record.id.empty()) {
    AddLog(QStringLiteral("record: ") + QString::fromStdString(RunRecordLine(record)).trimmed());
  }
  UpdateButtons();
  // The port is let go, so that the next box's adapter can take its place: a run ends only once
  // its last reply has left the PC, and the close keeps what was written. A run started
  // meanwhile keeps it.
  host_.Post([](UpgradeSession& s) {
    if (!s.Run().Running()) {
      s.Client().Close();
    }
  });
  if (onEnded) {
    onEnded(*this, o, record);
  }
}

QString StationTile::StateText() const {
  return state_->text();
}

QString StationTile::Look() const {
  return look_;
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

void StationTile::ShowTime() {
  const QString text = TimeText();
  time_->setText(text);
  const QString format =
      compact_ && !text.isEmpty() ? QStringLiteral("%p%   ") + text : QStringLiteral("%p%");
  if (bar_->format() != format) {
    bar_->setFormat(format);
  }
  bar_->setTextVisible(!compact_ || !text.isEmpty());
}

void StationTile::SetState(const QString& text, const char* look) {
  if (state_->text() != text) {
    state_->setText(text);
    state_->setToolTip(text);
  }
  // Coloured again only when the look changes.
  const QString lookName = QString::fromLatin1(look);
  if (look_ != lookName) {
    if (lookName != QStringLiteral("done") && lookName != QStringLiteral("failed")) {
      state_->SetBadge({});
    }
    look_ = lookName;
    const LookColours c = ColoursOf(look_);
    QPalette ink = palette();
    ink.setColor(QPalette::WindowText, c.text);
    for (QWidget* label : std::initializer_list<QWidget*>{name_, presence_, state_, time_}) {
      label->setPalette(ink);
    }
    QPalette faint = palette();
    faint.setColor(QPalette::WindowText, c.faint);
    runLine_->setPalette(faint);
    QPalette bar = bar_->palette();
    bar.setColor(QPalette::Highlight, c.chunk);
    bar_->setPalette(bar);
    update();
  }
}

void StationTile::paintEvent(QPaintEvent*) {
  const LookColours c = ColoursOf(look_);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPen pen(c.border, c.borderWidth);
  if (c.dashed) {
    pen.setStyle(Qt::DashLine);
  }
  painter.setPen(pen);
  painter.setBrush(c.fill);
  const qreal inset = c.borderWidth / 2.0;
  painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), 5, 5);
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
