/*
 * Wraps a pseudo-terminal pair for tests: the port under test opens the slave by its path, and the
 * test writes to and reads from the master against deadlines. Each read or write retries after
 * short or empty results, polling between attempts, and it stops at its deadline. A pair that
 * cannot be opened adds a test failure and leaves master_ at -1.
 */
#include "tests/support/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include "platform/pseudo_terminal.h"
#include "platform/steady_time.h"

namespace wick::test {

namespace {
int64_t Now() {
  return platform::SteadyNowMs();
}
}  // namespace

Pty::Pty() {
  platform::PseudoTerminal pty = platform::OpenPseudoTerminal();
  if (pty.master < 0) {
    ADD_FAILURE() << pty.error;
    return;
  }
  master_ = pty.master;
  // Without an open slave, the master side reports a hang-up before the port has opened it.
  keep_slave_ = pty.keptSlave;
  slave_path_ = pty.slavePath;
}

Pty::~Pty() {
  if (keep_slave_ >= 0) {
    close(keep_slave_);
  }
  CloseMaster();
}

void Pty::Write(const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  // Keeps writing until every byte is taken or 5 s pass; EAGAIN, EINTR and a zero result wait up
  // to 10 ms for POLLOUT before trying again.
  int64_t deadline = Now() + 5000;
  while (done < bytes.size() && Now() < deadline) {
    ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      break;
    } else {
      pollfd p{master_, POLLOUT, 0};
      poll(&p, 1, 10);
    }
  }
  // ASSERT_EQ returns from this function on a mismatch and records a fatal failure for the test.
  ASSERT_EQ(done, bytes.size()) << "writing to the pseudo-terminal's master side";
}

std::vector<uint8_t> Pty::Read(size_t count, std::chrono::milliseconds timeout) {
  std::vector<uint8_t> out;
  int64_t deadline = Now() + timeout.count();
  while (out.size() < count) {
    uint8_t buf[4096];
    // Never asks for more than is still missing, so bytes beyond count stay in the master for the
    // next read.
    ssize_t n = read(master_, buf, std::min(sizeof buf, count - out.size()));
    if (n > 0) {
      out.insert(out.end(), buf, buf + n);
      continue;
    }
    int64_t left = deadline - Now();
    if (left <= 0) {
      break;
    }
    pollfd p{master_, POLLIN, 0};
    // Polls in steps of at most 50 ms, cut short by the time left.
    poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 50)));
  }
  return out;
}

std::vector<uint8_t> Pty::ReadUntilQuiet(std::chrono::milliseconds quiet,
                                         std::chrono::milliseconds limit) {
  std::vector<uint8_t> out;
  int64_t end = Now() + limit.count();
  int64_t lastByte = Now();
  // Stops once quiet passes without a new byte, or at limit; with quiet at 200 ms and a silent far
  // side, it returns empty after about 200 ms.
  while (Now() < end && Now() - lastByte < quiet.count()) {
    uint8_t buf[4096];
    ssize_t n = read(master_, buf, sizeof buf);
    if (n > 0) {
      out.insert(out.end(), buf, buf + n);
      lastByte = Now();
      continue;
    }
    pollfd p{master_, POLLIN, 0};
    poll(&p, 1, 10);
  }
  return out;
}

void Pty::CloseMaster() {
  if (master_ >= 0) {
    close(master_);
    master_ = -1;
  }
}

}  // namespace wick::test
