/*
 * Runs a command with stdout and stderr on pipes and collects both until the child closes them or
 * options.limit passes, when it is killed with SIGKILL. While the child runs, onRunning is called
 * once after options.after, and each complete stdout line goes to onLine. The exit code comes from
 * WaitChild once both streams are done.
 */
#include "tests/support/process.h"
#include "platform/system_reason.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/child_process.h"

namespace wick::test {

ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
  ProcessResult result;
  platform::ChildStreams streams;
  streams.out = platform::ChildStream::kPipe;
  streams.err = platform::ChildStream::kPipe;
  platform::SpawnedChild child;
  // On a spawn failure the result carries only err; no process exists to wait for.
  if (int rc = platform::SpawnChild(argv, streams, child); rc != 0) {
    result.err = "cannot start " + (argv.empty() ? std::string() : argv[0]) + ": " +
                 platform::SystemReason(rc);
    return result;
  }
  const pid_t pid = child.pid;
  auto start = std::chrono::steady_clock::now();
  bool signalled = false;
  int fds[2] = {child.out, child.err};
  std::string pendingLine;
  while (fds[0] >= 0 || fds[1] >= 0) {
    auto elapsed = std::chrono::steady_clock::now() - start;
    if (elapsed > options.limit) {
      result.timedOut = true;
      kill(pid, SIGKILL);
      break;
    }
    if (!signalled && options.onRunning && elapsed >= options.after) {
      signalled = true;
      options.onRunning(pid);
    }
    pollfd p[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
    // The 20 ms poll timeout lets the limit and onRunning checks run even while the child is
    // silent.
    poll(p, 2, 20);
    for (int i = 0; i < 2; ++i) {
      if (fds[i] < 0 || p[i].revents == 0) {
        continue;
      }
      char buf[4096];
      ssize_t n = read(fds[i], buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
        if (i == 0 && options.onLine) {
          pendingLine.append(buf, static_cast<size_t>(n));
          // A line split across reads waits in pendingLine; a last piece without a newline is
          // never passed to onLine.
          size_t nl;
          while ((nl = pendingLine.find('\n')) != std::string::npos) {
            options.onLine(pid, pendingLine.substr(0, nl));
            pendingLine.erase(0, nl + 1);
          }
        }
      } else if (n == 0 || errno != EINTR) {
        // End of file, or a read error other than EINTR, closes that stream; the loop ends once
        // both streams are closed.
        close(fds[i]);
        fds[i] = -1;
      }
    }
  }
  for (int fd : fds) {
    if (fd >= 0) {
      close(fd);
    }
  }
  // This is reached after a timeout kill as well, so the killed child is always reaped.
  result.exitCode = platform::WaitChild(pid);
  return result;
}

}  // namespace wick::test
