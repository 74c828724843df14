// The name of a port that stays the same when adapters are plugged in another order: the
// /dev/serial/by-id/ link that leads to its device, for records and the station's tiles.
#pragma once

#include <string>

namespace wick::platform {

// The by-id link whose target is the port's device (COMn and bare names resolved first); the port
// as given when no link leads there or the device does not exist. A port given by its by-id name
// is its own stable name, and so is a device server's port (tcp://, rfc2217://). byIdFolder is for
// tests.
std::string StablePortName(const std::string& port,
                           const std::string& byIdFolder = "/dev/serial/by-id");

// What a tile shows: the last part of the stable name (usb-FTDI_..._A10K-if00-port0, ttyUSB0).
std::string ShortPortName(const std::string& stableName);

}  // namespace wick::platform
