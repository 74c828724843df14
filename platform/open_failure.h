// Why a serial device did not open, in words, with what to do about it. The CLI, the window and
// wickbox all say it with these texts.
#pragma once

#include <sys/types.h>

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
std::vector<DeviceHolder> FindDeviceHolders(const std::string& device,
                                            const std::string& procRoot = "/proc");

// "cannot open PORT (DEVICE): reason. What to do." for an errno from opening `device`, the device
// that the port name `port` stands for. Error 0 means it opened but is not a serial port. For a
// busy port it names the programs that hold it (FindDeviceHolders) and how to keep each one away.
std::string ExplainOpenFailure(const std::string& port, const std::string& device, int error);
// The same with the holders given, for a caller that found them already (and for tests).
std::string ExplainOpenFailure(const std::string& port, const std::string& device, int error,
                               const std::vector<DeviceHolder>& holders);

// The device did not appear within the time a caller waited for it.
std::string ExplainMissingDevice(const std::string& port, const std::string& device,
                                 double seconds);

// "held by ModemManager (pid 812)", or "held by ModemManager (pid 812) and cat (pid 9)".
std::string HeldByText(const std::vector<DeviceHolder>& holders);

}  // namespace wick::platform
