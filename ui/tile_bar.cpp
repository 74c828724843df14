/*
 * Paints a progress bar: a framed trough, a Highlight chunk sized by the clamped percentage, and
 * centred text drawn twice under two clips so each part contrasts with what lies beneath it.
 * Setters repaint only when the value or text changes.
 */
#include "ui/tile_bar.h"

#include <QPainter>
#include <algorithm>

namespace wick::ui {

TileBar::TileBar(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  // Every pixel is painted here: what is behind it need not be.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void TileBar::SetValue(int percent) {
  // 150 is shown as 100 and -5 as 0.
  percent = std::clamp(percent, 0, 100);
  if (percent != value_) {
    value_ = percent;
    update();
  }
}

void TileBar::SetText(const QString& text) {
  if (text != text_) {
    text_ = text;
    update();
  }
}

QSize TileBar::sizeHint() const {
  return {fontMetrics().averageCharWidth() * 20, fontMetrics().height() + 4};
}

QSize TileBar::minimumSizeHint() const {
  return {fontMetrics().averageCharWidth() * 4, fontMetrics().height() + 2};
}

void TileBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QPalette& p = palette();
  painter.fillRect(rect(), p.color(QPalette::Window));
  // The outline is drawn one pixel in from the right and bottom so that it stays inside the
  // widget.
  const QRect trough = rect().adjusted(0, 0, -1, -1);
  painter.setPen(p.color(QPalette::Mid));
  painter.setBrush(p.color(QPalette::Base));
  painter.drawRect(trough);
  const QRect inner = trough.adjusted(1, 1, 0, 0);
  // Integer division: an inner width of 199 at 50 percent gives a 99-pixel chunk.
  const QRect chunk(inner.left(), inner.top(), inner.width() * value_ / 100, inner.height());
  painter.fillRect(chunk, p.color(QPalette::Highlight));
  if (text_.isEmpty()) {
    return;
  }
  // The text in the ink of what lies under it: on the chunk, and on the empty trough.
  const QColor chunkColour = p.color(QPalette::Highlight);
  painter.setClipRect(chunk);
  // A dark Highlight (grey under 128) takes white text, a light one black.
  painter.setPen(qGray(chunkColour.rgb()) < 128 ? QColor(Qt::white) : QColor(Qt::black));
  painter.drawText(inner, Qt::AlignCenter, text_);
  painter.setClipRect(inner.adjusted(chunk.width(), 0, 0, 0));
  painter.setPen(p.color(QPalette::Text));
  painter.drawText(inner, Qt::AlignCenter, text_);
}

}  // namespace wick::ui
