// The network device against a real ser2net in front of a pseudo-terminal, and against bare
// listeners for what ser2net cannot be made to do.
#include "platform/network_device.h"

#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/net_connect.h"
#include "platform/open_failure.h"
#include "platform/steady_time.h"
#include "tests/support/debug_capture.h"
#include "tests/support/listener.h"
#include "tests/support/pty.h"
#include "tests/support/ser2net.h"

namespace wick::platform {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using ::testing::HasSubstr;

// Opened and set up as the port class does it.
std::unique_ptr<SerialDevice> OpenLikeThePort(const std::string& port) {
  std::unique_ptr<SerialDevice> dev = SystemSerialDevices().Open(port);
  if (!dev->IsValid()) {
    ADD_FAILURE() << ExplainOpenFailure(port, port, dev->LastError());
    return dev;
  }
  DCB dcb;
  EXPECT_TRUE(dev->GetState(dcb));
  EXPECT_TRUE(dev->SetMask(EV_RXCHAR));
  EXPECT_TRUE(dev->Purge(PURGE_RXCLEAR | PURGE_TXCLEAR));
  EXPECT_TRUE(dev->SetTimeouts(COMMTIMEOUTS{3, 3, 2, 3, 2}));
  dcb = BoxLineSettings();
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  EXPECT_TRUE(dev->SetState(dcb)) << ExplainOpenFailure(port, port, dev->LastError());
  return dev;
}

// What the device has for the reader, as the receive thread takes it, until count bytes came.
Bytes ReadAll(SerialDevice& dev, size_t count, std::chrono::milliseconds limit = 10s) {
  Bytes got;
  const int64_t until = SteadyNowMs() + limit.count();
  while (got.size() < count && SteadyNowMs() < until) {
    uint32_t errors = 0;
    COMSTAT status;
    if (!dev.ClearError(errors, status)) {
      ADD_FAILURE() << "the line was lost: " << dev.LastError();
      break;
    }
    Bytes piece(status.cbInQue);
    uint32_t n = 0;
    EXPECT_TRUE(dev.Read(piece.data(), status.cbInQue, n));
    got.insert(got.end(), piece.begin(), piece.begin() + n);
    std::this_thread::sleep_for(10ms);
  }
  return got;
}

// How long until ClearError says the line is lost, and with which error.
std::pair<int64_t, int> TimeToLoss(SerialDevice& dev, std::chrono::milliseconds limit = 20s) {
  const int64_t start = SteadyNowMs();
  while (SteadyNowMs() - start < limit.count()) {
    uint32_t errors = 0;
    COMSTAT status;
    if (!dev.ClearError(errors, status)) {
      return {SteadyNowMs() - start, dev.LastError()};
    }
    uint32_t n = 0;
    Bytes sink(status.cbInQue);
    dev.Read(sink.data(), status.cbInQue, n);
    std::this_thread::sleep_for(20ms);
  }
  return {-1, 0};
}

Bytes EveryByteValue() {
  Bytes all;
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 256; ++i) {
      all.push_back(static_cast<uint8_t>(i));
    }
  }
  all.insert(all.end(), 1024, 0xFF);  // a piece of blank flash: doubled on a Telnet line
  return all;
}

// Whether the pseudo-terminal's speed and character size come to be these within 2 s.
bool LineBecomes(int fd, speed_t speed, tcflag_t size) {
  for (int i = 0; i < 100; ++i) {
    termios t{};
    if (tcgetattr(fd, &t) == 0 && cfgetospeed(&t) == speed && (t.c_cflag & CSIZE) == size &&
        (t.c_cflag & CRTSCTS) == 0) {
      return true;
    }
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

class DeviceServer : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server.ok()) << server.error(); }
  std::string Mode(bool telnet) const { return telnet ? server.Rfc2217(0) : server.Raw(0); }

  test::Pty box;  // the master plays the box
  test::Ser2net server{{box.slavePath()}};
};

TEST_F(DeviceServer, BothModesCarryEveryByteValueBothWays) {
  const Bytes all = EveryByteValue();
  for (bool telnet : {false, true}) {
    SCOPED_TRACE(Mode(telnet));
    test::DebugCapture trace;
    auto dev = OpenLikeThePort(Mode(telnet));
    ASSERT_TRUE(dev->IsValid());
    for (size_t at = 0; at < all.size(); at += 1024) {
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>(1024, all.size() - at));
      uint32_t written = 0;
      ASSERT_TRUE(dev->Write(all.data() + at, n, written)) << dev->LastError();
      EXPECT_EQ(written, n);
    }
    uint32_t left = 0;
    EXPECT_TRUE(dev->Drain(2000, left));
    EXPECT_EQ(left, 0u);
    EXPECT_EQ(box.Read(all.size(), 10s), all);
    box.Write(all);
    EXPECT_EQ(ReadAll(*dev, all.size()), all);
    if (telnet) {
      // ser2net in front of a pseudo-terminal has no modem lines and does not answer SET-CONTROL:
      // said once, and the run goes on.
      EXPECT_THAT(trace.Text(), HasSubstr("did not confirm SET-CONTROL (RTS on)"));
    } else {
      EXPECT_THAT(trace.Text(), HasSubstr("are the device server's"));
    }
    EXPECT_TRUE(dev->EscapeFunction(CLRDTR));
    EXPECT_TRUE(dev->Purge(PURGE_RXCLEAR | PURGE_TXCLEAR));
    EXPECT_TRUE(dev->Close());
    EXPECT_FALSE(dev->IsValid());
    std::this_thread::sleep_for(100ms);  // ser2net lets go of the device
  }
}

TEST_F(DeviceServer, Rfc2217SetsTheLineOfTheServersDevice) {
  auto dev = SystemSerialDevices().Open(server.Rfc2217(0));
  ASSERT_TRUE(dev->IsValid()) << dev->LastError();
  DCB dcb = BoxLineSettings();
  dcb.BaudRate = 57600;
  ASSERT_TRUE(dev->SetState(dcb)) << dev->LastError();
  // ser2net sets its device after it has answered.
  EXPECT_TRUE(LineBecomes(box.master(), B57600, CS8));
  ASSERT_TRUE(dev->SetState(BoxLineSettings()));
  EXPECT_TRUE(LineBecomes(box.master(), B115200, CS8));
}

TEST_F(DeviceServer, APurgeDropsWhatTheBoxSentBefore) {
  for (bool telnet : {false, true}) {
    SCOPED_TRACE(Mode(telnet));
    auto dev = OpenLikeThePort(Mode(telnet));
    ASSERT_TRUE(dev->IsValid());
    box.Write(Bytes(300, 0x55));
    std::this_thread::sleep_for(300ms);  // through ser2net and on the socket
    ASSERT_TRUE(dev->Purge(PURGE_RXCLEAR));
    box.Write({0xFD, 0x01, 0x02});
    EXPECT_EQ(ReadAll(*dev, 3), (Bytes{0xFD, 0x01, 0x02}));
    dev->Close();
    std::this_thread::sleep_for(100ms);
  }
}

TEST_F(DeviceServer, TheServerKilledLosesTheLineAtOnceAndEndsAWait) {
  auto dev = OpenLikeThePort(server.Rfc2217(0));
  ASSERT_TRUE(dev->IsValid());
  auto waiting = std::async(std::launch::async, [&] {
    uint32_t events = 0;
    return dev->WaitEvent(events) && events == EV_RXCHAR;
  });
  std::this_thread::sleep_for(200ms);
  server.Kill();
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready) << "the wait did not end";
  EXPECT_TRUE(waiting.get()) << "a lost line counts as an event, so that the reader finds out";
  auto [ms, error] = TimeToLoss(*dev);
  EXPECT_GE(ms, 0);
  EXPECT_LT(ms, 2000);
  EXPECT_EQ(error, ECONNRESET);
  uint32_t written = 0;
  const uint8_t piece[4] = {1, 2, 3, 4};
  EXPECT_FALSE(dev->Write(piece, 4, written));
  // Closing a lost line succeeds, as the port's close does it.
  EXPECT_TRUE(dev->SetMask(0));
  EXPECT_TRUE(dev->EscapeFunction(CLRDTR));
  EXPECT_TRUE(dev->Purge(PURGE_RXCLEAR | PURGE_TXCLEAR));
  EXPECT_TRUE(dev->Close());
}

TEST(DeviceServerRefusal, EachReasonIsToldInWords) {
  test::Pty box;
  test::Ser2net server({box.slavePath()}, {.telnetOnly = true});
  ASSERT_TRUE(server.ok()) << server.error();
  test::Pty otherBox;
  test::Ser2net held({otherBox.slavePath()});
  ASSERT_TRUE(held.ok()) << held.error();
  // Another client has the port already.
  int error = 0;
  const int other = ConnectTcp("127.0.0.1", held.RawPort(0), 2s, error);
  ASSERT_GE(other, 0);
  std::this_thread::sleep_for(200ms);
  const std::string telnetOnly = server.Rfc2217(0);
  test::Pty thirdBox;  // ser2net takes one client a device, whichever of its ports it came to
  test::Ser2net raw({thirdBox.slavePath()});
  ASSERT_TRUE(raw.ok()) << raw.error();
  const std::string rawAsTelnet = "rfc2217://127.0.0.1:" + std::to_string(raw.RawPort(0));
  const std::string refused = "tcp://127.0.0.1:" + std::to_string(test::FreePort());
  // A listener whose one place in its queue is taken leaves further connections unanswered.
  test::Listener full(0);
  const int first = ConnectTcp("127.0.0.1", full.port(), 2s, error);
  ASSERT_GE(first, 0);
  const std::string silent = "rfc2217://127.0.0.1:" + std::to_string(full.port());
  const struct {
    std::string port;
    std::vector<int> errors;
    const char* words;
  } cases[] = {
      {refused, {ECONNREFUSED}, "refused the connection (Connection refused). Check the port"},
      {silent, {ETIMEDOUT}, "no answer from 127.0.0.1:"},
      {"rfc2217://box-rack.invalid:2000",
       {kNetNameUnknown, kNetNameLookupFailed},
       "the host name box-rack.invalid"},
      {telnetOnly, {kNetOptionRefused}, "refused COM-port control (RFC 2217)"},
      {rawAsTelnet, {kNetNoOptionAnswer}, "it does not speak Telnet"},
      {held.Raw(0), {kNetClosedAtOnce}, "saying \"Port already in use\". Another client"},
      {"rfc2217://127.0.0.1:" + std::to_string(held.RawPort(0)),
       {kNetClosedAtOnce},
       "saying \"Port already in use\". Another client"},
      {"tcp://127.0.0.1:0", {kNetBadAddress}, "the port number must be 1 to 65535"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    const int64_t start = SteadyNowMs();
    auto dev = SystemSerialDevices().Open(c.port);
    EXPECT_LT(SteadyNowMs() - start, kConnectBound.count() + 2000);
    EXPECT_FALSE(dev->IsValid());
    EXPECT_THAT(c.errors, ::testing::Contains(dev->LastError()));
    const std::string text = ExplainOpenFailure(c.port, c.port, dev->LastError());
    EXPECT_THAT(text, HasSubstr("cannot open " + c.port + ": "));
    EXPECT_THAT(text, HasSubstr(c.words));
  }
  close(other);
  close(first);
}

TEST(DeviceServerKick, AServerThatHandsThePortToAnotherClientLosesTheLine) {
  test::Pty box;
  test::Ser2net server({box.slavePath()}, {.kickOldUser = true});
  ASSERT_TRUE(server.ok()) << server.error();
  for (const std::string& port : {server.Raw(0), server.Rfc2217(0)}) {
    SCOPED_TRACE(port);
    auto dev = OpenLikeThePort(port);
    ASSERT_TRUE(dev->IsValid());
    int error = 0;
    const int other =
        ConnectTcp("127.0.0.1", std::stoi(port.substr(port.rfind(':') + 1)), 2s, error);
    ASSERT_GE(other, 0);
    auto [ms, lost] = TimeToLoss(*dev, 10s);
    EXPECT_GE(ms, 0);
    EXPECT_EQ(lost, ECONNRESET);
    dev->Close();
    close(other);
    std::this_thread::sleep_for(200ms);
  }
}

TEST(NetworkDevice, AWriteThatCannotLeaveEndsWithinItsTimeout) {
  // A server that takes the connection and never reads: the socket's buffers fill up.
  test::Listener silent;
  ASSERT_TRUE(silent.ok());
  auto dev = SystemSerialDevices().Open("tcp://127.0.0.1:" + std::to_string(silent.port()));
  ASSERT_TRUE(dev->IsValid()) << dev->LastError();
  ASSERT_TRUE(dev->SetTimeouts(COMMTIMEOUTS{3, 3, 2, 0, 500}));
  // Drain waits for twice the line time of what is queued: a fast line keeps the test short.
  DCB fast = BoxLineSettings();
  fast.BaudRate = 4000000;
  ASSERT_TRUE(dev->SetState(fast));
  const Bytes piece(64 * 1024, 0x5A);
  int64_t failedAfter = -1;
  for (int i = 0; i < 10000 && failedAfter < 0; ++i) {
    const int64_t start = SteadyNowMs();
    uint32_t written = 0;
    if (!dev->Write(piece.data(), static_cast<uint32_t>(piece.size()), written)) {
      failedAfter = SteadyNowMs() - start;
      EXPECT_EQ(dev->LastError(), ETIMEDOUT);
      EXPECT_LT(written, piece.size());
    }
  }
  EXPECT_GE(failedAfter, 400);
  EXPECT_LT(failedAfter, 3000);
  uint32_t left = 0;
  EXPECT_FALSE(dev->Drain(100, left));
  EXPECT_GT(left, 0u) << "bytes are still queued";
}

}  // namespace
}  // namespace wick::platform
