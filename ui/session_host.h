// One upgrade session hosted for a window: the session lives on a protocol thread of its own, work
// is posted to it, and copies of what happens there (progress, engine events, the line's state, the
// run's end, trace lines) come back to the window's thread as signals. The upgrade window and each
// station tile own one, so that both start, watch and end runs the same way, and the window thread
// never waits for the line.
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "protocol/run_record.h"
#include "protocol/session_thread.h"
#include "protocol/upgrade_run.h"
#include "protocol/upgrade_session.h"

namespace wick::ui {

class SessionHost : public QObject {
  Q_OBJECT

 public:
  explicit SessionHost(QObject* parent = nullptr);
  // The session goes on its own thread, closing the port and joining its receive thread there;
  // work posted later finds no session and is dropped, and nothing queued back arrives after this.
  ~SessionHost() override;
  SessionHost(const SessionHost&) = delete;
  SessionHost& operator=(const SessionHost&) = delete;

  // Runs work on the protocol thread, with the session.
  void Post(std::function<void(UpgradeSession&)> work);
  // Runs work on the host's thread (the window's), queued: for copies a posted work brings back.
  void Back(std::function<void()> work);
  // Asks the session whether the running run still makes progress; while it runs, a copy of it
  // comes back as ticked().
  void CheckProgress();
  // The client's trace lines up to maxLevel come back as traceLine() (port, link and error lines
  // are levels 0 and 1; the per-packet levels would bury them).
  void ForwardTrace(int maxLevel);

 signals:
  // After each batch of received bytes: the transfer offset and the run as it stands with it.
  void progress(int32_t offset, const wick::RunOutcome& run);
  // The running run, after a check against its step limit.
  void ticked(const wick::RunOutcome& run);
  void engineEvent(const wick::EngineEvent& event);
  // The line of the open port was lost (error) or came back (0).
  void lineState(const std::string& port, int error);
  // Once per run, when it ends, with its record (empty when the run had none).
  void runEnded(const wick::RunOutcome& outcome, const wick::RunRecord& record);
  void traceLine(const QString& line);

 private:
  SessionThread session_;
};

}  // namespace wick::ui
