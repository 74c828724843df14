#include "ui/log_view.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTime>

#include "util/format.h"

namespace wick::ui {

namespace {

QString Now() {
  return QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz"));
}

// The engine's trace of a header start whose header is not one (noise, a box of another speed).
bool IsPacketError(const QString& line) {
  return line.endsWith(QLatin1String("packet code error!"));
}

}  // namespace

LogView::LogView(QWidget* parent) : QPlainTextEdit(parent) {
  setObjectName(QStringLiteral("log"));
  setReadOnly(true);
  setTabChangesFocus(true);
  setMaximumBlockCount(5000);
  setMinimumHeight(fontMetrics().lineSpacing() * 6);
  // The view follows new lines while it is at its last line; a scroll up stops that until the
  // operator scrolls back down. A new range (more lines, a resize, the view shown again) keeps a
  // following view at the end.
  QScrollBar* bar = verticalScrollBar();
  connect(bar, &QScrollBar::valueChanged, this,
          [this, bar](int value) { follows_ = value >= bar->maximum(); });
  connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int maximum) {
    if (follows_) {
      bar->setValue(maximum);
    }
  });
  foldRefresh_.setSingleShot(true);
  foldRefresh_.setInterval(250);
  connect(&foldRefresh_, &QTimer::timeout, this, &LogView::RewriteFold);
}

void LogView::Append(const QString& line) {
  if (IsPacketError(line)) {
    if (folding_) {
      ++foldMore_;
      foldLastTime_ = Now();
      if (!foldRefresh_.isActive()) {
        foldRefresh_.start();
      }
      return;
    }
    AppendLine(line);
    folding_ = true;
    foldFirst_ = document()->lastBlock().text();
    foldMore_ = 0;
    return;
  }
  Flush();
  folding_ = false;
  AppendLine(line);
}

void LogView::Flush() {
  if (foldRefresh_.isActive()) {
    foldRefresh_.stop();
    RewriteFold();
  }
}

void LogView::AppendLine(const QString& line) {
  appendPlainText(Now() + QStringLiteral("  ") + line);
}

void LogView::RewriteFold() {
  if (!folding_ || foldMore_ == 0) {
    return;
  }
  // The fold is the last line: nothing else has been appended since it began.
  QTextCursor cursor(document()->lastBlock());
  cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
  cursor.insertText(foldFirst_ +
                    QStringLiteral(" (and %1 more like it, the last at %2)")
                        .arg(QString::fromStdString(Grouped(foldMore_)), foldLastTime_));
}

}  // namespace wick::ui
