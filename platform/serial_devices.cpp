// The provider of real devices: the port's address chooses termios or a device server's port.
#include <optional>

#include "platform/net_connect.h"
#include "platform/network_device.h"
#include "platform/port_address.h"
#include "platform/serial_device.h"
#include "platform/termios_device.h"

namespace wick::platform {

namespace {

class SystemProvider final : public SerialDeviceProvider {
 public:
  std::unique_ptr<SerialDevice> Open(const std::string& name) override {
    std::string error;
    const std::optional<PortAddress> address = ParsePortAddress(name, error);
    if (!address) {
      return UnopenedDevice(kNetBadAddress);  // ExplainOpenFailure says what is wrong with it
    }
    return address->IsNetwork() ? OpenNetworkDevice(*address) : OpenTermiosDevice(address->device);
  }
};

}  // namespace

SerialDeviceProvider& SystemSerialDevices() {
  static SystemProvider provider;
  return provider;
}

}  // namespace wick::platform
