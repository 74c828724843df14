// The serial devices present on this machine, for the window's port list and `wickflash-cli ports`,
// each named as people know it: the device, the adapter behind it, and its stable links.
#pragma once

#include <string>
#include <vector>

namespace wick::platform {

// The USB adapter behind a device, from sysfs; every field empty for a device that is not USB.
struct UsbAdapter {
  std::string maker;      // manufacturer string: FTDI
  std::string product;    // FT232R USB UART
  std::string serial;     // A10K1234
  std::string vendorId;   // 0403
  std::string productId;  // 6001
  int interface = -1;     // the USB interface the port is on (bInterfaceNumber)
  int interfaces = 0;     // how many the adapter has: more than one on a multi-port adapter
};

struct SerialPortInfo {
  std::string path;      // /dev/ttyUSB0
  std::string byId;      // /dev/serial/by-id/usb-..., the stable name, when udev made one
  std::string byPath{};  // /dev/serial/by-path/pci-...-usb-0:3:1.0-port0: the hub's socket
  UsbAdapter usb{};
};

// The places the list is read from; tests give folders of their own.
struct PortPlaces {
  std::string dev = "/dev";               // device nodes, and serial/by-id, serial/by-path
  std::string sysTty = "/sys/class/tty";  // one entry per tty, its `device` link into sysfs
};

// USB, ACM and platform UARTs that exist, sorted by path; /dev/ttyS* only where a driver claims the
// port (the kernel makes 4 or 32 of them whatever the hardware).
std::vector<SerialPortInfo> ListSerialPorts(const PortPlaces& places = {});
// The same, the folders given one by one (devRoot as PortPlaces::dev, sysRoot as ::sysTty).
std::vector<SerialPortInfo> ListSerialPorts(const std::string& devRoot,
                                            const std::string& sysRoot = "/sys/class/tty");

// One device (a node, or a link to one) with its links and its adapter, whether or not sysfs knows
// it; a link given is resolved, so the path is the node's.
SerialPortInfo DescribeSerialPort(const std::string& device, const PortPlaces& places = {});

// Whether a name in /dev is a serial device of the kinds listed (ttyUSB0, ttyACM0, ttyS0, ...).
bool IsSerialDeviceName(const std::string& name);

// udev makes each link under a temporary name with a leading dot (.#usb-...), then renames it into
// place: such names are never shown or followed.
bool IsTemporaryLinkName(const std::string& name);

// "FTDI FT232R USB UART, serial A10K1234" (", interface 1" on a multi-port adapter); empty for a
// device that is not USB.
std::string AdapterText(const UsbAdapter& usb);

// The device as `ports` prints it: "/dev/ttyUSB0  FTDI FT232R USB UART, serial A10K1234  (by-id
// usb-FTDI_..., by-path pci-0000:00:14.0-usb-0:3:1.0-port0)"; the device alone when nothing more
// is known.
std::string PortLine(const SerialPortInfo& port);

// One entry of the window's port list: what goes into the field, and the names to show beside it.
struct PortChoice {
  std::string name;  // COM1, or /dev/ttyUSB0
  std::string byId;
  std::string adapter{};  // AdapterText
};

// The window's port list: COM1 to COM9, then the devices present, each once: /dev/ttyS0 to
// /dev/ttyS8 are COM1 to COM9 already.
std::vector<PortChoice> PortChoices(const std::vector<SerialPortInfo>& present);

}  // namespace wick::platform
