/*
 * Lists serial devices by walking the sysfs tty folder, keeping names with a known serial prefix
 * that have a real driver device and a node under the dev folder. Links builds maps of by-id and
 * by-path links once per listing. Describe resolves each kept device, looks its canonical path up
 * in those maps, and climbs sysfs for USB details. AdapterText and PortLine turn a SerialPortInfo
 * into text, and PortChoices merges the list with COM1 to COM9 for the window. Everything is read
 * afresh on each call.
 */
#include "platform/port_list.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>

#include "platform/port_names.h"

namespace wick::platform {

namespace fs = std::filesystem;

bool IsSerialDeviceName(const std::string& name) {
  for (const char* prefix : {"ttyUSB", "ttyACM", "ttyS", "ttyAMA", "ttymxc", "ttyO", "rfcomm"}) {
    // The name must start with a prefix and have something after it, so "ttyS" alone is rejected
    // and "ttyS0" is accepted.
    if (name.rfind(prefix, 0) == 0 && name.size() > std::char_traits<char>::length(prefix)) {
      return true;
    }
  }
  return false;
}

bool IsTemporaryLinkName(const std::string& name) {
  return !name.empty() && name[0] == '.';
}

namespace {

// A legacy 8250 port with nothing behind it has no driver link other than the 8250 platform
// device "serial8250"; a real one is bound to a device of its own (pnp, pci, ...).
bool HasRealDevice(const fs::path& sysEntry) {
  // A tty whose device link is missing or cannot be resolved counts as not real.
  std::error_code ec;
  fs::path device = fs::canonical(sysEntry / "device", ec);
  if (ec) {
    return false;
  }
  return device.filename() != "serial8250";
}

// The first line of a sysfs attribute, without its newline; empty when there is none.
std::string Attribute(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  // getline has already dropped the newline; trailing spaces and carriage returns are trimmed. A
  // missing file gives an empty string.
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) {
    line.pop_back();
  }
  return line;
}

int Number(const std::string& text, int base) {
  try {
    // Gives -1 for empty, non-numeric or out-of-range text. stoi reads a leading number, so "12ab"
    // gives 12. bInterfaceNumber is read in base 16, so "01" gives 1.
    return text.empty() ? -1 : std::stoi(text, nullptr, base);
  } catch (const std::exception&) {
    return -1;
  }
}

// From the tty's device up through sysfs: a USB serial port sits below its interface (which has
// bInterfaceNumber), and the interface below the USB device (idVendor, manufacturer, product,
// serial). A device that is not USB meets neither within a few steps.
UsbAdapter ReadUsbAdapter(const fs::path& sysEntry) {
  UsbAdapter usb;
  std::error_code ec;
  fs::path at = fs::canonical(sysEntry / "device", ec);
  if (ec) {
    return usb;
  }
  // At most six levels are climbed, stopping at the root. The interface number comes from the
  // first level that has one, nearest the tty. The first level with idVendor ends the walk with
  // that USB device's strings.
  for (int step = 0; step < 6 && at.has_relative_path(); ++step, at = at.parent_path()) {
    if (usb.interface < 0 && fs::exists(at / "bInterfaceNumber", ec)) {
      usb.interface = Number(Attribute(at / "bInterfaceNumber"), 16);
    }
    if (fs::exists(at / "idVendor", ec)) {
      usb.maker = Attribute(at / "manufacturer");
      usb.product = Attribute(at / "product");
      usb.serial = Attribute(at / "serial");
      usb.vendorId = Attribute(at / "idVendor");
      usb.productId = Attribute(at / "idProduct");
      // A missing bNumInterfaces gives -1, which is held at 0.
      usb.interfaces = std::max(0, Number(Attribute(at / "bNumInterfaces"), 10));
      return usb;
    }
  }
  // Returning a fresh UsbAdapter drops any interface number found without a USB device above it,
  // so a device that is not USB has every field empty.
  return UsbAdapter{};
}

// The links of a folder such as /dev/serial/by-id, by the device each leads to.
std::map<std::string, std::string> LinksByTarget(const fs::path& folder) {
  std::map<std::string, std::string> links;
  std::error_code ec;
  // A missing folder sets ec and yields no entries, giving an empty map. When two links lead to
  // one device, the later one in iteration order wins.
  for (const auto& link : fs::directory_iterator(folder, ec)) {
    if (IsTemporaryLinkName(link.path().filename().string())) {
      continue;
    }
    std::error_code e;
    fs::path target = fs::canonical(link.path(), e);
    if (!e) {
      links[target.string()] = link.path().string();
    }
  }
  return links;
}

// Built once per listing, so each device's link lookups are map finds rather than folder scans.
struct Links {
  explicit Links(const PortPlaces& places)
      : byId(LinksByTarget(fs::path(places.dev) / "serial" / "by-id")),
        byPath(LinksByTarget(fs::path(places.dev) / "serial" / "by-path")) {}
  std::map<std::string, std::string> byId;
  std::map<std::string, std::string> byPath;
};

SerialPortInfo Describe(const std::string& device, const PortPlaces& places, const Links& links) {
  SerialPortInfo info;
  std::error_code ec;
  fs::path canonical = fs::canonical(device, ec);
  // A link given (by-id) is described as its node; a node that is not there as given.
  info.path =
      ec ? device : (fs::is_symlink(device, ec) ? canonical.string() : fs::path(device).string());
  // The key is the canonical path whenever one exists, matching LinksByTarget's keys, which are
  // canonical too.
  const std::string key = ec ? device : canonical.string();
  if (auto it = links.byId.find(key); it != links.byId.end()) {
    info.byId = it->second;
  }
  if (auto it = links.byPath.find(key); it != links.byPath.end()) {
    info.byPath = it->second;
  }
  // The sysfs entry is named by the node's file name: /dev/ttyUSB0 is looked up as sysTty/ttyUSB0.
  info.usb = ReadUsbAdapter(fs::path(places.sysTty) / fs::path(info.path).filename());
  return info;
}

std::string LastPart(const std::string& path) {
  return fs::path(path).filename().string();
}

}  // namespace

std::vector<SerialPortInfo> ListSerialPorts(const PortPlaces& places) {
  const Links links(places);
  std::vector<SerialPortInfo> ports;
  std::error_code ec;
  // A missing sysfs folder gives an empty list. A tty in sysfs whose node is absent under dev is
  // skipped.
  for (const auto& entry : fs::directory_iterator(places.sysTty, ec)) {
    std::string name = entry.path().filename().string();
    if (!IsSerialDeviceName(name) || !HasRealDevice(entry.path())) {
      continue;
    }
    fs::path dev = fs::path(places.dev) / name;
    std::error_code e;
    if (!fs::exists(dev, e)) {
      continue;
    }
    ports.push_back(Describe(dev.string(), places, links));
  }
  // This is plain string order, so "/dev/ttyUSB10" sorts before "/dev/ttyUSB2".
  std::sort(ports.begin(), ports.end(),
            [](const SerialPortInfo& a, const SerialPortInfo& b) { return a.path < b.path; });
  return ports;
}

std::vector<SerialPortInfo> ListSerialPorts(const std::string& devRoot,
                                            const std::string& sysRoot) {
  return ListSerialPorts(PortPlaces{devRoot, sysRoot});
}

SerialPortInfo DescribeSerialPort(const std::string& device, const PortPlaces& places) {
  return Describe(device, places, Links(places));
}

std::string AdapterText(const UsbAdapter& usb) {
  std::string text;
  // Maker "X" with product "X Cable" gives "X Cable", while maker "X" with product "Cable" gives
  // "X Cable". The product alone is used when there is no maker.
  if (usb.product.empty()) {
    text = usb.maker;
  } else if (usb.maker.empty() || usb.product.rfind(usb.maker, 0) == 0) {
    text = usb.product;  // "FTDI FT232R" names its maker already
  } else {
    text = usb.maker + " " + usb.product;
  }
  // With no strings, the vendor and product IDs are used instead. With neither, the result is
  // empty and no serial or interface is appended.
  if (text.empty() && !usb.vendorId.empty()) {
    text = "USB adapter " + usb.vendorId + ":" + usb.productId;
  }
  if (text.empty()) {
    return text;
  }
  if (!usb.serial.empty()) {
    text += ", serial " + usb.serial;
  }
  // The interface is shown only on an adapter with more than one interface, and only when its
  // number was read.
  if (usb.interfaces > 1 && usb.interface >= 0) {
    text += ", interface " + std::to_string(usb.interface);
  }
  return text;
}

std::string PortLine(const SerialPortInfo& port) {
  std::string line = port.path;
  const std::string adapter = AdapterText(port.usb);
  if (!adapter.empty()) {
    line += "  " + adapter;
  }
  std::string names;
  if (!port.byId.empty()) {
    names = "by-id " + LastPart(port.byId);
  }
  if (!port.byPath.empty()) {
    names += (names.empty() ? "" : ", ") + std::string("by-path ") + LastPart(port.byPath);
  }
  if (!names.empty()) {
    line += "  (" + names + ")";
  }
  return line;
}

// The nine COM entries always come first, with no names beside them. A present device is added
// only when its path differs from what each COMn resolves to through DevicePathForPort, so a port
// reachable as a COM name appears once.
std::vector<PortChoice> PortChoices(const std::vector<SerialPortInfo>& present) {
  constexpr int kComPorts = 9;
  std::vector<PortChoice> choices;
  for (int n = 1; n <= kComPorts; ++n) {
    choices.push_back({"COM" + std::to_string(n), {}, {}});
  }
  for (const SerialPortInfo& port : present) {
    bool named = false;
    for (int n = 1; n <= kComPorts && !named; ++n) {
      named = port.path == DevicePathForPort("COM" + std::to_string(n));
    }
    if (!named) {
      choices.push_back({port.path, port.byId, AdapterText(port.usb)});
    }
  }
  return choices;
}

}  // namespace wick::platform
