#include "platform/port_names.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/pseudo_terminal.h"
#include "tests/support/engine_fixture.h"

namespace wick::platform {
namespace {

TEST(PortNames, ComNamesAreSerialPortsBareNamesAreInDevAndPathsStayAsTheyAre) {
  const struct {
    const char* name;
    const char* device;
  } cases[] = {
      {"COM1", "/dev/ttyS0"},
      {"com2", "/dev/ttyS1"},
      {"Com10", "/dev/ttyS9"},  // the whole name counts: COM10 is not COM1
      {"COM01", "/dev/ttyS0"},
      {"COM0", "/dev/COM0"},  // not a COM port, so a bare name
      {"COM", "/dev/COM"},
      {"COM1x", "/dev/COM1x"},
      {"COM 1", "/dev/COM 1"},
      {"ttyUSB0", "/dev/ttyUSB0"},
      {"ttyS0", "/dev/ttyS0"},
      {"rfcomm0", "/dev/rfcomm0"},
      {"/dev/ttyUSB0", "/dev/ttyUSB0"},
      {"serial/by-id/usb-FTDI", "serial/by-id/usb-FTDI"},  // a relative path, used as typed
      {"./box", "./box"},
      {"/dev/serial/by-id/usb-FTDI_FT232R-if00-port0",
       "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DevicePathForPort(c.name), c.device) << '"' << c.name << '"';
  }
}

// Names that cannot be a port are refused in words before anything is opened; every other name is
// left to the open.
TEST(PortNames, NoNameAnOptionAndTheMultiplexerAreRefusedInWords) {
  test::TempDir dir;
  const std::string link = dir.path() + "/box";
  ASSERT_EQ(symlink("/dev/ptmx", link.c_str()), 0);
  const PseudoTerminal pty = OpenPseudoTerminal();
  ASSERT_GE(pty.master, 0) << pty.error;
  const std::string multiplexer =
      "is the pseudo-terminal multiplexer, not a port: name the pseudo-terminal's own device, "
      "/dev/pts/N";
  const struct {
    std::string name;
    std::string refusal;  // empty: taken
  } cases[] = {
      {"", "no port named: name the box's serial port, such as /dev/ttyUSB0 or COM1"},
      {"-p",
       "-p looks like an option, not a port: name the port, such as /dev/ttyUSB0 (a device "
       "of that name is /dev/-p)"},
      {"--kind", "--kind looks like an option"},
      {"/dev/ptmx", "/dev/ptmx " + multiplexer},
      {"ptmx", "/dev/ptmx " + multiplexer},
      {"/dev/pts/ptmx", "/dev/pts/ptmx " + multiplexer},
      {link, link + " " + multiplexer},  // a link to it, by its device number
      {pty.slavePath, ""},
      {"COM1", ""},
      {"ttyUSB7", ""},  // missing: the open says so
      {"./-p", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE('"' + c.name + '"');
    if (c.refusal.empty()) {
      EXPECT_EQ(CheckPortName(c.name), "");
    } else {
      EXPECT_THAT(CheckPortName(c.name), ::testing::StartsWith(c.refusal));
    }
  }
  close(pty.keptSlave);
  close(pty.master);
}

}  // namespace
}  // namespace wick::platform
