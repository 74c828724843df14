// A machine's serial ports in a folder of the test's own: device nodes (plain files), udev's links
// under dev/serial/, and the sysfs entries the port list reads (sys/class/tty/NAME/device leading
// into a sys/devices tree with a USB device and its interfaces).
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace wick::test {

struct FakeUsbDevice {
  std::string bus = "1-3";  // the USB device's sysfs name: bus 1, port 3
  std::string maker = "FTDI";
  std::string product = "FT232R USB UART";
  std::string serial = "A10K1234";
  std::string vendorId = "0403";
  std::string productId = "6001";
  int interfaces = 1;
};

class FakePorts {
 public:
  explicit FakePorts(std::string root) : root_(std::move(root)) {
    std::filesystem::create_directories(dev());
    std::filesystem::create_directories(sysTty());
  }

  std::string dev() const { return root_ + "/dev"; }
  std::string sysTty() const { return root_ + "/sys/class/tty"; }

  // ttyUSBn of a USB serial adapter: the port device below the interface below the USB device.
  void AddUsb(const std::string& tty, const FakeUsbDevice& usb, int interface = 0) {
    namespace fs = std::filesystem;
    const fs::path device = fs::path(root_) / "sys/devices/pci0000:00/0000:00:14.0/usb1" / usb.bus;
    const fs::path iface = device / (usb.bus + ":1." + std::to_string(interface));
    fs::create_directories(iface / tty);
    Write(device / "manufacturer", usb.maker);
    Write(device / "product", usb.product);
    if (!usb.serial.empty()) {
      Write(device / "serial", usb.serial);
    }
    Write(device / "idVendor", usb.vendorId);
    Write(device / "idProduct", usb.productId);
    Write(device / "bNumInterfaces", " " + std::to_string(usb.interfaces));
    Write(iface / "bInterfaceNumber", "0" + std::to_string(interface));
    AddTty(tty, iface / tty);
  }

  // A built-in UART: bound to a device of its own (pnp "00:05"), or only to the 8250 platform
  // device ("serial8250") when nothing is behind it.
  void AddUart(const std::string& tty, const std::string& owner) {
    namespace fs = std::filesystem;
    const fs::path device = fs::path(root_) / "sys/devices/pnp0" / owner;
    fs::create_directories(device);
    AddTty(tty, device);
  }

  // A link made by udev: folder "by-id" or "by-path", pointing at ../../tty as udev makes them.
  std::string Link(const std::string& folder, const std::string& name, const std::string& tty) {
    namespace fs = std::filesystem;
    fs::create_directories(dev() + "/serial/" + folder);
    std::string link = dev() + "/serial/" + folder + "/" + name;
    fs::create_symlink("../../" + tty, link);
    return link;
  }

  std::string Node(const std::string& tty) {
    std::ofstream(dev() + "/" + tty) << "";
    return dev() + "/" + tty;
  }

 private:
  static void Write(const std::filesystem::path& file, const std::string& text) {
    std::ofstream(file) << text << "\n";
  }
  void AddTty(const std::string& tty, const std::filesystem::path& device) {
    namespace fs = std::filesystem;
    fs::create_directories(sysTty() + "/" + tty);
    fs::create_directory_symlink(device, sysTty() + "/" + tty + "/device");
    Node(tty);
  }

  std::string root_;
};

}  // namespace wick::test
