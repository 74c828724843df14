#include "platform/port_list.h"

#include <gtest/gtest.h>

#include "tests/support/engine_fixture.h"
#include "tests/support/fake_ports.h"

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

TEST(PortList, EachDeviceWithItsAdapterAndItsStableNames) {
  test::TempDir dir;
  test::FakePorts machine(dir.path());
  machine.AddUsb("ttyUSB0", {});
  test::FakeUsbDevice dual{.bus = "1-4",
                           .maker = "FTDI",
                           .product = "FTDI Dual RS232-HS",  // names its maker already
                           .serial = "FT5X9ABC",
                           .productId = "6010",
                           .interfaces = 2};
  machine.AddUsb("ttyUSB1", dual, 1);
  machine.AddUsb("ttyACM0", {.bus = "1-5", .maker = "", .product = "", .serial = ""});
  machine.AddUart("ttyS0", "00:05");       // a real 16550
  machine.AddUart("ttyS1", "serial8250");  // nothing behind it: not listed
  const std::string byId =
      machine.Link("by-id", "usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0", "ttyUSB0");
  const std::string byPath =
      machine.Link("by-path", "pci-0000:00:14.0-usb-0:3:1.0-port0", "ttyUSB0");
  // udev's temporary name for the link it is about to rename into place.
  machine.Link("by-id", ".#usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0b1dff06566fa14f3",
               "ttyUSB1");

  const PortPlaces places{machine.dev(), machine.sysTty()};
  std::vector<std::string> lines;
  for (const SerialPortInfo& p : ListSerialPorts(places)) {
    lines.push_back(PortLine(p));
  }
  const std::string dev = machine.dev();
  EXPECT_EQ(lines, (std::vector<std::string>{
                       dev + "/ttyACM0  USB adapter 0403:6001",
                       dev + "/ttyS0",
                       dev + "/ttyUSB0  FTDI FT232R USB UART, serial A10K1234  (by-id "
                             "usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0, by-path "
                             "pci-0000:00:14.0-usb-0:3:1.0-port0)",
                       dev + "/ttyUSB1  FTDI Dual RS232-HS, serial FT5X9ABC, interface 1",
                   }));

  // One device, named by its link or by its node, whether sysfs knows it or not.
  SerialPortInfo one = DescribeSerialPort(byId, places);
  EXPECT_EQ(one.path, dev + "/ttyUSB0");
  EXPECT_EQ(one.byId, byId);
  EXPECT_EQ(one.byPath, byPath);
  EXPECT_EQ(one.usb.serial, "A10K1234");
  EXPECT_EQ(one.usb.interface, 0);
  EXPECT_EQ(PortLine(DescribeSerialPort(machine.Node("ttyUSB9"), places)), dev + "/ttyUSB9");

  // The window's list carries the adapter beside the device.
  std::vector<PortChoice> choices = PortChoices(ListSerialPorts(places));
  EXPECT_EQ(choices.back().adapter, "FTDI Dual RS232-HS, serial FT5X9ABC, interface 1");
}

}  // namespace
}  // namespace wick::platform
