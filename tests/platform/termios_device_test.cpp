/*
 * Tests the termios-backed serial device on a pseudo-terminal, through DCB settings, event masks
 * and escape codes. WaitEvent blocks until a masked event arrives, CancelWait is called or the
 * mask is cleared. Settings the line cannot take are refused with an error code, and Close
 * restores the terminal settings found at open, after which every call fails with EBADF.
 * OpenTermiosLine stands apart: it returns a raw, exclusive descriptor whose empty reads fail with
 * EAGAIN, or -1 with the reason in its error argument.
 */
#include "platform/termios_device.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/pty.h"

namespace wick::platform {
namespace {

using namespace std::chrono_literals;

TEST(TermiosDevice, WaitEventWakesForBytesForACancelAndForAClearedMask) {
  test::Pty pty;
  auto dev = OpenTermiosDevice(pty.slavePath());
  ASSERT_TRUE(dev->IsValid());
  ASSERT_TRUE(dev->SetMask(EV_RXCHAR));

  // Each wait runs WaitEvent on its own thread; a failed wait maps to 0, so a cancel and a cleared
  // mask both show as 0.
  auto wait = [&] {
    return std::async(std::launch::async, [&] {
      uint32_t events = 0;
      bool ok = dev->WaitEvent(events);
      return ok ? events : 0u;
    });
  };

  auto bytes = wait();
  EXPECT_EQ(bytes.wait_for(100ms), std::future_status::timeout) << "an idle line blocks";
  pty.Write({0x42});
  ASSERT_EQ(bytes.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(bytes.get(), EV_RXCHAR);
  uint8_t b = 0;
  uint32_t got = 0;
  // Reading the byte empties the line, so the next wait is not woken at once by data already
  // there.
  ASSERT_TRUE(dev->Read(&b, 1, got));

  auto cancelled = wait();
  std::this_thread::sleep_for(50ms);
  dev->CancelWait();
  ASSERT_EQ(cancelled.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(cancelled.get(), 0u);

  auto unmasked = wait();
  std::this_thread::sleep_for(50ms);
  dev->SetMask(0);
  ASSERT_EQ(unmasked.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(unmasked.get(), 0u);
}

TEST(TermiosDevice, ModemLinesAreSkippedOnADeviceWithoutThem) {
  test::Pty pty;
  auto dev = OpenTermiosDevice(pty.slavePath());
  for (uint32_t f : {SETRTS, CLRRTS, SETDTR, CLRDTR}) {
    // A pseudo-terminal has no RTS or DTR lines, yet these known codes still succeed, while the
    // unknown code 99 fails.
    EXPECT_TRUE(dev->EscapeFunction(f)) << f;
  }
  EXPECT_FALSE(dev->EscapeFunction(99));
}

TEST(TermiosDevice, SettingsTheLineCannotTakeAreRefused) {
  test::Pty pty;
  auto dev = OpenTermiosDevice(pty.slavePath());
  DCB dcb;
  // 115201 is no rate the line takes, so SetState fails with EINVAL; a 9-bit byte is refused as
  // well, since termios sizes stop at 8 bits.
  dcb.BaudRate = 115201;
  EXPECT_FALSE(dev->SetState(dcb));
  EXPECT_EQ(dev->LastError(), EINVAL);
  dcb.BaudRate = 115200;
  dcb.ByteSize = 9;
  EXPECT_FALSE(dev->SetState(dcb));
  dcb.ByteSize = 8;
  EXPECT_TRUE(dev->SetState(dcb));
}

TEST(TermiosDevice, AClosedDeviceFailsEveryOperation) {
  test::Pty pty;
  auto dev = OpenTermiosDevice(pty.slavePath());
  ASSERT_TRUE(dev->Close());
  DCB dcb;
  uint32_t n = 0;
  EXPECT_FALSE(dev->GetState(dcb));
  EXPECT_FALSE(dev->Write("x", 1, n));
  EXPECT_EQ(dev->LastError(), EBADF);
}

TEST(TermiosDevice, TheSettingsFoundAtOpenAreRestoredAtClose) {
  test::Pty pty;
  int fd = open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // A terminal as a login prompt or a terminal program leaves it: cooked, echoing, 9600 baud.
  termios before{};
  ASSERT_EQ(tcgetattr(fd, &before), 0);
  // A second descriptor puts the terminal in a known cooked, echoing, 9600-baud state before the
  // device opens, and later checks what Close left behind.
  before.c_lflag |= ICANON | ECHO;
  cfsetspeed(&before, B9600);
  ASSERT_EQ(tcsetattr(fd, TCSANOW, &before), 0);

  auto dev = OpenTermiosDevice(pty.slavePath());
  ASSERT_TRUE(dev->IsValid());
  DCB dcb;
  dcb.BaudRate = 115200;
  dcb.ByteSize = 8;
  ASSERT_TRUE(dev->SetState(dcb));  // raw
  termios during{};
  ASSERT_EQ(tcgetattr(fd, &during), 0);
  EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u);
  // Starting at 7 shows that Drain really writes 0 rather than leaving the value as it was.
  uint32_t left = 7;
  EXPECT_TRUE(dev->Drain(500, left)) << "a pseudo-terminal holds nothing back";
  EXPECT_EQ(left, 0u);
  ASSERT_TRUE(dev->Close());

  termios after{};
  ASSERT_EQ(tcgetattr(fd, &after), 0);
  EXPECT_EQ(after.c_lflag & (ICANON | ECHO), ICANON | ECHO) << "not left raw";
  EXPECT_EQ(cfgetospeed(&after), static_cast<speed_t>(B9600));
  // After Close, Drain fails like every other operation.
  EXPECT_FALSE(dev->Drain(500, left));
  close(fd);
}

// The line a program drives itself: an empty read says EAGAIN (a 0 would read as a hang-up), the
// line is its alone, and what is no terminal is refused.
TEST(TermiosLine, OpensRawExclusiveAndReadsEagainWhenEmpty) {
  test::Pty pty;
  DCB settings;
  settings.BaudRate = 115200;
  int error = 0;
  int fd = OpenTermiosLine(pty.slavePath(), settings, error);
  ASSERT_GE(fd, 0) << error;
  char byte = 0;
  errno = 0;
  // An empty line fails with EAGAIN rather than returning 0, so a reader does not take it for a
  // hang-up.
  EXPECT_EQ(read(fd, &byte, 1), -1);
  EXPECT_EQ(errno, EAGAIN);
  pty.Write({0x00, 0xFD});
  std::this_thread::sleep_for(50ms);
  char two[2] = {};
  EXPECT_EQ(read(fd, two, 2), 2) << "raw: every byte value comes through";

  int busy = 0;
  // The first descriptor holds the line exclusively, so a second open fails with EBUSY.
  EXPECT_EQ(OpenTermiosLine(pty.slavePath(), settings, busy), -1);
  EXPECT_EQ(busy, EBUSY);
  int notTty = 0;
  // /dev/null opens but is no terminal, so it is refused with ENOTTY.
  EXPECT_EQ(OpenTermiosLine("/dev/null", settings, notTty), -1);
  EXPECT_EQ(notTty, ENOTTY);
  close(fd);
}

}  // namespace
}  // namespace wick::platform
