// A tile's watch on its line's DSR and DCD between runs: a box powered on raises them on a line
// wired for it, a box taken away drops them. The port is kept open (the lines can only be read on
// an open port) and read four times a second on the tile's protocol thread; a change is told once.
// A line without modem signals (a pseudo-terminal: TIOCMGET fails with ENOTTY) is told once, not
// read again, and let go; so is the port when the watch ends.
#pragma once

#include <QObject>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace wick::ui {

class SessionHost;

class LineWatch : public QObject {
  Q_OBJECT

 public:
  enum class Lines { kUnknown, kNone, kSome };

  LineWatch(SessionHost& host, std::string port, QObject* parent = nullptr);

  // Watching or not; while a run goes on the watch pauses (Pause), and goes on after (Resume).
  void SetOn(bool on);
  bool On() const { return on_; }
  void Pause();
  void Resume();
  Lines ModemLines() const { return lines_; }

 signals:
  // DSR or DCD rose (up) or both fell.
  void changed(bool up);
  // The line has no modem signals.
  void noLines();

 private:
  void Look();
  void Take(bool ok, int error, uint32_t status);
  void Release();

  SessionHost& host_;
  std::string port_;
  bool on_ = false;
  bool paused_ = false;
  bool pending_ = false;  // a look is under way on the protocol thread
  Lines lines_ = Lines::kUnknown;
  std::optional<bool> up_;  // DSR or DCD at the last look; nothing before the first
  QTimer timer_;
};

}  // namespace wick::ui
