// wickflash-cli upgrading boxes behind a real ser2net: each box a simulated box on a
// pseudo-terminal, ser2net on the loopback in front of it, in raw TCP and in Telnet RFC 2217 mode.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/net_connect.h"
#include "platform/steady_time.h"
#include "protocol/run_record.h"
#include "sim/sim_box.h"
#include "tests/cli/cli_process.h"
#include "tests/support/background_box.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/images.h"
#include "tests/support/listener.h"
#include "tests/support/process.h"
#include "tests/support/ser2net.h"

namespace wick {
namespace {

using namespace std::chrono_literals;
using test::Bytes;
using ::testing::HasSubstr;

constexpr size_t kBlock = test::kImageBlock;

// The two ways a device server passes a box's line, by the address that names its port.
struct Mode {
  const char* name;
  bool telnet;
  std::string Of(const test::Ser2net& server, size_t i = 0) const {
    return telnet ? server.Rfc2217(i) : server.Raw(i);
  }
};
constexpr Mode kModes[] = {{"raw", false}, {"rfc2217", true}};

// A box behind ser2net.
struct BoxBehindServer {
  explicit BoxBehindServer(sim::BoxOptions options = {}, test::Ser2net::Options server = {})
      : box(options), ser2net({box.port()}, server) {}
  test::BackgroundBox box;
  test::Ser2net ser2net;
};

class DeviceServerFlash : public ::testing::Test {
 protected:
  std::string Image(const std::string& name, const Bytes& bytes) { return dir.Write(name, bytes); }
  test::TempDir dir;
};

TEST_F(DeviceServerFlash, EachKindUpgradesTheBoxByteForByteInEachMode) {
  const Bytes boot = test::DataBlocks(2 * kBlock, {0}, 1);
  const Bytes firmware = test::DataBlocks(0x1A0000, {16}, 2);
  const Bytes module = test::DataBlocks(0x40000, {0, 1}, 3);
  const Bytes channel = test::DataBlocks(kBlock + 100, {0, 1}, 4);
  const struct {
    const char* kind;
    std::string file;
    Bytes expected;
  } cases[] = {
      {"bootloader", Image("b.tav", test::TavImage(boot)), test::ExpectedTav(boot, 0)},
      {"firmware", Image("f.tav", test::TavImage(firmware)), test::ExpectedTav(firmware, 0x20000)},
      {"module", Image("m.exx", module), module},
      {"channel", Image("c.tvu", channel), channel},
  };
  const std::string report = dir.path() + "/runs.jsonl";
  for (const Mode& mode : kModes) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(mode.name) + " " + c.kind);
      BoxBehindServer rig;
      ASSERT_TRUE(rig.ser2net.ok()) << rig.ser2net.error();
      const std::string port = mode.Of(rig.ser2net);
      auto run = Cli(
          {"flash", "-p", port, "-k", c.kind, "--progress", "lines", "--report", report, c.file},
          {.limit = 120s});
      sim::BoxResult result = rig.box.Result();
      EXPECT_EQ(run.exitCode, 0) << run.err << rig.ser2net.Log();
      EXPECT_TRUE(result.ok) << result.failure;
      EXPECT_EQ(result.image, c.expected);
      char done[32];
      std::snprintf(done, sizeof done, "crc=0x%08x", result.expectedCrc);
      EXPECT_THAT(run.out, HasSubstr("done port=" + port + " " + done));
      // The record names the port by its address, which is its stable name too.
      const std::vector<RunRecord> runs = ReadRunRecords(report);
      ASSERT_FALSE(runs.empty());
      EXPECT_EQ(runs.back().port, port);
      EXPECT_EQ(runs.back().stablePort, port);
      EXPECT_EQ(runs.back().outcome, "done");
    }
  }
}

// Stopped while a block's pieces are under way: the run ends as a lost line within seconds, in
// words (the write that failed, or the line lost), and the box has not got the whole image.
TEST_F(DeviceServerFlash, TheServerKilledMidBlockEndsTheRunAsALostLine) {
  const std::string file = Image("m.exx", test::DataBlocks(0x40000, {0, 1, 2, 3, 4, 5}, 7));
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    BoxBehindServer rig;
    ASSERT_TRUE(rig.ser2net.ok()) << rig.ser2net.error();
    int64_t killedAt = 0;
    auto run =
        Cli({"flash", "-p", mode.Of(rig.ser2net), "-k", "module", "--progress", "lines", file},
            {.limit = 60s, .onLine = [&](pid_t, const std::string& line) {
               if (killedAt == 0 && line.rfind("block ", 0) == 0) {
                 // Halfway into the next block's pieces.
                 std::this_thread::sleep_for(500ms);
                 rig.ser2net.Kill();
                 killedAt = platform::SteadyNowMs();
               }
             }});
    const int64_t took = platform::SteadyNowMs() - killedAt;
    ASSERT_NE(killedAt, 0) << run.err;
    EXPECT_EQ(run.exitCode, 4) << run.err;
    // The next piece's write or the receive thread finds it first.
    EXPECT_THAT(run.err, ::testing::AnyOf(HasSubstr("could not be written to the port (Connection "
                                                    "reset by peer)"),
                                          HasSubstr("the line to the box was lost (Connection "
                                                    "reset by peer)")));
    EXPECT_LT(took, 5000) << "the run ended this long after the server was killed";
    EXPECT_FALSE(rig.box.Result().ok);
  }
}

// The server hands the port to a new client (ser2net's kickolduser): the run ends as a lost line.
TEST_F(DeviceServerFlash, AServerThatHandsThePortToAnotherClientEndsTheRun) {
  const std::string file = Image("m.exx", test::DataBlocks(0x40000, {0, 1, 2, 3}, 8));
  BoxBehindServer rig({}, {.kickOldUser = true});
  ASSERT_TRUE(rig.ser2net.ok()) << rig.ser2net.error();
  int other = -1;
  auto run =
      Cli({"flash", "-p", rig.ser2net.Rfc2217(0), "-k", "module", "--progress", "lines", file},
          {.limit = 60s, .onLine = [&](pid_t, const std::string& line) {
             if (other < 0 && line.rfind("block ", 0) == 0) {
               int error = 0;
               const std::string port = rig.ser2net.Rfc2217(0);
               other = platform::ConnectTcp(
                   "127.0.0.1", static_cast<uint16_t>(std::stoi(port.substr(port.rfind(':') + 1))),
                   2s, error);
             }
           }});
  ASSERT_GE(other, 0);
  EXPECT_EQ(run.exitCode, 4) << run.err;
  EXPECT_THAT(run.err, HasSubstr("the line to the box was lost"));
  close(other);
}

TEST_F(DeviceServerFlash, APortThatCannotBeReachedIsRefusedInWords) {
  const std::string file = Image("c.tvu", test::DataBlocks(kBlock, {0}, 9));
  BoxBehindServer rig;
  ASSERT_TRUE(rig.ser2net.ok()) << rig.ser2net.error();
  // Another client has the raw port.
  int error = 0;
  const int holder = platform::ConnectTcp("127.0.0.1", rig.ser2net.RawPort(0), 2s, error);
  ASSERT_GE(holder, 0);
  std::this_thread::sleep_for(200ms);
  const std::string refused = "tcp://127.0.0.1:" + std::to_string(test::FreePort());
  const struct {
    std::string port;
    int exitCode;
    std::string words;
  } cases[] = {
      {refused, 2,
       "cannot open " + refused + ": the server at 127.0.0.1:" + refused.substr(16) +
           " refused the connection (Connection refused). Check the port number"},
      {"rfc2217://box-rack.invalid:2001", 2,
       "cannot open rfc2217://box-rack.invalid:2001: the host name box-rack.invalid"},
      {rig.ser2net.Raw(0), 2,
       "closed the connection as soon as it was made, saying \"Port already in use\""},
      {"tcp://box-rack:0", 2, "tcp://box-rack:0: the port number must be 1 to 65535"},
      {"socket2://box-rack:2001", 2, "\"socket2://\" is not a kind of port"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    auto run = Cli({"flash", "-p", c.port, "-k", "channel", file}, {.limit = 30s});
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_THAT(run.err, HasSubstr(c.words));
  }
  close(holder);
}

TEST_F(DeviceServerFlash, SixteenBoxesAtOnceOverOneServer) {
  const Bytes channel = test::DataBlocks(2 * kBlock, {0, 1}, 10);
  const std::string file = Image("c.tvu", channel);
  std::vector<std::unique_ptr<test::BackgroundBox>> boxes;
  std::vector<std::string> devices;
  for (int i = 0; i < 16; ++i) {
    boxes.push_back(std::make_unique<test::BackgroundBox>());
    ASSERT_TRUE(boxes.back()->ok()) << boxes.back()->error();
    devices.push_back(boxes.back()->port());
  }
  test::Ser2net server(devices);
  ASSERT_TRUE(server.ok()) << server.error();
  std::vector<std::string> args = {"flash", "-k", "channel", "--progress", "lines"};
  for (size_t i = 0; i < devices.size(); ++i) {
    args.insert(args.end(), {"-p", kModes[i % 2].Of(server, i)});
  }
  args.push_back(file);
  auto run = Cli(args, {.limit = 180s});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  for (size_t i = 0; i < boxes.size(); ++i) {
    SCOPED_TRACE(kModes[i % 2].Of(server, i));
    sim::BoxResult result = boxes[i]->Result(60s);
    EXPECT_TRUE(result.ok) << result.failure;
    EXPECT_EQ(result.image, channel);
    EXPECT_THAT(run.out, HasSubstr("done port=" + kModes[i % 2].Of(server, i) + " "));
  }
  // The same server port twice is one box twice: refused before anything starts.
  auto twice = Cli({"flash", "-k", "channel", "-p", server.Raw(0), "-p",
                    "rfc2217://127.0.0.1:" + std::to_string(server.RawPort(0)), file});
  EXPECT_EQ(twice.exitCode, 1);
  EXPECT_THAT(twice.err, HasSubstr("name the same port"));
}

// --wait-port on a device server's port: the run starts once its server takes connections.
TEST_F(DeviceServerFlash, WaitPortWaitsForTheServer) {
  const Bytes channel = test::DataBlocks(kBlock, {0}, 11);
  const std::string file = Image("c.tvu", channel);
  BoxBehindServer rig({}, {.startLater = true});
  std::thread later([&] {
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(rig.ser2net.Start()) << rig.ser2net.error();
  });
  auto run =
      Cli({"flash", "-p", rig.ser2net.Rfc2217(0), "-k", "channel", "--wait-port", "30", file},
          {.limit = 60s});
  later.join();
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(rig.box.Result().image, channel);

  // A server that never comes: said in words once the wait is over.
  const std::string never = "tcp://127.0.0.1:" + std::to_string(test::FreePort());
  auto missing = Cli({"flash", "-p", never, "-k", "channel", "--wait-port", "1", file});
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_THAT(missing.err, HasSubstr("did not take a connection within 1 s"));
}

}  // namespace
}  // namespace wick
