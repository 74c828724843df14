#include "ui/text_line.h"

#include <QEvent>
#include <QPainter>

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
  if (lines_ <= 1) {
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter,
                     fm.elidedText(text_, Qt::ElideRight, width()));
    return;
  }
  painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, text_);
}

void TextLine::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange) {
    updateGeometry();
  }
  QWidget::changeEvent(event);
}

}  // namespace wick::ui
