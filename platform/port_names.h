#pragma once

#include <string>
#include <string_view>

namespace wick::platform {

// The device that a port name stands for. "COMn" (any case, n >= 1) is the n-th serial port,
// /dev/ttyS<n-1>; a bare name without '/' is a device of /dev (ttyUSB0 is /dev/ttyUSB0); any other
// text is taken as a device path (/dev/ttyUSB0, /dev/serial/by-id/..., ./box).
std::string DevicePathForPort(std::string_view name);

// Why `name` cannot name a port, in words with what to name instead; empty when it may (whether
// the device is there and opens is the open's to say). Refused: no name at all, a name that
// starts with '-' (an option's value left out on a command line), and the pseudo-terminal
// multiplexer (/dev/ptmx or a link to it), which every open turns into a new pseudo-terminal
// with no box behind it.
std::string CheckPortName(std::string_view name);

}  // namespace wick::platform
