/*
 * Tests StablePortName, which turns a device path into the by-id link that resolves to the same
 * device and returns every other name unchanged: a name that is already the link, a device no link
 * leads to, a path that does not exist, a network address, or any port when the by-id folder is
 * missing. ShortPortName keeps only the last path component.
 */
#include "platform/stable_port.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/engine_fixture.h"

namespace wick::platform {
namespace {

TEST(StablePortName, TheByIdLinkThatLeadsToTheDeviceElseThePort) {
  test::TempDir dir;
  const std::string device = dir.Write("ttyUSB3", {});
  const std::string other = dir.Write("ttyUSB4", {});
  const std::string byId = dir.path() + "/by-id";
  std::filesystem::create_directory(byId);
  const std::string link = byId + "/usb-FTDI_FT232R_A10K-if00-port0";
  // The target is relative to the link's own folder, so by-id/../ttyUSB3 resolves to the device.
  ASSERT_EQ(symlink("../ttyUSB3", link.c_str()), 0);
  const struct {
    std::string port;
    std::string stable;
  } cases[] = {
      {device, link},
      {link, link},                                        // named by its stable name already
      {other, other},                                      // no link leads there
      {dir.path() + "/gone", dir.path() + "/gone"},        // no device at all
      {"rfc2217://Rack-3:2001", "rfc2217://Rack-3:2001"},  // an address stays as given
      {"tcp://rack-3:2001/", "tcp://rack-3:2001/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StablePortName(c.port, byId), c.stable) << c.port;
  }
  EXPECT_EQ(StablePortName(device, dir.path() + "/no-by-id"), device);
  EXPECT_EQ(ShortPortName(link), "usb-FTDI_FT232R_A10K-if00-port0");
  EXPECT_EQ(ShortPortName("COM1"), "COM1");
}

}  // namespace
}  // namespace wick::platform
