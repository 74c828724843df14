// Why a serial device did not open, in words, with what to do about it. The CLI, the window and
// wickbox all say it with these texts.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace wick::platform {

// A process that has the device open.
struct DeviceHolder {
  pid_t pid = 0;
  std::string program;  // /proc/PID/comm: ModemManager, brltty, agetty, ...
};

// The processes other than this one that have `device` open: every /proc/PID/fd link that leads to
// the same device node (same st_rdev), so /dev/serial/by-id/ names and /dev/ttyUSB0 match each
// other. Processes whose descriptors this user may not read are missed, not reported as errors.
// For a pseudo-terminal, a process that holds its master is its other end (the simulated box, a
// terminal emulator), not a user of the port, and is not counted.
std::vector<DeviceHolder> FindDeviceHolders(const std::string& device,
                                            const std::string& procRoot = "/proc");

// Whether `device` is this process's own terminal: /dev/tty, the controlling terminal, or the
// terminal of its standard input, output or error. The box's protocol written there would garble
// the operator's screen and leave it raw.
bool IsOwnTerminal(const std::string& device);

// Whether two port names (COMn, bare names, links such as /dev/serial/by-id/...) stand for the same
// device: the same device node, else the same file, else the same text.
bool SameDevice(const std::string& portA, const std::string& portB);

// A device's owner, group and mode, and where this user stands with its group: what the advice for
// a permission error is decided from.
struct DeviceAccess {
  uid_t owner = 0;
  gid_t group = 0;
  mode_t mode = 0;              // the permission bits: 0660, 0620, ...
  std::string ownerName;        // root; empty when the user has no name
  std::string groupName;        // dialout, tty, ...; empty when the group has no name
  bool groupNow = false;        // this process has the group
  bool groupOnAccount = false;  // the user's account lists the group: the next login has it
};

// Reads them for `device`, following links; nullopt when the device cannot be looked at.
std::optional<DeviceAccess> ReadDeviceAccess(const std::string& device);

// What to do about a permission error on `device`, decided from `access` alone: the dialout group
// only where the device is that group's; otherwise what is true, e.g. "/dev/ttyS1 belongs to group
// tty (mode 0620), as a login prompt leaves it: ...".
std::string PermissionAdvice(const std::string& device, const DeviceAccess& access);

// What ExplainOpenFailure looks up about a device that did not open, for the error it failed with.
struct DeviceFacts {
  std::vector<DeviceHolder> holders;   // a busy device: who has it open
  std::optional<DeviceAccess> access;  // a permission error: its owner, group and mode
  bool ownTerminal = false;            // IsOwnTerminal
};
DeviceFacts LookAtDevice(const std::string& device, int error);

// "cannot open PORT (DEVICE): reason. What to do." for an errno from opening `device`, the device
// that the port name `port` stands for. Error 0 means it opened but is not a serial port. For a
// busy port it names the programs that hold it (FindDeviceHolders) and how to keep each one away.
std::string ExplainOpenFailure(const std::string& port, const std::string& device, int error);
// The same with the holders given, for a caller that found them already (and for tests).
std::string ExplainOpenFailure(const std::string& port, const std::string& device, int error,
                               const std::vector<DeviceHolder>& holders);
// The same with everything that was looked up given (LookAtDevice).
std::string ExplainOpenFailureFrom(const std::string& port, const std::string& device, int error,
                                   const DeviceFacts& facts);

// The device did not appear within the time a caller waited for it.
std::string ExplainMissingDevice(const std::string& port, const std::string& device,
                                 double seconds);

// "held by ModemManager (pid 812)", or "held by ModemManager (pid 812) and cat (pid 9)".
std::string HeldByText(const std::vector<DeviceHolder>& holders);

}  // namespace wick::platform
