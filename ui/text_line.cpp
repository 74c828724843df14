/*
 * Paints a fixed-height block of text broken at words into at most lines_ lines, the last one cut,
 * with an optional badge in its own font to the left. Every setter that changes what is broken
 * resets brokenWidth_ to -1, and paintEvent rebuilds broken_ only when brokenWidth_ differs from
 * the width left for the text, so plain repaints reuse the cached lines. The height comes from the
 * line count and the badge font, never from the text.
 */
#include "ui/text_line.h"

#include <QEvent>
#include <QPainter>
#include <QStringList>
#include <QTextLayout>
#include <algorithm>

namespace wick::ui {

TextLine::TextLine(int lines, QWidget* parent) : QWidget(parent), lines_(lines) {
  // The layout gives the width whatever the text is; the height stays at sizeHint's.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void TextLine::setText(const QString& text) {
  if (text != text_) {
    text_ = text;
    // -1 is never a real width, so the next paint breaks the text again.
    brokenWidth_ = -1;
    update();
  }
}

void TextLine::SetBadge(const QString& badge) {
  if (badge != badge_) {
    badge_ = badge;
    brokenWidth_ = -1;
    update();
  }
}

void TextLine::SetBadgeFont(const QFont& font) {
  badgeFont_ = font;
  brokenWidth_ = -1;
  // A taller badge font can raise the hint's height, so the layout is asked again.
  updateGeometry();
  update();
}

void TextLine::SetLines(int lines) {
  if (lines != lines_) {
    lines_ = lines;
    brokenWidth_ = -1;
    updateGeometry();
  }
}

void TextLine::SetElide(Qt::TextElideMode mode) {
  elide_ = mode;
  brokenWidth_ = -1;
  update();
}

void TextLine::SetAlignment(Qt::Alignment alignment) {
  alignment_ = alignment;
  update();
}

QSize TextLine::sizeHint() const {
  // Two lines with a line spacing of 16 ask for 32 pixels, unless the badge font is taller.
  return {fontMetrics().averageCharWidth() * 12,
          std::max(fontMetrics().lineSpacing() * lines_, QFontMetrics(badgeFont_).height())};
}

QSize TextLine::minimumSizeHint() const {
  return {fontMetrics().averageCharWidth() * 4, sizeHint().height()};
}

void TextLine::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(palette().color(QPalette::WindowText));
  QRect area = rect();
  if (!badge_.isEmpty()) {
    painter.setFont(badgeFont_);
    const QFontMetrics bm(badgeFont_);
    painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter, badge_);
    // The text starts one average character past the badge, so its width shrinks and the lines are
    // broken again.
    area.setLeft(bm.horizontalAdvance(badge_) + bm.averageCharWidth());
    painter.setFont(font());
  }
  const QFontMetrics fm = fontMetrics();
  // Broken at words into at most lines_ lines, the last one cut; done again only when the text,
  // the font or the width changed (shaping text is the dearest part of a paint).
  if (brokenWidth_ != area.width()) {
    brokenWidth_ = area.width();
    broken_.clear();
    QTextLayout layout(text_, font());
    layout.beginLayout();
    for (int i = 0; i < lines_; ++i) {
      QTextLine line = layout.createLine();
      if (!line.isValid()) {
        break;
      }
      line.setLineWidth(area.width());
      // The last line takes all the rest of the text from its start and is elided to the width;
      // earlier lines are trimmed.
      if (i == lines_ - 1) {
        broken_ << fm.elidedText(text_.mid(line.textStart()), elide_, area.width());
      } else {
        broken_ << text_.mid(line.textStart(), line.textLength()).trimmed();
      }
    }
    layout.endLayout();
  }
  const QStringList& shown = broken_;
  const int used = static_cast<int>(shown.size()) * fm.lineSpacing();
  // Centred down the widget: a height of 40 with two lines of 16 starts 4 pixels from the top.
  int y = area.top() + (area.height() - used) / 2;
  for (const QString& line : shown) {
    painter.drawText(QRect(area.left(), y, area.width(), fm.lineSpacing()),
                     alignment_ | Qt::AlignVCenter, line);
    y += fm.lineSpacing();
  }
}

void TextLine::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange) {
    // A new font leaves the width as it was, so the cache must be dropped here.
    brokenWidth_ = -1;
    updateGeometry();
  }
  QWidget::changeEvent(event);
}

void TextLine::resizeEvent(QResizeEvent* event) {
  brokenWidth_ = -1;
  QWidget::resizeEvent(event);
}

}  // namespace wick::ui
