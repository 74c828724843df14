#include "ui/station_tile.h"
#include "ui/station_questions.h"
#include "ui/station_words.h"

#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <filesystem>

#include "platform/port_names.h"
#include "platform/stable_port.h"
#include "protocol/image_plan.h"
#include "protocol/upgrade_kinds.h"
#include "ui/paced_queue.h"
#include "ui/port_identity.h"
#include "ui/text_line.h"
#include "ui/tile_bar.h"
#include "util/format.h"

namespace wick::ui {

namespace {

constexpr int kLogLines = 2000;

// A device of /dev itself is named by its by-id link when it has one; a name the operator chose
// (a hub socket's by-path name, a link of the line's own) is kept.
QString NameFor(const std::string& port) {
  if (std::filesystem::path(platform::DevicePathForPort(port)).parent_path() == "/dev") {
    return TileName(platform::StablePortName(port));
  }
  return TileName(port);
}

TextLine* Line(QWidget* parent, const char* name, Qt::TextElideMode elide) {
  auto* line = new TextLine(1, parent);
  line->setObjectName(QLatin1String(name));
  line->SetElide(elide);
  line->SetOpaque(true);
  return line;
}

}  // namespace

StationTile::StationTile(std::string port, QWidget* parent)
    : QFrame(parent), port_(std::move(port)) {
  setObjectName(QStringLiteral("tile"));
  // Painted by the tile itself, coloured through palettes: no style sheet, whose polishing would
  // cost milliseconds a tile each time a run starts or ends.
  setFrameShape(QFrame::NoFrame);
  setCursor(Qt::PointingHandCursor);
  // Focus by click or Tab, so that Enter, Space or N (a foot pedal, a scanner) mean Next box.
  setFocusPolicy(Qt::StrongFocus);
  confirm_ = [this](const QString& question) { return AskToStopRun(this, question); };
  nameText_ = NameFor(port_);

  // The name is cut in the middle when the tile is narrow: both the maker and the serial count.
  name_ = Line(this, "name", Qt::ElideMiddle);
  name_->setText(nameText_);
  name_->setToolTip(QString::fromStdString(port_) +
                    QStringLiteral("\nClick the tile for its log."));
  QFont big = name_->font();
  big.setBold(true);
  big.setPointSizeF(big.pointSizeF() * 1.25);
  name_->setFont(big);
  presence_ = Line(this, "presence", Qt::ElideRight);
  presence_->SetAlignment(Qt::AlignRight);
  runLine_ = Line(this, "runLine", Qt::ElideMiddle);
  runLine_->setText(QStringLiteral("no run yet"));
  state_ = new TextLine(2, this);
  state_->setObjectName(QStringLiteral("state"));
  state_->SetOpaque(true);
  bar_ = new TileBar(this);
  bar_->setObjectName(QStringLiteral("bar"));
  time_ = new TextLine(1, this);
  time_->setObjectName(QStringLiteral("time"));
  time_->SetOpaque(true);
  start_ = new QPushButton(QStringLiteral("Start"), this);
  start_->setObjectName(QStringLiteral("start"));
  next_ = new QPushButton(QStringLiteral("Next box"), this);
  next_->setObjectName(QStringLiteral("nextBox"));
  SetNextBoxKey({});
  stop_ = new QPushButton(QStringLiteral("Stop"), this);
  stop_->setObjectName(QStringLiteral("stop"));
  remove_ = new QPushButton(QStringLiteral("Remove"), this);
  remove_->setObjectName(QStringLiteral("remove"));
  for (QPushButton* b : {start_, next_, stop_, remove_}) {
    b->setCursor(Qt::ArrowCursor);
    b->setFocusPolicy(Qt::TabFocus);
  }

  auto* grid = new QGridLayout(this);
  grid->setVerticalSpacing(3);
  grid->addWidget(name_, 0, 0);
  grid->addWidget(presence_, 0, 1);
  grid->addWidget(runLine_, 1, 0, 1, 2);
  grid->addWidget(state_, 2, 0, 1, 2);
  grid->addWidget(bar_, 3, 0, 1, 2);
  auto* bottom = new QHBoxLayout;
  bottom->setSpacing(4);
  bottom->addWidget(time_, 1);
  bottom->addWidget(start_);
  bottom->addWidget(next_);
  bottom->addWidget(stop_);
  bottom->addWidget(remove_);
  grid->addLayout(bottom, 4, 0, 1, 2);
  grid->setColumnStretch(0, 3);
  grid->setColumnStretch(1, 2);
  SetCompact(false);

  connect(start_, &QPushButton::clicked, this, [this] {
    if (onStartClicked) {
      onStartClicked(*this);
    }
  });
  connect(next_, &QPushButton::clicked, this, [this] {
    if (onNextBox && !busy_) {
      onNextBox(*this);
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
  lineWatch_ = new LineWatch(host_, port_, this);
  connect(lineWatch_, &LineWatch::changed, this, [this](bool up) {
    AddLog(up ? QStringLiteral("DSR or DCD rose: a box was powered on")
              : QStringLiteral("DSR and DCD fell: the box was taken away"));
    if (onLineSignal) {
      onLineSignal(*this, up);
    }
  });
  connect(lineWatch_, &LineWatch::noLines, this, [this] {
    AddLog(QStringLiteral("the line has no modem signals (DSR, DCD)"));
    if (onNoModemLines) {
      onNoModemLines(*this);
    }
  });
  SetState(QStringLiteral("idle"), TileLook::kIdle);
  UpdateButtons();
}

void StationTile::SetSilenceLimit(int ms) {
  silenceMs_ = ms;
}

void StationTile::SetPresenceText(const QString& text) {
  presence_->setText(text);
  presence_->setToolTip(text);
}

QString StationTile::PresenceText() const {
  return presence_->text();
}

void StationTile::SetNextBoxKey(const QString& key) {
  next_->setToolTip(QStringLiteral("A new box is on this port: upgrade it with the same image") +
                    (key.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(key)) +
                    QStringLiteral(". Enter, Space or N on the tile do the same."));
}

void StationTile::SetCompact(bool compact) {
  QGridLayout* grid = static_cast<QGridLayout*>(layout());
  grid->setContentsMargins(compact ? QMargins(6, 4, 6, 4) : QMargins(9, 8, 9, 8));
  setMinimumWidth(MinWidth(compact));
  QFont v = font();
  v.setPixelSize(compact ? 22 : 32);
  v.setBold(true);
  state_->SetBadgeFont(v);
  compact_ = compact;
  bar_->setFixedHeight(compact ? 16 : 18);
  time_->setVisible(!compact);
  ShowTime();
  for (QPushButton* b : {start_, next_, stop_, remove_}) {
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
  boxForgotten_ = false;
  lineWatch_->Pause();
  runId_.clear();
  runImage_ = image;
  runMode_ = mode;
  last_.reset();
  lastRecord_.reset();
  shown_ = RunOutcome{};
  bar_->SetValue(0);
  ShowTime();
  const UpgradeKind* kind = KindOfMode(mode);
  const QString kindName = KindName(mode);
  runLine_->setText(FileName(image) + QStringLiteral(" · ") + kindName);
  runLine_->setToolTip(QString::fromStdString(image));
  SetState(QStringLiteral("connecting"), TileLook::kRunning);
  AddLog(QStringLiteral("start: %1 as %2 on %3")
             .arg(QString::fromStdString(image), kindName, QString::fromStdString(port_)));
  UpdateButtons();
  host_.Post([this, image, kind, recordPath, silenceMs = silenceMs_, quick = quickReplies_,
              keep = lineWatch_->On()](UpgradeSession& s) {
    // Opened afresh for every run: the box, or the adapter, behind the name may have changed
    // since the last one. A port kept open to watch its lines is the box's line already.
    RunRequest request{.port = port_,
                       .reopen = !keep,
                       .kind = kind,
                       .image = image,
                       .stepLimitMs = silenceMs,
                       .quickReplies = quick,
                       .recordPath = recordPath};
    std::string error;
    if (s.Start(request, error)) {
      host_.Back([this, record = s.Recorder()->Record(), o = s.Outcome()] {
        OnAnnounced(record);
        Show(o);
      });
    }
  });
}

void StationTile::OnAnnounced(const RunRecord& record) {
  runId_ = record.id;
  check_.start();
  if (onStarted) {
    onStarted(*this, record);
  }
}

void StationTile::Stop() {
  if (!busy_) {
    return;
  }
  const QString question =
      QStringLiteral("Stop the upgrade on %1? The box will not have the whole image.")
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
  boxForgotten_ = true;
  shown_ = RunOutcome{};
  bar_->SetValue(0);
  ShowTime();
  SetState(QStringLiteral("no box"), TileLook::kNoBox);
}

void StationTile::ForgetBox(const QString& why) {
  if (busy_) {
    return;
  }
  if (last_ && !boxForgotten_) {
    AddLog(QStringLiteral("the box of the last run is gone: ") + why);
  }
  boxForgotten_ = true;
  shown_ = RunOutcome{};
  bar_->SetValue(0);
  ShowTime();
  SetState(why, TileLook::kIdle);
}

void StationTile::Show(const RunOutcome& o) {
  if (!busy_ || !o.Running()) {
    return;
  }
  const bool newState = o.state != shown_.state;
  shown_ = o;
  SetState(TileStateText(o), TileLook::kRunning);
  if (newState) {
    AddLog(state_->text());
  }
  bar_->SetValue(Percent());
  ShowTime();
}

void StationTile::OnEnded(const RunOutcome& o, const RunRecord& record) {
  check_.stop();
  busy_ = false;
  last_ = o;
  lastRecord_ = record;
  shown_ = o;
  SetState(TileStateText(o), LookOfEnding(o));
  bar_->SetValue(Percent());
  ShowTime();
  AddLog(state_->text());
  if (!record.id.empty()) {
    AddLog(QStringLiteral("record: ") + QString::fromStdString(RunRecordLine(record)).trimmed());
  }
  UpdateButtons();
  // The port is let go, so that the next box's adapter can take its place: a run ends only once
  // its last reply has left the PC, and the close keeps what the box has not read yet. A run
  // started meanwhile keeps it, and so does a tile that watches its line.
  lineWatch_->Resume();
  if (!lineWatch_->On()) {
    host_.Post([](UpgradeSession& s) {
      if (!s.Run().Running()) {
        s.Client().Close();
      }
    });
  }
  if (onEnded) {
    onEnded(*this, o, record);
  }
}

void StationTile::SetWatchLines(bool on) {
  lineWatch_->SetOn(on);
}

// ---- how it looks ----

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

void StationTile::ShowTime() {
  const QString text = TimeText();
  time_->setText(text);
  // Compact: the time goes into the bar, so that the buttons keep their row.
  if (shown_.state == RunState::kIdle) {
    bar_->SetText(compact_ ? QString() : QStringLiteral("%1%").arg(Percent()));
  } else {
    bar_->SetText(QStringLiteral("%1%").arg(Percent()) +
                  (compact_ ? QStringLiteral("   ") + text : QString()));
  }
}

void StationTile::SetState(const QString& text, TileLook look) {
  if (state_->text() != text) {
    state_->setText(text);
    state_->setToolTip(text);
  }
  state_->SetBadge(BadgeOf(look));
  // Coloured again only when the look changes.
  if (look_ != look || !coloured_) {
    look_ = look;
    coloured_ = true;
    // The lines and the bar paint the fill behind themselves: a new text repaints the line
    // alone, not the tile under it.
    const LookColours c = ColoursOf(look_);
    QPalette ink = palette();
    ink.setColor(QPalette::Window, c.fill);
    ink.setColor(QPalette::WindowText, c.text);
    for (QWidget* label : std::initializer_list<QWidget*>{name_, presence_, state_, time_}) {
      label->setPalette(ink);
    }
    QPalette faint = ink;
    faint.setColor(QPalette::WindowText, c.faint);
    runLine_->setPalette(faint);
    QPalette bar = ink;
    bar.setColor(QPalette::Highlight, c.chunk);
    bar.setColor(QPalette::Base, QColor(0xff, 0xff, 0xff));
    bar.setColor(QPalette::Text, Qt::black);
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
  if (hasFocus()) {
    painter.setPen(QPen(palette().color(QPalette::Highlight), 2, Qt::DotLine));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(4, 4, -4, -4), 4, 4);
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
  next_->setEnabled(!busy_);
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

void StationTile::keyPressEvent(QKeyEvent* event) {
  // What a foot pedal or a scanner's suffix sends: the tile with the focus takes its next box.
  const int key = event->key();
  if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space || key == Qt::Key_N) &&
      event->modifiers() == Qt::NoModifier) {
    if (!busy_ && onNextBox) {
      onNextBox(*this);
    }
    event->accept();
    return;
  }
  QFrame::keyPressEvent(event);
}

}  // namespace wick::ui
