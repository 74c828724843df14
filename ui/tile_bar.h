// A station tile's progress bar: the share sent and a short text in it (the percentage, in compact
// mode the time too). It paints itself, opaque, and only at the next paint after a change: a
// QProgressBar repaints at once on every new value, and sixty-four of them kept the window thread
// busy painting bar after bar.
#pragma once

#include <QString>
#include <QWidget>

namespace wick::ui {

class TileBar : public QWidget {
  Q_OBJECT

 public:
  explicit TileBar(QWidget* parent = nullptr);

  // 0 to 100.
  void SetValue(int percent);
  int Value() const { return value_; }
  // In the bar; empty for none.
  void SetText(const QString& text);
  const QString& Text() const { return text_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int value_ = 0;
  QString text_;
};

}  // namespace wick::ui
