// SIGTERM, SIGINT and SIGHUP turned into a call on the window's thread, so that a window with
// boxes at work ends them in order (each run stopped in words and recorded, the port let go)
// instead of the process dying mid-block. The program's stop signals (platform::StopSignals)
// make a descriptor readable; a QSocketNotifier sees it in the event loop.
#pragma once

#include <QObject>
#include <functional>

#include "platform/signals.h"

class QSocketNotifier;

namespace wick::ui {

class QuitSignals : public QObject {
  Q_OBJECT

 public:
  // Told once, with the first stop signal caught while it lives.
  explicit QuitSignals(std::function<void(int signal)> onSignal, QObject* parent = nullptr);
  ~QuitSignals() override;

  bool ok() const { return notifier_ != nullptr; }

 private:
  std::function<void(int)> onSignal_;
  platform::StopSignals signals_;
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace wick::ui
