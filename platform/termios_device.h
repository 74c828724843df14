// The serial device on POSIX: a tty opened non-blocking and exclusively, driven through termios.
#pragma once

#include <memory>
#include <string>

#include "platform/serial_device.h"

namespace wick::platform {

// Opens a device path (not a port name: see DevicePathForPort) for this program alone: refused
// (EBUSY) when it is this process's own terminal, when another open has it locked, or when another
// program has the terminal open at all (FindDeviceHolders; ExplainOpenFailure names it). Exclusive
// use after the open is TIOCEXCL plus a non-blocking flock, since root ignores TIOCEXCL. Returns a
// non-blocking, close-on-exec descriptor, or -1 with the errno in `error`.
// shared: open even when another program has the terminal open (a test rig that keeps a
// pseudo-terminal open so that a virtual machine's serial port stays connected); the lock and
// TIOCEXCL still apply.
int OpenSerialDescriptor(const std::string& path, int& error, bool shared = false);

// The same as a SerialDevice. Its terminal settings at open are restored at Close.
std::unique_ptr<SerialDevice> OpenTermiosDevice(const std::string& path);

// The same open for a program that drives the descriptor itself (the simulated box on a real
// serial line): exclusive as above, non-blocking, raw with the record's rate, size, parity and stop
// bits. The descriptor, or -1 with `error` set to the errno of the step that failed (EINVAL for
// settings the line cannot take).
int OpenTermiosLine(const std::string& path, const DCB& settings, int& error, bool shared = false);

}  // namespace wick::platform
