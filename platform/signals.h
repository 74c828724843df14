// The signals that ask a program to stop, caught the same way in every program: SIGINT (Ctrl-C),
// SIGTERM and SIGHUP (the terminal went away) are recorded, not obeyed, so that the program ends
// its run cleanly; SIGPIPE is ignored, so that output to a closed pipe fails with EPIPE instead of
// ending the process.
#pragma once

#include <signal.h>

#include <stop_token>
#include <string>

namespace wick::platform {

// One at a time per process, usually for the whole of main. While it lives, a stop signal sets
// Caught() and makes fd() readable; the handler does nothing else (it is async-signal-safe), and
// system calls it interrupts restart where they can. Threads need no signal mask.
class StopSignals {
 public:
  // Installs the handlers and ignores SIGPIPE. See ok() for whether that worked.
  StopSignals();
  // Puts back the dispositions found before and forgets the signal caught.
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  bool ok() const { return error_.empty(); }
  // Why the handlers could not be installed (another StopSignals lives, or the system refused).
  const std::string& error() const { return error_; }

  // The first stop signal caught (SIGINT, SIGTERM or SIGHUP), 0 while none has come. Callable from
  // any thread, also where the object is not at hand.
  static int Caught();

  // Waits until a stop signal is caught, timeoutMs passes (negative: no limit) or `cancel` is
  // asked to stop. The signal caught, or 0.
  int Wait(int timeoutMs, std::stop_token cancel = {}) const;

  // Readable from the first stop signal on, and stays so: to poll beside other descriptors. -1
  // when !ok().
  int fd() const { return wake_; }

 private:
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

  int wake_ = -1;
  bool installed_ = false;
  struct sigaction previous_[3]{};
  struct sigaction previous_pipe_ {};
  std::string error_;
};

}  // namespace wick::platform
