#include "ui/text_line.h"

#include <QEvent>
#include <QPainter>
#include <QStringList>
#include <QTextLayout>

namespace wick::ui {

TextLine::TextLine(int lines, QWidget* parent) : QWidget(parent), lines_(lines) {
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void TextLine::setText(const QString& text) {
  if (text != text_) {
    text_ = text;
    update();
  }
}

void TextLine::SetLines(int lines) {
  if (lines != lines_) {
    lines_ = lines;
    updateGeometry();
  }
}

QSize TextLine::sizeHint() const {
  return {fontMetrics().averageCharWidth() * 12, fontMetrics().lineSpacing() * lines_};
}

QSize TextLine::minimumSizeHint() const {
  return {fontMetrics().averageCharWidth() * 4, fontMetrics().lineSpacing() * lines_};
}

void TextLine::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(palette().color(QPalette::WindowText));
  const QFontMetrics fm = fontMetrics();
  // Broken at words into at most lines_ lines, the last one cut with an ellipsis; the lines used
  // are centred in the height.
  QStringList shown;
  QTextLayout layout(text_, font());
  layout.beginLayout();
  for (int i = 0; i < lines_; ++i) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) {
      break;
    }
    line.setLineWidth(width());
    if (i == lines_ - 1) {
      shown << fm.elidedText(text_.mid(line.textStart()), Qt::ElideRight, width());
    } else {
      shown << text_.mid(line.textStart(), line.textLength()).trimmed();
    }
  }
  layout.endLayout();
  const int used = static_cast<int>(shown.size()) * fm.lineSpacing();
  int y = (height() - used) / 2;
  for (const QString& line : shown) {
    painter.drawText(QRect(0, y, width(), fm.lineSpacing()), Qt::AlignLeft | Qt::AlignVCenter,
                     line);
    y += fm.lineSpacing();
  }
}

void TextLine::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange) {
    updateGeometry();
  }
  QWidget::changeEvent(event);
}

}  // namespace wick::ui
