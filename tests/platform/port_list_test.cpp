#include "platform/port_list.h"

#include <gtest/gtest.h>

namespace wick::platform {
namespace {

TEST(PortChoices, ComOneToNineThenEachDeviceThatNoComNameStandsFor) {
  const std::vector<SerialPortInfo> present = {
      {"/dev/ttyACM0", ""},
      {"/dev/ttyS0", ""},  // COM1
      {"/dev/ttyS8", ""},  // COM9
      {"/dev/ttyS9", ""},  // COM10 is not in the fixed list, so it shows as itself
      {"/dev/ttyUSB0", "/dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0"},
  };
  std::vector<std::string> names;
  for (const PortChoice& c : PortChoices(present)) {
    names.push_back(c.name);
    EXPECT_EQ(c.byId, c.name == "/dev/ttyUSB0" ? present[4].byId : "") << c.name;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
                                             "COM8", "COM9", "/dev/ttyACM0", "/dev/ttyS9",
                                             "/dev/ttyUSB0"}));
  EXPECT_EQ(PortChoices({}).size(), 9u);
}

}  // namespace
}  // namespace wick::platform
