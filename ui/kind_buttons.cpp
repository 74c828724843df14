/*
 * Builds the four upgrade-kind radio buttons from kKinds, one per row in table order, and keeps
 * the chosen mode. A click on a button and a call to Select both end in Take, which writes the
 * row's trace line and records the mode. The constructor ends with Select(kModeFirmware), so
 * Mode() holds the firmware mode from the start.
 */
#include "ui/kind_buttons.h"

#include <QRadioButton>

#include "platform/debug_output.h"
#include "protocol/upgrade_kinds.h"
#include "ui/chrome.h"
#include "ui/resource.h"

namespace wick::ui {

namespace {

// One button's row: its control id, the upgrade mode it picks, and its label, with & before the
// mnemonic letter.
struct Kind {
  int id;
  int32_t mode;
  const char* text;
  const char* trace;  // the handler's debug line
};

// The third button is channel data, mode 4; the fourth is the module, mode 3.
constexpr Kind kKinds[] = {
    {IDC_RADIO_FIRMWARE, kModeFirmware, "&Firmware upgrade (Recommended)", "OnRadio1\n"},
    {IDC_RADIO_BOOT, kModeBootAndFirmware, "&Boot Loader and Firmware upgrade", "OnRadio2\n"},
    {IDC_RADIO_CHANNEL, kModeChannel, "C&hannel data upgrade", "OnRadio3\n"},
    {IDC_RADIO_MODULE, kModeModule, "&Module Upgrade", "OnRadio4\n"},
};

}  // namespace

KindButtons::KindButtons(QWidget* parent) : QObject(parent) {
  // buttons_ and kKinds both have four entries, so index i pairs each button with its row.
  for (size_t i = 0; i < buttons_.size(); ++i) {
    const Kind& kind = kKinds[i];
    auto* button = new QRadioButton(QString::fromLatin1(kind.text), parent);
    SetControlId(*button, kind.id);
    // The lambda captures the index and reads the table's mode at click time.
    connect(button, &QRadioButton::clicked, this, [this, i] { Take(kKinds[i].mode); });
    buttons_[i] = button;
  }
  Select(kModeFirmware);
}

void KindButtons::Select(int32_t mode) {
  for (size_t i = 0; i < buttons_.size(); ++i) {
    if (kKinds[i].mode == mode) {
      // setChecked unchecks the other auto-exclusive buttons of the same parent but emits no
      // clicked signal, so Take is called here by hand.
      buttons_[i]->setChecked(true);
      Take(mode);
    }
  }
}

void KindButtons::SetEnabled(bool enabled) {
  for (QRadioButton* button : buttons_) {
    button->setEnabled(enabled);
  }
}

void KindButtons::Take(int32_t mode) {
  for (const Kind& kind : kKinds) {
    if (kind.mode == mode) {
      platform::DebugTrace("%s", kind.trace);
    }
  }
  mode_ = mode;
}

}  // namespace wick::ui
