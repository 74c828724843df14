/*
 * Starts child programs through posix_spawn with each standard stream on a pipe, /dev/null, a file
 * or this process's own, then waits for them and splits their pipe output into lines. SpawnChild
 * builds the pipes and file actions; the caller then reads the returned ends with ReadLines until
 * each becomes -1, and calls WaitChild on the pid.
 */
#include "platform/child_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace wick::platform {
namespace {

// Closes each open end and marks it -1, so a pair that was never opened (both -1) is left alone.
void CloseBoth(int (&fds)[2]) {
  for (int& fd : fds) {
    if (fd >= 0) {
      close(fd);
      fd = -1;
    }
  }
}

}  // namespace

int SpawnChild(const std::vector<std::string>& argv, const ChildStreams& streams,
               SpawnedChild& child) {
  // Reset first, so on any failure the caller sees pid -1 and no descriptors.
  child = SpawnedChild{};
  if (argv.empty()) {
    return ENOENT;
  }
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  if ((streams.out == ChildStream::kPipe && pipe2(out, O_CLOEXEC) != 0) ||
      (streams.err == ChildStream::kPipe && pipe2(err, O_CLOEXEC) != 0)) {
    // Saved before the close calls below can overwrite errno.
    int reason = errno;
    CloseBoth(out);
    CloseBoth(err);
    return reason;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (streams.in == ChildStream::kNull) {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  if (streams.out == ChildStream::kPipe) {
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  } else if (streams.out == ChildStream::kNull) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  if (streams.err == ChildStream::kPipe) {
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  } else if (streams.err == ChildStream::kNull) {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  } else if (streams.err == ChildStream::kFile && !streams.errorFile.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, streams.errorFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  // posix_spawn wants non-const char*, so a copy is made; raw points into args, which must live
  // until the spawn call returns.
  std::vector<std::string> args = argv;
  std::vector<char*> raw;
  for (std::string& a : args) {
    raw.push_back(a.data());
  }
  raw.push_back(nullptr);
  pid_t pid = -1;
  int rc = streams.searchPath ? posix_spawnp(&pid, raw[0], &actions, nullptr, raw.data(), environ)
                              : posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The writing ends are the child's now.
  if (out[1] >= 0) {
    close(out[1]);
  }
  if (err[1] >= 0) {
    close(err[1]);
  }
  if (rc != 0) {
    if (out[0] >= 0) {
      close(out[0]);
    }
    if (err[0] >= 0) {
      close(err[0]);
    }
    return rc;
  }
  child.pid = pid;
  child.out = out[0];
  child.err = err[0];
  return 0;
}

int ExitCodeOf(int status) {
  // For example, a child killed by signal 9 gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int WaitChild(pid_t pid) {
  int status = 0;
  pid_t got;
  while ((got = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  return got < 0 ? -1 : ExitCodeOf(status);
}

void ReadLines(int& fd, std::string& pending, const std::function<void(const std::string&)>& line) {
  char buf[4096];
  ssize_t n = read(fd, buf, sizeof buf);
  // A negative result with EAGAIN or EINTR only means nothing to read yet; fd stays open.
  if (n <= 0) {
    if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      if (!pending.empty()) {
        line(pending);
        pending.clear();
      }
      close(fd);
      fd = -1;
    }
    return;
  }
  pending.append(buf, static_cast<size_t>(n));
  size_t nl;
  // With pending "ab\ncd", line gets "ab" and pending keeps "cd".
  while ((nl = pending.find('\n')) != std::string::npos) {
    line(pending.substr(0, nl));
    pending.erase(0, nl + 1);
  }
}

}  // namespace wick::platform
