#include "ui/text_line.h"

#include <QEvent>
#include <QPainter>
#include <QStringList>
#include <QTextLayout>
#include <algorithm>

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

void TextLine::SetBadge(const QString& badge) {
  if (badge != badge_) {
    badge_ = badge;
    update();
  }
}

void TextLine::SetBadgeFont(const QFont& font) {
  badgeFont_ = font;
  updateGeometry();
  update();
}

void TextLine::SetLines(int lines) {
  if (lines != lines_) {
    lines_ = lines;
    updateGeometry();
  }
}

QSize TextLine::sizeHint() const {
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
    area.setLeft(bm.horizontalAdvance(badge_) + bm.averageCharWidth());
    painter.setFont(font());
  }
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
    line.setLineWidth(area.width());
    if (i == lines_ - 1) {
      shown << fm.elidedText(text_.mid(line.textStart()), elide_, area.width());
    } else {
      shown << text_.mid(line.textStart(), line.textLength()).trimmed();
    }
  }
  layout.endLayout();
  const int used = static_cast<int>(shown.size()) * fm.lineSpacing();
  int y = area.top() + (area.height() - used) / 2;
  for (const QString& line : shown) {
    painter.drawText(QRect(area.left(), y, area.width(), fm.lineSpacing()),
                     alignment_ | Qt::AlignVCenter, line);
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
