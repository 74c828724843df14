#include "ui/log_view.h"

#include <QScrollBar>
#include <QTime>

namespace wick::ui {

LogView::LogView(QWidget* parent) : QPlainTextEdit(parent) {
  setObjectName(QStringLiteral("log"));
  setReadOnly(true);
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
}

void LogView::Append(const QString& line) {
  appendPlainText(QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz  ")) + line);
}

}  // namespace wick::ui
