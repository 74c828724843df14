/*
 * Starts a tool with all three standard streams on the null device and polls it with WNOHANG every
 * 5 ms until it ends or the limit passes. Exit status zero gives kDone, and a tool not found at
 * start gives kMissing. Any other spawn error, a signal, or a nonzero status gives kFailed.
 */
#include "app/desktop_tool.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/child_process.h"

namespace wick::app {

ToolOutcome RunDesktopTool(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  if (argv.empty()) {
    return ToolOutcome::kMissing;
  }
  platform::ChildStreams streams;
  streams.in = platform::ChildStream::kNull;
  streams.out = platform::ChildStream::kNull;
  streams.err = platform::ChildStream::kNull;
  streams.searchPath = true;
  platform::SpawnedChild child;
  int rc = platform::SpawnChild(argv, streams, child);
  const pid_t pid = child.pid;
  if (rc != 0) {
    // A spawn error of ENOENT is the tool not being found on PATH.
    return rc == ENOENT ? ToolOutcome::kMissing : ToolOutcome::kFailed;
  }
  // Polled rather than waited on with an alarm: the program may have signal handlers of its own.
  auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ToolOutcome::kDone
                                                           : ToolOutcome::kFailed;
    }
    if (done < 0 && errno != EINTR) {
      return ToolOutcome::kFailed;
    }
    if (std::chrono::steady_clock::now() >= end) {
      // The tool is reaped after the kill, so no zombie is left behind.
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return ToolOutcome::kTimedOut;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace wick::app
