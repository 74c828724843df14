/*
 * Ties the lock checkbox to the unlocking questions. An operator's untick is undone at once and
 * handed to Unlock, which unticks the box through Set only after the PIN or the question is
 * answered right.
 */
#include "ui/station_lock.h"

#include <QCheckBox>
#include <QSignalBlocker>

#include "ui/station_questions.h"
#include "ui/station_settings.h"
#include "util/sha256.h"

namespace wick::ui {

StationLock::StationLock(QCheckBox& box, QWidget& window)
    : QObject(&window), box_(box), window_(window) {
  connect(&box_, &QCheckBox::toggled, this, [this](bool on) {
    // Ticking, and any change made by Set, passes straight through as changed.
    if (on || quiet_) {
      emit changed(on);
      return;
    }
    // Unticked by the operator: ticked again until the answer is yes.
    {
      // The signals are blocked so that ticking the box back does not come through this handler
      // again.
      const QSignalBlocker still(box_);
      box_.setChecked(true);
    }
    Unlock();
  });
}

bool StationLock::On() const {
  return box_.isChecked();
}

void StationLock::Set(bool on) {
  refusal_.clear();  // a wrong PIN of before is not said again
  // When the state is already the same, no toggle fires, so changed is emitted here to keep
  // listeners in step.
  if (box_.isChecked() == on) {
    emit changed(on);
    return;
  }
  quiet_ = true;
  box_.setChecked(on);  // tells changed()
  quiet_ = false;
}

bool StationLock::Unlock() {
  refusal_.clear();
  if (!On()) {
    return true;
  }
  const std::string pinSha = LockPinSha256();
  if (!pinSha.empty()) {
    const QString prompt = QStringLiteral("The PIN to unlock the station:");
    std::optional<QString> pin = askPin_ ? askPin_(prompt) : AskPin(&window_, prompt);
    if (!pin) {
      return false;
    }
    Sha256 sha;
    sha.Update(pin->toStdString());
    // The PIN's SHA-256 in hex must equal the stored one; changed(true) lets listeners show the
    // refusal.
    if (sha.FinishHex() != pinSha) {
      refusal_ = QStringLiteral("Wrong PIN: the station stays locked.");
      emit changed(true);
      return false;
    }
  } else {
    const QString question = QStringLiteral(
        "Unlock the station? The image, the kind and the tiles can then be changed.");
    if (!(confirm_ ? confirm_(question) : AskYesNo(&window_, question, false))) {
      return false;
    }
  }
  Set(false);
  return true;
}

}  // namespace wick::ui
