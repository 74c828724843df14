/*
 * Runs a benchmark's child process with stdin from the null device, stdout on a pipe read line by
 * line with arrival times, and stderr inherited or sent to a file, then reaps it with its exit
 * code, CPU time and peak memory. Wait sets ended_, after which Wait and Signal do nothing. The
 * destructor reaps a child still running with a zero timeout, which kills it at once.
 * ProcessCpuSeconds sums the on-CPU time of every thread of a process from /proc.
 */
#include "bench/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/child_process.h"
#include "platform/system_reason.h"

namespace wick::bench {

Child::~Child() {
  if (pid_ > 0 && !ended_) {
    Wait(0);
  }
  if (out_ >= 0) {
    close(out_);
  }
}

bool Child::Start(const std::vector<std::string>& argv, const std::string& errorFile,
                  std::string& error) {
  platform::ChildStreams streams;
  streams.in = platform::ChildStream::kNull;
  streams.out = platform::ChildStream::kPipe;
  // An empty errorFile leaves the child's stderr on this process's own.
  streams.err = errorFile.empty() ? platform::ChildStream::kInherit : platform::ChildStream::kFile;
  streams.errorFile = errorFile;
  platform::SpawnedChild child;
  if (int rc = platform::SpawnChild(argv, streams, child); rc != 0) {
    // A pid of -1 keeps Wait, Signal and the destructor from acting on a child that never started.
    pid_ = -1;
    error = "cannot start " + argv[0] + ": " + platform::SystemReason(rc);
    return false;
  }
  pid_ = child.pid;
  out_ = child.out;
  return true;
}

std::optional<TimedLine> Child::ReadLine(int timeoutMs, bool& timedOut) {
  timedOut = false;
  // One deadline for the whole call, so repeated polls never stretch the total wait past
  // timeoutMs.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    // A line already read with an earlier chunk carries that chunk's time; the CLI flushes each
    // line on its own, so a chunk holds one line as a rule.
    if (auto end = pending_.find('\n'); end != std::string::npos) {
      TimedLine line{pendingAt_, pending_.substr(0, end)};
      pending_.erase(0, end + 1);
      return line;
    }
    if (out_ < 0) {
      return std::nullopt;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) {
      timedOut = true;
      return std::nullopt;
    }
    pollfd p{out_, POLLIN, 0};
    // A poll that times out or is interrupted loops back: the deadline check then ends with
    // timedOut, or the wait goes on for what is left.
    if (poll(&p, 1, static_cast<int>(left)) <= 0) {
      continue;
    }
    char chunk[4096];
    ssize_t n = read(out_, chunk, sizeof chunk);
    // On end of file or a read error the pipe is closed; text after the last newline comes back as
    // a final line, and later calls return nullopt with timedOut false.
    if (n <= 0) {
      close(out_);
      out_ = -1;
      if (!pending_.empty()) {
        TimedLine line{pendingAt_, pending_};
        pending_.clear();
        return line;
      }
      return std::nullopt;
    }
    pendingAt_ = std::chrono::steady_clock::now();
    pending_.append(chunk, static_cast<size_t>(n));
  }
}

ChildEnd Child::Wait(int timeoutMs) {
  ChildEnd end;
  if (pid_ <= 0 || ended_) {
    return end;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int status = 0;
  rusage usage{};
  while (true) {
    pid_t got = wait4(pid_, &status, WNOHANG, &usage);
    if (got == pid_) {
      break;
    }
    // Any error but an interrupted call marks the child ended and returns the default end.
    if (got < 0 && errno != EINTR) {
      ended_ = true;
      return end;
    }
    // Past the deadline the child is killed and reaped with a blocking wait, so status and usage
    // describe the killed process.
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid_, SIGKILL);
      wait4(pid_, &status, 0, &usage);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ended_ = true;
  end.exitCode = platform::ExitCodeOf(status);
  // For example tv_sec 1 and tv_usec 500000 give 1.5 seconds.
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  end.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  end.maxRssKiB = usage.ru_maxrss;
  return end;
}

void Child::Signal(int signal) {
  if (pid_ > 0 && !ended_) {
    kill(pid_, signal);
  }
}

std::optional<double> ProcessCpuSeconds(pid_t pid) {
  std::error_code ec;
  // Each entry under task is one thread; a process that is gone gives nullopt.
  std::filesystem::directory_iterator tasks("/proc/" + std::to_string(pid) + "/task", ec);
  if (ec) {
    return std::nullopt;
  }
  double seconds = 0;
  for (const auto& task : tasks) {
    std::ifstream in(task.path() / "schedstat");
    uint64_t onCpuNs = 0;
    // A thread whose schedstat cannot be read adds nothing; its first field is nanoseconds on the
    // CPU.
    if (in >> onCpuNs) {
      seconds += static_cast<double>(onCpuNs) / 1e9;
    }
  }
  return seconds;
}

}  // namespace wick::bench
