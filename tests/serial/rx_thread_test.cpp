/*
 * Runs RxThreadProc, the receive loop of CSockRS232C1, on its own thread and checks what it hands
 * to a RecordingOwner that works on a ProtocolThread. RxOnPty feeds bytes through a
 * pseudo-terminal, while RxOnFake drives a FakeLine through FakeSerialDevices so that status
 * queries and reads can be made to fail. Each test sets m_pOwner and calls InitPort and OpenPort
 * before starting the thread. It stops and joins the thread before reading the port's m_pRxBuf or
 * m_nRxCount, which that thread writes.
 */
#include "serial/rx_thread.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "serial/sock_rs232c1.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_serial_device.h"
#include "tests/support/pty.h"
#include "tests/support/recording_owner.h"

namespace wick {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// Two different 12-byte headers; the tests split, join and extend them to build the framing cases
// below.
const Bytes kHeader = {0xFD, 0x00, 0x10, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC5, 0x8D};
const Bytes kHeader2 = {0xFD, 0x00, 0x10, 0x21, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0xC5, 0x8D};

// Joins the parts in the order given; Cat({kHeader, {0x07}}) gives 13 bytes.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) {
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

// Sets only the baud rate; the other DCB fields stay as DCB's own construction leaves them.
DCB BoxLine() {
  DCB dcb;
  dcb.BaudRate = 115200;
  return dcb;
}

// A port on a pseudo-terminal with its receive thread running and an owner on a protocol thread.
class RxOnPty : public ::testing::Test {
 protected:
  // The owner is set before the open so that a hand-over can happen from the first byte;
  // InitPort(4096) gives the port the 4096-byte receive buffer that later tests rely on.
  void SetUp() override {
    port.m_pOwner = &owner;
    ASSERT_EQ(port.InitPort(4096), 1);
    ASSERT_EQ(port.OpenPort(BoxLine(), pty.slavePath().c_str()), 1);
    // rxId is written on the receive thread itself, so the checks can tell its work apart from
    // work done on the protocol thread.
    rx = std::jthread([this](std::stop_token stop) {
      rxId = std::this_thread::get_id();
      RxThreadProc(stop, &port);
    });
  }
  void TearDown() override { StopRx(); }
  // Called both from tests and from TearDown; the joinable check makes the second call do nothing
  // once the first has joined.
  void StopRx() {
    rx.request_stop();
    if (rx.joinable()) {
      rx.join();
    }
  }
  // Feeds the bytes in one write, then waits until the hand-overs have been quiet for a while.
  std::vector<test::HandOver> Deliver(const Bytes& bytes) {
    pty.Write(bytes);
    size_t seen = 0;
    for (;;) {
      // Each pass waits up to 400 ms for one more hand-over, and the loop ends on the first pass
      // that brings none; hand-overs at 10 ms and 110 ms end the wait about 510 ms after the
      // write, with seen at 2.
      owner.WaitFor(seen + 1, 400ms);
      size_t now = owner.HandOvers().size();
      if (now == seen) {
        return owner.HandOvers();
      }
      seen = now;
    }
  }
  // Keeps only the bytes held at each hand-over, in the order the hand-overs came.
  static std::vector<Bytes> Held(const std::vector<test::HandOver>& handOvers) {
    std::vector<Bytes> out;
    for (const auto& h : handOvers) {
      out.push_back(h.held);
    }
    return out;
  }

  test::Pty pty;
  ProtocolThread protocol;
  test::RecordingOwner owner{protocol.Queue()};
  CSockRS232C1 port;
  std::jthread rx;
  std::thread::id rxId;
};

// arriving goes in one write; handOvers lists the bytes held at each hand-over; heldAfter is what
// m_pRxBuf still holds once the thread has stopped.
struct FramingCase {
  const char* what;
  Bytes arriving;
  std::vector<Bytes> handOvers;
  Bytes heldAfter;
};

// Five bytes alone must not be handed over even after 150 ms; the header goes out once its other
// seven arrive, and nothing is left held afterwards.
TEST_F(RxOnPty, AHeaderInTwoPartsIsHandedOverOnceComplete) {
  pty.Write(Bytes(kHeader.begin(), kHeader.begin() + 5));
  std::this_thread::sleep_for(150ms);
  EXPECT_TRUE(owner.HandOvers().empty());
  auto got = Deliver(Bytes(kHeader.begin() + 5, kHeader.end()));
  EXPECT_EQ(Held(got), std::vector<Bytes>{kHeader});
  StopRx();
  // Read only after StopRx, so the receive thread no longer touches the count.
  EXPECT_EQ(port.m_nRxCount, 0u);
}

// Per the table, a whole header is handed over with everything held behind it and then dropped
// from the front: two headers at once give 24 bytes, then the second 12. With 13 bytes, a trailing
// 0xFD stays held and any other trailing byte is dropped, as is leading noise.
TEST(RxFraming, FramingTable) {
  const FramingCase cases[] = {
      {"noise then a header", Cat({{0x01, 0x02, 0x03}, kHeader}), {kHeader}, {}},
      {"noise without a sync byte", {0x01, 0x02, 0xC5, 0x8D, 0x00}, {}, {}},
      {"11 bytes wait for more",
       Bytes(kHeader.begin(), kHeader.end() - 1),
       {},
       Bytes(kHeader.begin(), kHeader.end() - 1)},
      {"two headers at once", Cat({kHeader, kHeader2}), {Cat({kHeader, kHeader2}), kHeader2}, {}},
      {"13 bytes, the last no sync byte", Cat({kHeader, {0x07}}), {Cat({kHeader, {0x07}})}, {}},
      {"13 bytes, the last a sync byte", Cat({kHeader, {0xFD}}), {Cat({kHeader, {0xFD}})}, {0xFD}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case builds its own pseudo-terminal, owner, port and thread, so bytes left from one
    // case never reach the next.
    test::Pty pty;
    ProtocolThread protocol;
    test::RecordingOwner owner{protocol.Queue(), 120ms};
    CSockRS232C1 port;
    port.m_pOwner = &owner;
    ASSERT_EQ(port.InitPort(4096), 1);
    ASSERT_EQ(port.OpenPort(BoxLine(), pty.slavePath().c_str()), 1);
    std::thread::id rxId;
    std::jthread rx([&](std::stop_token stop) {
      rxId = std::this_thread::get_id();
      RxThreadProc(stop, &port);
    });
    // The same quiet-period wait as RxOnPty::Deliver.
    pty.Write(c.arriving);
    size_t seen = 0;
    for (;;) {
      owner.WaitFor(seen + 1, 400ms);
      size_t now = owner.HandOvers().size();
      if (now == seen) {
        break;
      }
      seen = now;
    }
    // Stopped and joined before the checks, since m_pRxBuf and m_nRxCount belong to the receive
    // thread while it runs.
    rx.request_stop();
    rx.join();
    auto handOvers = owner.HandOvers();
    std::vector<Bytes> held;
    for (const auto& h : handOvers) {
      held.push_back(h.held);
      EXPECT_NE(h.thread, rxId) << "handled on the protocol thread";
      EXPECT_TRUE(h.stayedStill) << "the receive thread waits during the handling";
    }
    EXPECT_EQ(held, c.handOvers);
    Bytes left(port.m_pRxBuf.get(), port.m_pRxBuf.get() + port.m_nRxCount);
    EXPECT_EQ(left, c.heldAfter);
  }
}

// After the thread stops and the port closes, a header written to the pseudo-terminal must not
// reach the owner; the 200 ms give a stray hand-over time to show up.
TEST_F(RxOnPty, NothingIsReadOrHandedOverAfterTheThreadStops) {
  EXPECT_EQ(Held(Deliver(kHeader)), std::vector<Bytes>{kHeader});
  StopRx();
  port.ClosePort();
  pty.Write(kHeader2);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(owner.HandOvers().size(), 1u);
}

// Closing the master side makes the line report EIO; the extra 200 ms check that the loss is
// reported once and not again on later passes.
TEST_F(RxOnPty, TellsTheOwnerOnceWhenTheLineIsLost) {
  EXPECT_EQ(Held(Deliver(kHeader)).size(), 1u);
  pty.CloseMaster();
  ASSERT_TRUE(owner.WaitForLineState(2s));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(owner.LineStates(), std::vector<int>{EIO});
}

// --- Cases that need the fake device ------------------------------------------------------------

class RxOnFake : public ::testing::Test {
 protected:
  // "COM1" is opened through the fake devices; the calls the open made are cleared so that Count
  // sees only the receive thread's.
  void SetUp() override {
    port.m_pOwner = &owner;
    ASSERT_EQ(port.InitPort(4096), 1);
    ASSERT_EQ(port.OpenPort(BoxLine(), "COM1"), 1);
    line->calls.clear();
  }
  // Kept apart from SetUp so that a test can feed bytes or set failures before the thread first
  // looks at the line.
  void Start() {
    rx = std::jthread([this](std::stop_token stop) { RxThreadProc(stop, &port); });
  }
  size_t Count(const std::string& call) {
    auto calls = line->Calls();
    return static_cast<size_t>(std::count(calls.begin(), calls.end(), call));
  }

  // Members are built in declaration order, so line and devices exist before port is constructed
  // on them, and rx, declared last, is destroyed, and so stopped and joined, before anything it
  // uses.
  std::shared_ptr<test::FakeLine> line = std::make_shared<test::FakeLine>();
  test::FakeSerialDevices devices{line};
  test::FakeClock clock;
  ProtocolThread protocol;
  test::RecordingOwner owner{protocol.Queue()};
  CSockRS232C1 port{devices, clock};
  std::jthread rx;
};

// With no bytes fed, the thread must stay in its wait, making no ClearError or Read call.
TEST_F(RxOnFake, BeforeTheFirstByteNothingIsReadAndNothingHandedOver) {
  Start();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(Count("ClearError"), 0u);
  EXPECT_EQ(Count("Read"), 0u);
  EXPECT_TRUE(owner.HandOvers().empty());
  rx.request_stop();
  rx.join();  // a thread blocked in its first wait stops too
}

// 400 × 12 = 4800 bytes; bytes 8 and 9 of each copy carry its index, high byte first, so the order
// of arrival can be checked.
TEST_F(RxOnFake, NeverHoldsMoreThanTheBufferAndLosesNoByte) {
  // 400 headers at once: more than the 4096-byte buffer. What does not fit waits in the device,
  // and every header reaches the owner, in order.
  Bytes stream;
  for (int i = 0; i < 400; ++i) {
    Bytes h = kHeader;
    h[8] = static_cast<uint8_t>(i >> 8);
    h[9] = static_cast<uint8_t>(i);
    stream.insert(stream.end(), h.begin(), h.end());
  }
  line->Feed(stream);
  Start();
  ASSERT_TRUE(owner.WaitFor(400, 30s));
  rx.request_stop();
  rx.join();
  auto handOvers = owner.HandOvers();
  ASSERT_EQ(handOvers.size(), 400u);
  for (size_t i = 0; i < handOvers.size(); ++i) {
    ASSERT_LE(handOvers[i].held.size(), 4096u);
    ASSERT_EQ(Bytes(handOvers[i].held.begin(), handOvers[i].held.begin() + 12),
              Bytes(stream.begin() + 12 * i, stream.begin() + 12 * (i + 1)))
        << i;
  }
  // 4096 bytes are 341 whole headers plus 4 bytes of the next, so the first hand-over ends on a
  // partial header.
  EXPECT_EQ(handOvers.front().held.size(), 4096u) << "the first read fills the buffer";
}

// While ClearError fails with EIO the owner gets that state and Read is never called; once it
// works again the owner gets 0 and the fed header arrives.
TEST_F(RxOnFake, AFailedStatusQueryEndsTheReadStepWithoutAHandOver) {
  line->Feed(kHeader);
  line->Fail("ClearError", EIO);
  Start();
  ASSERT_TRUE(owner.WaitForLineState(5s));
  EXPECT_TRUE(owner.HandOvers().empty());
  EXPECT_EQ(Count("Read"), 0u);
  line->Fail("ClearError", 0);  // the line comes back: its bytes are read and handed over
  ASSERT_TRUE(owner.WaitFor(1, 5s));
  EXPECT_EQ(owner.HandOvers()[0].held, kHeader);
  rx.request_stop();
  rx.join();
  EXPECT_EQ(owner.LineStates(), (std::vector<int>{EIO, 0}));
}

TEST_F(RxOnFake, EveryWholeHeaderOfAReadGoesInOneStepAndAFailedReadLosesNothing) {
  line->Feed(Cat({kHeader, kHeader2}));
  // Runs inside the first hand-over, while the receive thread waits for it, so the read failure
  // and the new bytes are in place before its next read.
  owner.onHandOver = [this](CSockRS232C1*) {
    if (owner.HandOvers().size() == 1) {
      // New bytes wait in the device, and the next read fails: the second header, held already,
      // goes out in this step all the same, and the waiting bytes after the read works again.
      line->Fail("Read", EIO);
      line->Feed(kHeader);
    }
  };
  Start();
  ASSERT_TRUE(owner.WaitFor(2, 5s));
  // Letting Read work again brings the header fed during the first hand-over through as the third
  // hand-over.
  line->Fail("Read", 0);
  ASSERT_TRUE(owner.WaitFor(3, 5s));
  rx.request_stop();
  rx.join();
  auto handOvers = owner.HandOvers();
  EXPECT_EQ(handOvers[0].held, Cat({kHeader, kHeader2}));
  EXPECT_EQ(handOvers[1].held, kHeader2);
  EXPECT_EQ(handOvers[2].held, kHeader);
}

}  // namespace
}  // namespace wick
