#include "platform/open_failure.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>

namespace wick::platform {

namespace {

bool SameDevice(const struct stat& a, const struct stat& b) {
  bool aDev = S_ISCHR(a.st_mode) || S_ISBLK(a.st_mode);
  bool bDev = S_ISCHR(b.st_mode) || S_ISBLK(b.st_mode);
  if (aDev || bDev) {
    return aDev && bDev && (a.st_mode & S_IFMT) == (b.st_mode & S_IFMT) && a.st_rdev == b.st_rdev;
  }
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool AllDigits(const char* name) {
  if (*name == '\0') {
    return false;
  }
  for (; *name != '\0'; ++name) {
    if (*name < '0' || *name > '9') {
      return false;
    }
  }
  return true;
}

std::string ProgramName(const std::string& processDir) {
  std::ifstream in(processDir + "/comm");
  std::string name;
  std::getline(in, name);
  return name.empty() ? "an unnamed program" : name;
}

// Whether any descriptor of the process leads to `target`. A process of another user cannot be
// looked into without privilege; opendir fails then and it counts as not holding the device.
bool HoldsDevice(const std::string& processDir, const struct stat& target) {
  std::string fdDir = processDir + "/fd";
  DIR* dir = opendir(fdDir.c_str());
  if (dir == nullptr) {
    return false;
  }
  bool found = false;
  while (dirent* entry = readdir(dir)) {
    if (!AllDigits(entry->d_name)) {
      continue;
    }
    struct stat st {};
    // stat follows the descriptor's link to the object itself, whatever name it was opened by.
    if (stat((fdDir + "/" + entry->d_name).c_str(), &st) == 0 && SameDevice(st, target)) {
      found = true;
      break;
    }
  }
  closedir(dir);
  return found;
}

// The device's own name (ttyS0 for COM1, ttyUSB0 for a by-id link), as systemd's units use it.
std::string KernelName(const std::string& device) {
  char* resolved = realpath(device.c_str(), nullptr);
  std::string path = resolved != nullptr ? resolved : device;
  std::free(resolved);
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// What to do about a program known to take serial ports for its own; empty for any other.
std::string AdviceFor(const std::string& program, const std::string& device) {
  if (program == "ModemManager") {
    return "Stop ModemManager (sudo systemctl stop ModemManager), or keep it off this adapter with "
           "a udev rule that sets ENV{ID_MM_DEVICE_IGNORE}=\"1\".";
  }
  if (program == "brltty") {
    return "Remove brltty (sudo apt remove brltty) or disable its udev rules; it takes USB serial "
           "adapters for Braille displays.";
  }
  if (program == "agetty" || program == "getty") {
    return "Stop the login prompt on it (sudo systemctl stop serial-getty@" + KernelName(device) +
           ".service).";
  }
  return {};
}

constexpr const char* kCheckAdapter = "Check the port name and that the adapter is plugged in.";

// A lock held by another open shows as EWOULDBLOCK (EAGAIN); to the user both are a busy port.
bool IsBusy(int error) {
  return error == EBUSY || error == EWOULDBLOCK || error == EAGAIN;
}

// "a", "a and b", "a, b and c".
std::string JoinedList(const std::vector<std::string>& items) {
  std::string text;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) {
      text += i + 1 == items.size() ? " and " : ", ";
    }
    text += items[i];
  }
  return text;
}

std::string Where(const std::string& port, const std::string& device) {
  return port == device || device.empty() ? port : port + " (" + device + ")";
}

}  // namespace

std::vector<DeviceHolder> FindDeviceHolders(const std::string& device,
                                            const std::string& procRoot) {
  std::vector<DeviceHolder> holders;
  struct stat target {};
  if (stat(device.c_str(), &target) != 0) {
    return holders;
  }
  DIR* proc = opendir(procRoot.c_str());
  if (proc == nullptr) {
    return holders;
  }
  const pid_t self = getpid();
  while (dirent* entry = readdir(proc)) {
    if (!AllDigits(entry->d_name)) {
      continue;
    }
    pid_t pid = static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10));
    std::string processDir = procRoot + "/" + entry->d_name;
    if (pid != self && HoldsDevice(processDir, target)) {
      holders.push_back({pid, ProgramName(processDir)});
    }
  }
  closedir(proc);
  std::sort(holders.begin(), holders.end(),
            [](const DeviceHolder& a, const DeviceHolder& b) { return a.pid < b.pid; });
  return holders;
}

std::string HeldByText(const std::vector<DeviceHolder>& holders) {
  std::vector<std::string> names;
  for (const DeviceHolder& h : holders) {
    names.push_back(h.program + " (pid " + std::to_string(h.pid) + ")");
  }
  return "held by " + JoinedList(names);
}

std::string ExplainOpenFailure(const std::string& port, const std::string& device, int error) {
  return ExplainOpenFailure(
      port, device, error, IsBusy(error) ? FindDeviceHolders(device) : std::vector<DeviceHolder>{});
}

std::string ExplainOpenFailure(const std::string& port, const std::string& device, int error,
                               const std::vector<DeviceHolder>& holders) {
  std::string text = "cannot open " + Where(port, device) + ": ";
  if (IsBusy(error)) {
    text += std::strerror(EBUSY);
    if (holders.empty()) {
      return text + ". It is in use by another program; close it, then try again.";
    }
    text += ". It is " + HeldByText(holders) + ".";
    std::set<std::string> advised;
    std::vector<std::string> others;
    for (const DeviceHolder& h : holders) {
      if (!advised.insert(h.program).second) {
        continue;
      }
      std::string advice = AdviceFor(h.program, device);
      if (!advice.empty()) {
        text += " " + advice;
      } else {
        others.push_back(h.program);
      }
    }
    if (!others.empty()) {
      text += " Close " + JoinedList(others) + ", then try again.";
    }
    return text;
  }
  switch (error) {
    case 0:
    case ENOTTY:
      return text + "not a serial port. Choose a serial device, such as /dev/ttyUSB0.";
    case EACCES:
    case EPERM:
      return text + std::strerror(error) +
             ". Add yourself to the dialout group (sudo adduser $USER dialout), then log in "
             "again.";
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return text + std::strerror(error) + ". " + kCheckAdapter;
    default:
      return text + std::strerror(error) + ".";
  }
}

std::string ExplainMissingDevice(const std::string& port, const std::string& device,
                                 double seconds) {
  char waited[32];
  std::snprintf(waited, sizeof waited, "%g", seconds);
  return "cannot open " + Where(port, device) + ": it did not appear within " + waited + " s. " +
         kCheckAdapter;
}

}  // namespace wick::platform
