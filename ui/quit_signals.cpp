#include "ui/quit_signals.h"

#include <QSocketNotifier>

namespace wick::ui {

QuitSignals::QuitSignals(std::function<void(int)> onSignal, QObject* parent)
    : QObject(parent), onSignal_(std::move(onSignal)) {
  if (!signals_.ok()) {
    return;
  }
  notifier_ = new QSocketNotifier(signals_.fd(), QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] {
    // The descriptor stays readable once a signal came: told once.
    notifier_->setEnabled(false);
    if (onSignal_) {
      onSignal_(platform::StopSignals::Caught());
    }
  });
}

QuitSignals::~QuitSignals() = default;

}  // namespace wick::ui
