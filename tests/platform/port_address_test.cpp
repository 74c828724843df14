/*
 * Tests how port names are read as a serial device or a network server, when two names mean one
 * port, and whether a port is present. ParsePortAddress separates devices from tcp, socket and
 * rfc2217 addresses and explains malformed ones; SamePort and PortPresent build on the same
 * reading. PortPresent connects to a server unless MarkNetworkPortOpen has marked that port, by
 * its PortKey, as open in this process. ConnectTcp must fail within its bound with a distinct
 * error for each reason. PresenceWatch answers from what it knows at once and probes servers on
 * its own thread, reporting each answer through a callback.
 */
#include "platform/port_address.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/net_connect.h"
#include "platform/port_presence.h"
#include "platform/steady_time.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/listener.h"
#include "tests/support/pty.h"

namespace wick::platform {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

TEST(PortAddress, NetworkAddressesAndDevicesAreToldApartAndParsed) {
  const struct {
    const char* text;
    PortKind kind;
    const char* host;  // the device for kDevice
    uint16_t port;
    const char* hostPort;
  } cases[] = {
      {"tcp://192.0.2.10:2000", PortKind::kTcp, "192.0.2.10", 2000, "192.0.2.10:2000"},
      {"TCP://rack-3.lab:4001/", PortKind::kTcp, "rack-3.lab", 4001, "rack-3.lab:4001"},
      {"socket://rack_3:1", PortKind::kTcp, "rack_3", 1, "rack_3:1"},
      {"rfc2217://localhost:65535", PortKind::kRfc2217, "localhost", 65535, "localhost:65535"},
      {"RFC2217://[fd00::7]:2001", PortKind::kRfc2217, "fd00::7", 2001, "[fd00::7]:2001"},
      {"rfc2217://[fe80::1%eth0]:2001", PortKind::kRfc2217, "fe80::1%eth0", 2001,
       "[fe80::1%eth0]:2001"},
      {"COM3", PortKind::kDevice, "/dev/ttyS2", 0, "/dev/ttyS2"},
      {"ttyUSB0", PortKind::kDevice, "/dev/ttyUSB0", 0, "/dev/ttyUSB0"},
      {"/dev/serial/by-id/usb-FTDI-if00-port0", PortKind::kDevice,
       "/dev/serial/by-id/usb-FTDI-if00-port0", 0, "/dev/serial/by-id/usb-FTDI-if00-port0"},
      {"./tcp:2000", PortKind::kDevice, "./tcp:2000", 0, "./tcp:2000"},  // no scheme: a path
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Set beforehand so that the next checks show a success clears it.
    std::string error = "stale";
    std::optional<PortAddress> a = ParsePortAddress(c.text, error);
    ASSERT_TRUE(a) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(a->given, c.text);
    EXPECT_EQ(a->kind, c.kind);
    // A network address keeps its host and a device its path; the port is 0 for devices.
    EXPECT_EQ(a->IsNetwork() ? a->host : a->device, c.host);
    EXPECT_EQ(a->port, c.port);
    EXPECT_EQ(a->HostPort(), c.hostPort);
  }
}

// Each text has a scheme, so LooksLikeNetworkAddress holds and the address is refused rather than
// taken as a path. The error quotes the text, gives the reason and shows the accepted form. A
// number too large to fit, such as 99999999999999999999, is reported as out of range rather than
// as not a number.
TEST(PortAddress, AMalformedNetworkAddressIsRefusedInWords) {
  const struct {
    const char* text;
    const char* why;
  } cases[] = {
      {"tcp://rack-3", "no port number"},
      {"tcp://rack-3:", "no port number"},
      {"rfc2217://:2000", "no host"},
      {"tcp://", "no host"},
      {"tcp://rack-3:0", "must be 1 to 65535"},
      {"tcp://rack-3:65536", "must be 1 to 65535"},
      {"tcp://rack-3:99999999999999999999", "must be 1 to 65535"},
      {"tcp://rack-3:20x0", "\"20x0\" is not a port number"},
      {"rfc2217://rack-3:2000?baud=9600", "nothing may follow the number"},
      {"tcp://rack-3:2000/box", "nothing may follow the number"},
      {"tcp://fd00::7:2000", "an IPv6 address goes in brackets"},
      {"tcp://[fd00::7:2000", "no closing ']'"},
      {"tcp://[fd00::7]", "no port number"},
      {"tcp://[fd00::7]2000", "where the port number belongs"},
      {"tcp://[rack]:2000", "\"rack\" is not an IPv6 address"},
      {"tcp://user@rack-3:2000", "\"user@rack-3\" is not a host name"},
      {"telnet://rack-3:2000", "\"telnet://\" is not a kind of port"},
      {"ssh://rack-3:22", "\"ssh://\" is not a kind of port"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_TRUE(LooksLikeNetworkAddress(c.text));
    std::string error;
    EXPECT_FALSE(ParsePortAddress(c.text, error));
    EXPECT_THAT(error, HasSubstr(c.why));
    EXPECT_THAT(error, HasSubstr(std::string(c.text) + ": "));
    EXPECT_THAT(error, HasSubstr("rfc2217://HOST:PORT"));
  }
}

// A bare name is a device of /dev, COM names map to ttyS in any case, and COM1 is not COM10.
// Network names are one port when host and port agree, whatever the scheme or the host's case;
// host names are never looked up, and malformed addresses compare by their text.
TEST(PortAddress, EveryNameOfOnePortIsOnePort) {
  test::TempDir dir;
  test::Pty pty;
  const std::string link = dir.path() + "/usb-FTDI_FT232R_A1-if00-port0";
  ASSERT_EQ(symlink(pty.slavePath().c_str(), link.c_str()), 0);
  const struct {
    std::string a;
    std::string b;
    bool same;
  } cases[] = {
      {link, pty.slavePath(), true},
      {"ptmx", "/dev/ptmx", true},  // a bare name is a device of /dev
      {"ptmx", "/dev/./ptmx", true},
      {"COM1", "/dev/ttyS0", true},
      {"com1", "ttyS0", true},
      {"COM1", "COM10", false},
      {link, dir.path() + "/ttyUSB7", false},
      {dir.path() + "/ttyUSB7", dir.path() + "/./ttyUSB7", true},  // not there: by its path
      {"tcp://Rack-3:2000", "rfc2217://rack-3:2000/", true},       // one server port
      {"socket://rack-3:2000", "tcp://rack-3:2000", true},
      {"tcp://rack-3:2000", "tcp://rack-3:2001", false},
      {"tcp://rack-3:2000", "tcp://rack-4:2000", false},
      {"tcp://[FD00::7]:2000", "rfc2217://[fd00::7]:2000", true},
      {"tcp://localhost:2000", "tcp://127.0.0.1:2000", false},  // names are not looked up
      {"tcp://rack-3", "tcp://rack-3", true},                   // malformed: by its text
      {"tcp://rack-3", "tcp://rack-4", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SamePort(c.a, c.b), c.same) << c.a << " and " << c.b;
  }
}

// A device is present when its path exists, and a link to nothing is not; a malformed address is
// never present; a server is present while it accepts a connection.
TEST(PortAddress, ADeviceIsPresentWhenItExistsAServerWhenItAnswers) {
  test::TempDir dir;
  test::Pty pty;
  const std::string link = dir.path() + "/bench-1";
  ASSERT_EQ(symlink((dir.path() + "/gone").c_str(), link.c_str()), 0);
  EXPECT_TRUE(PortPresent(pty.slavePath()));
  EXPECT_FALSE(PortPresent(dir.path() + "/ttyUSB7"));
  EXPECT_FALSE(PortPresent(link)) << "a link whose device is gone";
  EXPECT_FALSE(PortPresent("tcp://127.0.0.1"));

  test::Listener server;
  ASSERT_TRUE(server.ok());
  const std::string raw = "tcp://127.0.0.1:" + std::to_string(server.port());
  const std::string telnet = "rfc2217://127.0.0.1:" + std::to_string(server.port());
  EXPECT_TRUE(PortPresent(raw));
  EXPECT_TRUE(PortPresent(telnet));
  server.Close();
  EXPECT_FALSE(PortPresent(raw)) << "refused";
  // A port this process has open is not connected to: the server would turn the probe away.
  MarkNetworkPortOpen(PortKey(raw), true);
  EXPECT_TRUE(PortPresent(telnet));
  MarkNetworkPortOpen(PortKey(raw), false);
  EXPECT_FALSE(PortPresent(telnet));
}

// A closed port is refused, a .invalid name never resolves and gives one of two lookup errors, and
// a full queue leaves the connection unanswered until the 500 ms bound gives ETIMEDOUT.
TEST(PortAddress, AConnectionFailsForEachReasonWithinItsBound) {
  test::Listener refusing;
  const uint16_t closed = refusing.port();
  refusing.Close();
  // A listener whose one place in its queue is taken drops further connections unanswered.
  test::Listener full(0);
  int error = 0;
  // The first connection fills the listener's one place in its queue.
  int first = ConnectTcp("127.0.0.1", full.port(), 2s, error);
  ASSERT_GE(first, 0) << error;

  const struct {
    const char* host;
    uint16_t port;
    std::vector<int> errors;
  } cases[] = {
      {"127.0.0.1", closed, {ECONNREFUSED}},
      {"box-rack.invalid", 2000, {kNetNameUnknown, kNetNameLookupFailed}},
      {"127.0.0.1", full.port(), {ETIMEDOUT}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    const int64_t start = SteadyNowMs();
    const int fd = ConnectTcp(c.host, c.port, 500ms, error);
    EXPECT_EQ(fd, -1);
    EXPECT_THAT(c.errors, ::testing::Contains(error));
    // 3 s leaves room for name lookup on top of the 500 ms bound.
    EXPECT_LT(SteadyNowMs() - start, 3000);
  }
  close(first);
}

// Devices are answered at once by their path. A server not asked about yet counts as present, and
// the watch probes it on its own thread and reports the answer through the callback, which may run
// on that thread and so locks.
TEST(PresenceWatch, AnswersAtOnceAndProbesTheServerOnItsOwnThread) {
  test::Listener server;
  ASSERT_TRUE(server.ok());
  const std::string up = "tcp://127.0.0.1:" + std::to_string(server.port());
  const std::string down = "rfc2217://127.0.0.1:" + std::to_string(test::FreePort());
  std::mutex mu;
  std::condition_variable cv;
  std::map<std::string, bool> answers;
  PresenceWatch watch(
      [&](const std::string& port, bool present) {
        std::lock_guard lock(mu);
        answers[port] = present;
        cv.notify_all();
      },
      50ms, 500ms);
  test::Pty pty;
  EXPECT_TRUE(watch.Present(pty.slavePath()));
  EXPECT_FALSE(watch.Present("/dev/no-such-port"));
  EXPECT_TRUE(watch.Present(up)) << "not asked yet: present";
  EXPECT_TRUE(watch.Present(down)) << "not asked yet: present";
  {
    std::unique_lock lock(mu);
    // One answer for each of the two servers asked about.
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return answers.size() == 2; }));
    EXPECT_TRUE(answers[up]);
    EXPECT_FALSE(answers[down]);
  }
  EXPECT_FALSE(watch.Present(down));
  // Its server goes: told once the answer is older than the interval and it is asked again.
  server.Close();
  bool gone = false;
  // The answer goes stale only after the interval, and a probe starts only when the port is asked
  // about again, so the loop keeps asking for up to 500 times 20 ms, 10 s.
  for (int i = 0; i < 500 && !gone; ++i) {
    watch.Present(up);
    std::this_thread::sleep_for(20ms);
    std::lock_guard lock(mu);
    gone = !answers[up];
  }
  EXPECT_TRUE(gone);
  EXPECT_FALSE(watch.Present(up));
}

}  // namespace
}  // namespace wick::platform
