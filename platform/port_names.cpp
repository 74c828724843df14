/*
 * Turns a port name into a device path and refuses names that cannot be a port. CheckPortName
 * judges the path that DevicePathForPort gives, with one stat and no open.
 */
#include "platform/port_names.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cctype>

namespace wick::platform {

std::string DevicePathForPort(std::string_view name) {
  // Only "COM" plus one to nine characters is tried, so n holds at most nine digits and cannot
  // overflow.
  if (name.size() > 3 && name.size() <= 3 + 9) {
    bool com = std::tolower(static_cast<unsigned char>(name[0])) == 'c' &&
               std::tolower(static_cast<unsigned char>(name[1])) == 'o' &&
               std::tolower(static_cast<unsigned char>(name[2])) == 'm';
    unsigned long n = 0;
    for (size_t i = 3; com && i < name.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(name[i]))) {
        com = false;
      } else {
        n = n * 10 + static_cast<unsigned long>(name[i] - '0');
      }
    }
    // COM counts from one, so COM3 gives /dev/ttyS2; COM0 falls through and becomes /dev/COM0.
    if (com && n >= 1) {
      return "/dev/ttyS" + std::to_string(n - 1);
    }
  }
  // A bare name is a device of /dev, as the kernel names it: ttyUSB0 is /dev/ttyUSB0.
  if (!name.empty() && name.find('/') == std::string_view::npos) {
    return "/dev/" + std::string(name);
  }
  return std::string(name);
}

std::string CheckPortName(std::string_view name) {
  if (name.empty()) {
    return "no port named: name the box's serial port, such as /dev/ttyUSB0 or COM1";
  }
  const std::string device = DevicePathForPort(name);
  if (name.front() == '-') {
    return std::string(name) + " looks like an option, not a port: name the port, such as " +
           "/dev/ttyUSB0 (a device of that name is " + device + ")";
  }
  // The multiplexer is character device 5:2 under any name (/dev/pts/ptmx is one more).
  struct stat st {};
  // An existing path is judged by its device number, so a link to the multiplexer is caught too; a
  // missing path is judged only by its text.
  const bool multiplexer = stat(device.c_str(), &st) == 0
                               ? S_ISCHR(st.st_mode) && st.st_rdev == makedev(5, 2)
                               : device == "/dev/ptmx";
  if (multiplexer) {
    return device + " is the pseudo-terminal multiplexer, not a port: name the pseudo-terminal's " +
           "own device, /dev/pts/N";
  }
  return {};
}

}  // namespace wick::platform
