// The four kinds of upgrade as radio buttons, in the window's order: firmware, boot loader and
// firmware, channel data (mode 4), module (mode 3), each with its mnemonic (Alt+F, B, H, M). The
// checked one is the kind of the next Load; during a run they are disabled, as the kind of the run
// cannot change.
#pragma once

#include <QObject>
#include <array>
#include <cstdint>

class QRadioButton;
class QWidget;

namespace wick::ui {

class KindButtons : public QObject {
  Q_OBJECT

 public:
  // The buttons are made as children of parent, firmware checked.
  explicit KindButtons(QWidget* parent);

  int32_t Mode() const { return mode_; }
  // As a click on the kind's button would: checked, and the mode taken.
  void Select(int32_t mode);
  void SetEnabled(bool enabled);
  // In the window's order.
  const std::array<QRadioButton*, 4>& Buttons() const { return buttons_; }

 private:
  void Take(int32_t mode);

  std::array<QRadioButton*, 4> buttons_{};
  int32_t mode_ = 0;
};

}  // namespace wick::ui
