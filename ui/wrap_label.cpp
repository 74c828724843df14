#include "ui/wrap_label.h"

#include <algorithm>

namespace wick::ui {

WrapLabel::WrapLabel(QWidget* parent) : QLabel(parent) {
  setWordWrap(true);
  setTextFormat(Qt::PlainText);
}

int WrapLabel::HeightNeeded() const {
  // Before the layout has given it a width, the width it would ask for.
  const int width = testAttribute(Qt::WA_Resized) ? this->width() : sizeHint().width();
  return heightForWidth(width);
}

QSize WrapLabel::minimumSizeHint() const {
  const QSize least = QLabel::minimumSizeHint();
  return {least.width(), std::max(least.height(), HeightNeeded())};
}

void WrapLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  // A new width may need another number of lines: the layout is asked again, once.
  const int needed = HeightNeeded();
  if (needed != lastHeight_) {
    lastHeight_ = needed;
    updateGeometry();
  }
}

}  // namespace wick::ui
