/*
 * Answers questions about a tile's port. SamePort defers to the platform, and PortPresent stats
 * the device path that the platform maps the name to. TileName shortens a path according to the
 * folder it sits in: by-path and by-id names each get their own parser, and other names keep their
 * last component, with the folder added when that component is a bare number.
 */
#include "ui/port_identity.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "platform/open_failure.h"
#include "platform/port_names.h"

namespace wick::ui {

namespace {

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool AllDigits(const std::string& s) {
  return !s.empty() &&
         std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

// "pci-0000:00:14.0-usb-0:1.4:1.0-port0": the hub's ports from the root (1.4), then the
// adapter's interface and port when it has more than one.
std::string ByPathName(const std::string& name) {
  // The last "-usb" is used, and the dash after it ends that token.
  size_t usb = name.rfind("-usb");
  if (usb == std::string::npos) {
    return name;  // platform-3f201000.serial and the like are short already
  }
  size_t dash = name.find('-', usb + 1);
  if (dash == std::string::npos) {
    return name;
  }
  std::string rest = name.substr(dash + 1);  // 0:1.4:1.0-port0
  std::string port;
  if (size_t p = rest.rfind("-port"); p != std::string::npos) {
    port = rest.substr(p + 5);
    rest.erase(p);
  }
  // bus:ports:config.interface
  size_t first = rest.find(':');
  size_t last = rest.rfind(':');
  // Fewer than two colons means the bus:ports:interface shape is missing, so the name is shown
  // unchanged.
  if (first == std::string::npos || first == last) {
    return name;
  }
  // For "0:1.4:1.0" the sockets are "1.4" and the interface is "1.0", which gives "usb 1.4".
  std::string sockets = rest.substr(first + 1, last - first - 1);
  std::string iface = rest.substr(last + 1);
  std::string out = "usb " + sockets;
  // The first interface is left out; "1.2" instead gives "usb 1.4:1.2".
  if (iface != "1.0") {
    out += ":" + iface;
  }
  if (!port.empty() && port != "0") {
    out += " port " + port;
  }
  return out;
}

// "usb-FTDI_FT4232H_A10K-if02-port0": the maker, model and serial, and the interface when it is
// not the first.
std::string ByIdName(std::string name) {
  // Only the first matching prefix is removed.
  for (const char* head : {"usb-", "pci-", "platform-"}) {
    if (name.rfind(head, 0) == 0) {
      name.erase(0, std::string(head).size());
      break;
    }
  }
  // "-port0" has to go first so that "-if00" becomes a suffix: "FTDI_X_A1-if00-port0" becomes
  // "FTDI_X_A1-if00", then "FTDI_X_A1", then "FTDI X A1".
  if (EndsWith(name, "-port0")) {
    name.erase(name.size() - 6);
  }
  if (EndsWith(name, "-if00")) {
    name.erase(name.size() - 5);
  }
  // An interface that is left, such as "-if02", becomes " if02".
  if (size_t i = name.rfind("-if"); i != std::string::npos) {
    name[i] = ' ';
  }
  std::replace(name.begin(), name.end(), '_', ' ');
  return name;
}

}  // namespace

bool SamePort(const std::string& a, const std::string& b) {
  return platform::SameDevice(a, b);
}

bool PortPresent(const std::string& port) {
  struct stat st {};
  // stat follows links, so a by-id link whose device is gone fails.
  return stat(platform::DevicePathForPort(port).c_str(), &st) == 0;
}

QString TileName(const std::string& port) {
  std::filesystem::path path(port);
  const std::string name = path.filename().string();
  const std::string folder = path.parent_path().filename().string();
  std::string out;
  // folder is the parent directory's own name, so "/dev/pts/3" gives "pts" and "3", and the result
  // "pts/3".
  if (folder == "by-path") {
    out = ByPathName(name);
  } else if (folder == "by-id") {
    out = ByIdName(name);
  } else if (AllDigits(name) && !folder.empty()) {
    out = folder + "/" + name;
  } else {
    // A path ending in a separator has an empty filename, so the whole port string is shown.
    out = name.empty() ? port : name;
  }
  return QString::fromStdString(out);
}

}  // namespace wick::ui
