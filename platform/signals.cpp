/*
 * Installs the stop-signal handlers once for however many StopSignals are alive, counted under a
 * mutex: the first constructor installs them, and the last destructor puts the old dispositions
 * back. The handler records the first signal in an atomic and writes to an eventfd, which Wait and
 * fd() users poll. When its cancel token can stop, Wait adds an eventfd of its own.
 */
#include "platform/signals.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>

#include "platform/steady_time.h"
#include "platform/system_reason.h"

namespace wick::platform {

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kCancelLookMs = 100;

std::atomic<int> g_caught{0};
std::atomic<int> g_wake{-1};

// The installation the living StopSignals share; the handler touches none of it.
std::mutex g_mu;
int g_users = 0;
std::string g_error;
struct sigaction g_previous[std::size(kStopSignals)];
struct sigaction g_previous_pipe;

// Only what is safe in a handler: an atomic exchange and a write to an eventfd.
void OnStopSignal(int signo) {
  // The handler's write can change errno, which the interrupted code may be reading.
  const int savedErrno = errno;
  int none = 0;
  // Only the first signal is kept: the exchange succeeds only while nothing has been caught, so a
  // later SIGTERM does not replace SIGINT.
  g_caught.compare_exchange_strong(none, signo);
  if (int wake = g_wake.load(); wake >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(wake, &one, sizeof one);
  }
  errno = savedErrno;
}

void Install() {
  int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    g_error = std::string("eventfd: ") + SystemReason();
    return;
  }
  g_caught.store(0);
  g_wake.store(wake);
  struct sigaction stop {};
  stop.sa_handler = OnStopSignal;
  stop.sa_flags = SA_RESTART;
  sigemptyset(&stop.sa_mask);
  for (int s : kStopSignals) {
    sigaddset(&stop.sa_mask, s);  // one handler at a time
  }
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (size_t i = 0; i < std::size(kStopSignals); ++i) {
    if (sigaction(kStopSignals[i], &stop, &g_previous[i]) != 0) {
      g_error = std::string("sigaction: ") + SystemReason();
    }
  }
  if (sigaction(SIGPIPE, &ignore, &g_previous_pipe) != 0) {
    g_error = std::string("sigaction: ") + SystemReason();
  }
}

// Leaves the dispositions alone when Install failed at its eventfd, since none were changed then.
void Uninstall() {
  if (int wake = g_wake.load(); wake >= 0) {
    for (size_t i = 0; i < std::size(kStopSignals); ++i) {
      sigaction(kStopSignals[i], &g_previous[i], nullptr);
    }
    sigaction(SIGPIPE, &g_previous_pipe, nullptr);
    g_wake.store(-1);
    close(wake);
  }
  g_caught.store(0);
  g_error.clear();
}

}  // namespace

StopSignals::StopSignals() {
  std::lock_guard lock(g_mu);
  if (g_users++ == 0) {
    Install();
  }
  // Every user gets the shared descriptor and the error of the first installation.
  wake_ = g_wake.load();
  error_ = g_error;
}

StopSignals::~StopSignals() {
  std::lock_guard lock(g_mu);
  if (--g_users == 0) {
    Uninstall();
  }
}

int StopSignals::Caught() {
  return g_caught.load();
}

int StopSignals::Wait(int timeoutMs, std::stop_token cancel) const {
  if (wake_ < 0) {
    return Caught();
  }
  // A cancel wakes the poll through an eventfd of this wait's own.
  int cancelFd = cancel.stop_possible() ? eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK) : -1;
  std::optional<std::stop_callback<std::function<void()>>> onCancel;
  if (cancelFd >= 0) {
    onCancel.emplace(cancel, [cancelFd] {
      const uint64_t one = 1;
      [[maybe_unused]] ssize_t n = write(cancelFd, &one, sizeof one);
    });
  }
  const int64_t deadline = SteadyNowMs() + timeoutMs;
  while (Caught() == 0 && !cancel.stop_requested()) {
    int wait = -1;
    if (timeoutMs >= 0) {
      int64_t left = deadline - SteadyNowMs();
      if (left <= 0) {
        break;
      }
      wait = static_cast<int>(left);
    }
    // Without its own eventfd, a cancel cannot wake the poll, so the wait is cut into 100 ms
    // slices: a 250 ms timeout polls 100, then 100, then 50.
    if (cancel.stop_possible() && cancelFd < 0) {
      wait = wait < 0 ? kCancelLookMs : std::min(wait, kCancelLookMs);  // no eventfd: look often
    }
    pollfd fds[2] = {{wake_, POLLIN, 0}, {cancelFd, POLLIN, 0}};
    poll(fds, cancelFd >= 0 ? 2 : 1, wait);  // EINTR: the loop looks again
  }
  // The callback is removed before its descriptor is closed, so a cancel arriving now cannot write
  // to a closed or reused descriptor.
  onCancel.reset();
  if (cancelFd >= 0) {
    close(cancelFd);
  }
  return Caught();
}

}  // namespace wick::platform
