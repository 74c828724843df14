/*
 * Tests StopSignals, which catches SIGINT, SIGTERM and SIGHUP, keeps the first one caught in a
 * process-wide value read through Caught(), and makes its descriptor readable so a poll loop can
 * notice the stop. Wait returns the caught signal, or 0 when its time runs out or its stop token
 * fires. Only one StopSignals can be live at once, the caught value goes back to 0 when the object
 * is destroyed, and while one is live a write to a closed pipe fails with EPIPE instead of ending
 * the process.
 */
#include "platform/signals.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "platform/steady_time.h"

namespace wick::platform {
namespace {

using namespace std::chrono_literals;

// A zero timeout makes poll report readiness without blocking; it returns 1 only when this one
// descriptor has input.
bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) == 1;
}

TEST(StopSignals, EachStopSignalIsRecordedAndWakesTheWaitAndTheDescriptor) {
  for (int signo : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signo);
    StopSignals signals;
    ASSERT_TRUE(signals.ok()) << signals.error();
    EXPECT_EQ(StopSignals::Caught(), 0);
    EXPECT_FALSE(Readable(signals.fd()));

    // From another thread, while the wait is on.
    std::jthread sender([signo] {
      // The delay lets Wait block first, so the test checks a wake from another thread and not a
      // signal that was already pending.
      std::this_thread::sleep_for(50ms);
      kill(getpid(), signo);
    });
    const int64_t start = SteadyNowMs();
    EXPECT_EQ(signals.Wait(10000), signo);
    EXPECT_LT(SteadyNowMs() - start, 5000);
    sender.join();

    // The first one stays; the descriptor stays readable.
    raise(signo == SIGINT ? SIGTERM : SIGINT);
    EXPECT_EQ(StopSignals::Caught(), signo);
    EXPECT_TRUE(Readable(signals.fd()));
    EXPECT_EQ(signals.Wait(0), signo);
  }
  EXPECT_EQ(StopSignals::Caught(), 0) << "forgotten with the object";
}

TEST(StopSignals, WaitEndsAfterItsTimeOrOnCancelWithoutASignal) {
  StopSignals signals;
  ASSERT_TRUE(signals.ok()) << signals.error();
  int64_t start = SteadyNowMs();
  // With no signal, Wait returns 0 and only after its full 100 ms.
  EXPECT_EQ(signals.Wait(100), 0);
  EXPECT_GE(SteadyNowMs() - start, 100);

  std::stop_source cancel;
  std::jthread canceller([&] {
    std::this_thread::sleep_for(50ms);
    cancel.request_stop();
  });
  start = SteadyNowMs();
  // No signal arrives here, so only the stop request ends the wait, and it returns 0 just as a
  // timeout does.
  EXPECT_EQ(signals.Wait(-1, cancel.get_token()), 0);
  EXPECT_LT(SteadyNowMs() - start, 5000);
}

TEST(StopSignals, OneAtATimeAndAWriteToAClosedPipeFailsWithEpipe) {
  StopSignals signals;
  ASSERT_TRUE(signals.ok()) << signals.error();
  StopSignals second;
  // The second instance refuses while the first is alive and gives -1 as its descriptor.
  EXPECT_FALSE(second.ok());
  EXPECT_EQ(second.fd(), -1);

  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  close(pipeFds[0]);
  errno = 0;
  // By default this write would raise SIGPIPE and kill the test process; with StopSignals live it
  // returns -1 instead.
  EXPECT_EQ(write(pipeFds[1], "x", 1), -1);  // the process lives on
  EXPECT_EQ(errno, EPIPE);
  close(pipeFds[1]);
}

}  // namespace
}  // namespace wick::platform
