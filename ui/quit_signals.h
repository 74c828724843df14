// SIGTERM, SIGINT and SIGHUP turned into a call on the window's thread, so that a window with
// boxes at work ends them in order (each run stopped in words and recorded, the port let go)
// instead of the process dying mid-block. A self-pipe: the handler only writes a byte; a
// QSocketNotifier reads it in the event loop.
#pragma once

#include <QObject>
#include <functional>

class QSocketNotifier;

namespace wick::ui {

class QuitSignals : public QObject {
  Q_OBJECT

 public:
  // One at a time in a process: the handlers write to this object's pipe until it goes, then the
  // signals' defaults come back.
  explicit QuitSignals(std::function<void(int signal)> onSignal, QObject* parent = nullptr);
  ~QuitSignals() override;

  bool ok() const { return notifier_ != nullptr; }

 private:
  std::function<void(int)> onSignal_;
  int pipe_[2] = {-1, -1};
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace wick::ui
