// The serial device on POSIX: a tty opened non-blocking and exclusively, driven through termios.
#pragma once

#include <memory>
#include <string>

#include "platform/serial_device.h"

namespace wick::platform {

// Opens a device path (not a port name: see DevicePathForPort). Exclusive use is TIOCEXCL plus a
// non-blocking flock, since root ignores TIOCEXCL.
std::unique_ptr<SerialDevice> OpenTermiosDevice(const std::string& path);

// The same open for a program that drives the descriptor itself (the simulated box on a real
// serial line): exclusive as above, non-blocking, raw with the record's rate, size, parity and stop
// bits. The descriptor, or -1 with `error` set to the errno of the step that failed (EINVAL for
// settings the line cannot take).
int OpenTermiosLine(const std::string& path, const DCB& settings, int& error);

}  // namespace wick::platform
