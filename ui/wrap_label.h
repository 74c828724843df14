// A label whose text wraps at words and whose least height is what its text needs at its width, so
// that a layout never squeezes it below its text (a QLabel asks for one line, and a long by-id port
// name in a narrow window then runs over the controls below it).
#pragma once

#include <QLabel>

namespace wick::ui {

class WrapLabel : public QLabel {
 public:
  explicit WrapLabel(QWidget* parent = nullptr);

  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  int HeightNeeded() const;

  int lastHeight_ = -1;
};

}  // namespace wick::ui
