// The serial devices present on this machine, for the window's port list and `wickflash-cli ports`.
#pragma once

#include <string>
#include <vector>

namespace wick::platform {

struct SerialPortInfo {
  std::string path;  // /dev/ttyUSB0
  std::string byId;  // /dev/serial/by-id/usb-..., the stable name, when udev made one
};

// USB, ACM and platform UARTs that exist, sorted by path; /dev/ttyS* only where a driver claims the
// port (the kernel makes 4 or 32 of them whatever the hardware). devRoot is for tests.
std::vector<SerialPortInfo> ListSerialPorts(const std::string& devRoot = "/dev",
                                            const std::string& sysRoot = "/sys/class/tty");

// Whether a name in /dev is a serial device of the kinds listed (ttyUSB0, ttyACM0, ttyS0, ...).
bool IsSerialDeviceName(const std::string& name);

// One entry of the window's port list: what goes into the field, and the stable name to show
// beside it.
struct PortChoice {
  std::string name;  // COM1, or /dev/ttyUSB0
  std::string byId;
};

// The window's port list: COM1 to COM9, then the devices present, each once: /dev/ttyS0 to
// /dev/ttyS8 are COM1 to COM9 already.
std::vector<PortChoice> PortChoices(const std::vector<SerialPortInfo>& present);

}  // namespace wick::platform
