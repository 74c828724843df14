/*
 * Turns a failed open of a serial port into a sentence that tells the user what went wrong and
 * what to do. For a busy port it scans /proc for processes whose descriptors lead to the same
 * device. For a refused port it reads the node's owner, group and mode, and both this process's
 * groups and the account's. LookAtDevice gathers only the facts the error calls for into a
 * DeviceFacts, and ExplainOpenFailureFrom picks the wording from the error and those facts. The
 * ExplainOpenFailure overloads chain the two, or take holders found earlier, and network addresses
 * go to ExplainNetworkFailure and ExplainAbsentServer instead.
 */
#include "platform/open_failure.h"

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>

#include "platform/port_address.h"
#include "platform/port_names.h"
#include "platform/system_reason.h"

namespace wick::platform {

namespace {

// Two nodes match when they are the same device, or the same inode for anything else. A device
// never matches a regular file. A character and a block device with equal numbers do not match
// either.
bool SameNode(const struct stat& a, const struct stat& b) {
  bool aDev = S_ISCHR(a.st_mode) || S_ISBLK(a.st_mode);
  bool bDev = S_ISCHR(b.st_mode) || S_ISBLK(b.st_mode);
  if (aDev || bDev) {
    // A device is the same whatever node names it, except a pseudo-terminal's: every devpts
    // instance (a container's, a chroot's) numbers its own from 0, so its filesystem counts too.
    return aDev && bDev && (a.st_mode & S_IFMT) == (b.st_mode & S_IFMT) && a.st_rdev == b.st_rdev &&
           (!IsPtySlave(a) || a.st_dev == b.st_dev);
  }
  // For non-devices, only the filesystem and inode pair identifies the object, since hard links
  // and other paths may name it.
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Used on /proc and fd directory entries to keep only numeric names, so ".", ".." and names such
// as "self" are skipped. An empty name is rejected rather than counted as a number.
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

// getline drops the trailing newline of comm. A missing, unreadable or empty comm gives the
// placeholder, so messages never show a blank name.
std::string ProgramName(const std::string& processDir) {
  std::ifstream in(processDir + "/comm");
  std::string name;
  std::getline(in, name);
  return name.empty() ? "an unnamed program" : name;
}

// A pseudo-terminal's master side is opened through /dev/ptmx (5, 2), and its descriptor tells
// which pair it is only in its fdinfo.
unsigned PtyIndex(const struct stat& slave) {
  // Each slave major holds 256 minors, counted up from major 136. Major 136 with minor 3 gives
  // index 3, and major 137 with minor 0 gives 256. This index is what the master's tty-index line
  // reports.
  return (major(slave.st_rdev) - 136) * 256 + minor(slave.st_rdev);
}
bool IsPtyMaster(const struct stat& st) {
  return S_ISCHR(st.st_mode) && major(st.st_rdev) == 5 && minor(st.st_rdev) == 2;
}
// A line of the descriptor's fdinfo that starts with `key`; empty when it has none.
std::string FdInfoLine(const std::string& fdInfo, const char* key) {
  std::ifstream in(fdInfo);
  std::string line;
  while (std::getline(in, line)) {
    // rfind with position 0 only tests whether the line starts with key, without scanning the rest
    // of the line.
    if (line.rfind(key, 0) == 0) {
      return line;
    }
  }
  return {};
}
bool MasterOf(const std::string& fdInfo, unsigned index) {
  std::string line = FdInfoLine(fdInfo, "tty-index:");
  // The offset 10 is the length of "tty-index:", so strtoul reads the number after it. A missing
  // line means this master is not the pair's.
  return !line.empty() && std::strtoul(line.c_str() + 10, nullptr, 10) == index;
}

// Descriptors that never lead to a device node: not worth a stat.
bool NeverADevice(const char* link) {
  // Testing these prefixes on the readlink text saves a stat of the /proc link for descriptors
  // that cannot be the device.
  for (const char* prefix : {"socket:", "pipe:", "anon_inode:"}) {
    if (std::strncmp(link, prefix, std::strlen(prefix)) == 0) {
      return true;
    }
  }
  return false;
}

// Whether any descriptor of the process leads to `target`. The holder of a pseudo-terminal's master
// is the line's other end and does not count, unless it has locked the slave itself: then it uses
// it as a port. A process of another user cannot be looked into without privilege; opendir fails
// then and it counts as not holding the device.
bool HoldsDevice(const std::string& processDir, const struct stat& target) {
  std::string fdDir = processDir + "/fd";
  DIR* dir = opendir(fdDir.c_str());
  if (dir == nullptr) {
    return false;
  }
  const bool pty = IsPtySlave(target);
  bool found = false;
  bool locked = false;
  bool otherEnd = false;
  while (dirent* entry = readdir(dir)) {
    if (!AllDigits(entry->d_name)) {
      continue;
    }
    const std::string fd = fdDir + "/" + entry->d_name;
    char link[64];
    // The link is read only to filter by prefix, so a name longer than 63 bytes is simply cut
    // short. If readlink fails, the descriptor still goes on to stat.
    ssize_t n = readlink(fd.c_str(), link, sizeof link - 1);
    if (n > 0) {
      link[n] = '\0';
      if (NeverADevice(link)) {
        continue;
      }
    }
    struct stat st {};
    // stat follows the descriptor's link to the object itself, whatever name it was opened by.
    if (stat(fd.c_str(), &st) != 0) {
      continue;
    }
    const std::string fdInfo = processDir + "/fdinfo/" + entry->d_name;
    if (SameNode(st, target)) {
      found = true;
      // Only a lock: line in the slave descriptor's fdinfo marks the master holder as using the
      // line as a port itself.
      locked = locked || (pty && !FdInfoLine(fdInfo, "lock:").empty());
    } else if (pty && IsPtyMaster(st) && MasterOf(fdInfo, PtyIndex(target))) {
      otherEnd = true;
    }
    // A non-pty target needs just one match. For a pty, the scan goes on until a lock is seen,
    // because a master descriptor later in the list could still mark the process as the line's
    // other end.
    if (found && (!pty || locked)) {
      break;
    }
  }
  closedir(dir);
  // A process holding both ends of a pty without a lock is its other end and is not reported.
  return found && (!otherEnd || locked);
}

// The device's own name (ttyS0 for COM1, ttyUSB0 for a by-id link), as systemd's units use it.
std::string KernelName(const std::string& device) {
  // realpath follows links such as a by-id name to the real node. When it fails, the name as given
  // is used, and free on a null pointer does nothing.
  char* resolved = realpath(device.c_str(), nullptr);
  std::string path = resolved != nullptr ? resolved : device;
  std::free(resolved);
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// What to do about a program known to take serial ports for its own; empty for any other.
std::string AdviceFor(const std::string& program, const std::string& device) {
  // Names are matched exactly against the comm text, which is what ProgramName returns.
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

// The command-line tool's process name, as /proc/PID/comm gives it.
constexpr const char* kCliProgram = "wickflash-cli";

// "wickflash-cli (pid 4242) is upgrading a box on it; wait for it to end."
std::string UpgradingText(const std::vector<DeviceHolder>& holders) {
  // Separators come out as "" before the first name, " and " before the last and ", " between the
  // others. Three holders give "a (pid 1), b (pid 2) and c (pid 3) are upgrading…".
  std::string text;
  for (size_t i = 0; i < holders.size(); ++i) {
    text += (i == 0                    ? ""
             : i + 1 == holders.size() ? " and "
                                       : ", ") +
            holders[i].program + " (pid " + std::to_string(holders[i].pid) + ")";
  }
  return text + (holders.size() == 1 ? " is" : " are") +
         " upgrading a box on it; wait for it to end.";
}

constexpr const char* kCheckAdapter = "Check the port name and that the adapter is plugged in.";

// A lock held by another open shows as EWOULDBLOCK (EAGAIN); to the user both are a busy port.
bool IsBusy(int error) {
  return error == EBUSY || error == EWOULDBLOCK || error == EAGAIN;
}

// "a", "a and b", "a, b and c".
std::string JoinedList(const std::vector<std::string>& items) {
  // An empty list gives an empty string, and one item gives the item alone.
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
  // The resolved device is shown in parentheses only when it adds something. An empty or identical
  // device leaves just the port name.
  return port == device || device.empty() ? port : port + " (" + device + ")";
}

}  // namespace

std::vector<DeviceHolder> FindDeviceHolders(const std::string& device,
                                            const std::string& procRoot) {
  std::vector<DeviceHolder> holders;
  struct stat target {};
  // A node that cannot be stat'ed has nothing to compare against, so no holders are reported.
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
    // This process is left out, so a descriptor the program itself has open to the port never
    // shows up as a holder.
    if (pid != self && HoldsDevice(processDir, target)) {
      holders.push_back({pid, ProgramName(processDir)});
    }
  }
  closedir(proc);
  // Sorting by pid gives a steady order in the messages, whatever order readdir returned.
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

namespace {

// The terminals this process writes to or reads from: /dev/tty, its controlling terminal (the
// seventh field of /proc/self/stat), and those of its standard descriptors.
std::vector<dev_t> OwnTerminals() {
  // /dev/tty is always counted, even with no controlling terminal.
  std::vector<dev_t> terminals = {makedev(5, 0)};
  std::ifstream in("/proc/self/stat");
  std::string stat;
  std::getline(in, stat);
  // The search runs from the last ')', because the command name inside the parentheses may itself
  // hold spaces or ')'.
  size_t close = stat.rfind(')');
  if (close != std::string::npos) {
    // After the name: state, ppid, pgrp, session, tty_nr.
    unsigned long ttyNr = 0;
    char state = 0;
    long ppid = 0;
    long pgrp = 0;
    long session = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %ld %ld %ld %lu", &state, &ppid, &pgrp, &session,
                    &ttyNr) == 5 &&
        ttyNr != 0) {
      // tty_nr keeps the major in bits 8–19 and the minor in bits 0–7 plus 20–31. For example,
      // 0x8800 gives major 0x88 (136) and minor 0, and 0 means no controlling terminal.
      terminals.push_back(
          makedev((ttyNr >> 8) & 0xfff, (ttyNr & 0xff) | ((ttyNr >> 12) & 0xfff00)));
    }
  }
  for (int fd = 0; fd <= 2; ++fd) {
    struct stat st {};
    if (isatty(fd) && fstat(fd, &st) == 0 && S_ISCHR(st.st_mode)) {
      terminals.push_back(st.st_rdev);
    }
  }
  return terminals;
}

std::string Octal(mode_t mode) {
  char text[8];
  // The type bits are masked off, so a character device with mode 020660 prints as "0660".
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

std::string GroupText(const DeviceAccess& a) {
  return a.groupName.empty() ? "group " + std::to_string(a.group) : "group " + a.groupName;
}

std::string OwnTerminalText() {
  return "it is this program's own terminal, where you type and read its messages; the box's "
         "protocol would garble it. Give the serial port the box is on, such as /dev/ttyUSB0 or "
         "COM1.";
}

}  // namespace

bool IsOwnTerminal(const std::string& device) {
  struct stat st {};
  // Only character devices can be terminals, so a missing node or any other type is never this
  // program's terminal.
  if (stat(device.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) {
    return false;
  }
  const std::vector<dev_t> own = OwnTerminals();
  return std::find(own.begin(), own.end(), st.st_rdev) != own.end();
}

std::optional<DeviceAccess> ReadDeviceAccess(const std::string& device) {
  struct stat st {};
  // This is the only case that gives no facts. A failed name lookup just leaves ownerName or
  // groupName empty.
  if (stat(device.c_str(), &st) != 0) {
    return std::nullopt;
  }
  DeviceAccess a;
  a.owner = st.st_uid;
  a.group = st.st_gid;
  a.mode = st.st_mode & 07777;
  std::vector<char> buffer(16384);
  passwd pw{};
  passwd* pwFound = nullptr;
  // The same buffer serves both lookups and the later one for the current user. The names are
  // copied into strings at once, before the buffer is reused.
  if (getpwuid_r(st.st_uid, &pw, buffer.data(), buffer.size(), &pwFound) == 0 && pwFound) {
    a.ownerName = pw.pw_name;
  }
  group gr{};
  group* grFound = nullptr;
  if (getgrgid_r(st.st_gid, &gr, buffer.data(), buffer.size(), &grFound) == 0 && grFound) {
    a.groupName = gr.gr_name;
  }
  // groupNow means the group this process runs with now: its effective group or any supplementary
  // group it carries.
  a.groupNow = getegid() == st.st_gid;
  int count = getgroups(0, nullptr);
  if (count > 0) {
    std::vector<gid_t> groups(static_cast<size_t>(count));
    count = getgroups(count, groups.data());
    for (int i = 0; i < count; ++i) {
      a.groupNow = a.groupNow || groups[static_cast<size_t>(i)] == st.st_gid;
    }
  }
  // groupOnAccount means the groups the account database lists for the real user. These include a
  // group added after this login started, which is what the "log in again" advice depends on.
  if (getpwuid_r(getuid(), &pw, buffer.data(), buffer.size(), &pwFound) == 0 && pwFound) {
    int n = 64;
    std::vector<gid_t> groups(static_cast<size_t>(n));
    // When 64 slots are too few, getgrouplist fails and sets n to the count it needs, so the list
    // is resized and read again.
    if (getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &n) < 0 && n > 0) {
      groups.resize(static_cast<size_t>(n));
      getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &n);
    }
    for (int i = 0; i < n && i < static_cast<int>(groups.size()); ++i) {
      a.groupOnAccount = a.groupOnAccount || groups[static_cast<size_t>(i)] == st.st_gid;
    }
  }
  return a;
}

std::string PermissionAdvice(const std::string& device, const DeviceAccess& a) {
  // The group needs both read and write (0060). Mode 0620 gives 0020, so it does not count as
  // group-usable.
  const bool groupMayUse = (a.mode & 0060) == 0060;
  const std::string where =
      device + " belongs to " + GroupText(a) + " (mode " + Octal(a.mode) + ")";
  // The cases are ordered from most to least telling. A world-usable node, or a group this login
  // already has, rules out plain permissions before any advice to join a group is given.
  if ((a.mode & 0006) == 0006) {
    return where +
           ", which lets everyone use it, so something else keeps you out (an access "
           "control list or a security module). Ask the administrator.";
  }
  if (groupMayUse && a.groupOnAccount && !a.groupNow) {
    return "You are in the " + (a.groupName.empty() ? GroupText(a) : a.groupName) +
           " group, but this login started before you were added: log in again (or run newgrp " +
           (a.groupName.empty() ? std::to_string(a.group) : a.groupName) + " for one shell).";
  }
  if (groupMayUse && a.groupNow) {
    return where +
           " and this login has that group, so something else keeps you out (an access "
           "control list or a security module). Ask the administrator.";
  }
  if (groupMayUse && a.groupName == "dialout") {
    return "Add yourself to the dialout group (sudo adduser $USER dialout), then log in again.";
  }
  if (groupMayUse) {
    const std::string name = a.groupName.empty() ? std::to_string(a.group) : a.groupName;
    return where + ": add yourself to that group (sudo adduser $USER " + name +
           "), then log in again.";
  }
  const std::string giveBack = "sudo chgrp dialout " + device + " && sudo chmod 0660 " + device;
  // A tty-owned node that the group cannot use is taken as one a login prompt has left, hence the
  // steps to stop the prompt and hand the port back.
  if (a.groupName == "tty") {
    std::string name = device.substr(device.rfind('/') + 1);
    return where +
           ", as a login prompt leaves it: only its owner may use it. Stop the login prompt "
           "if it still runs (sudo systemctl stop serial-getty@" +
           name +
           ".service), then give the port back to the dialout group (sudo udevadm trigger "
           "--action=add " +
           device + ", or " + giveBack + ").";
  }
  return where + (a.ownerName.empty() ? "" : ", owner " + a.ownerName) +
         ": no group may use it. Give it to the dialout group (" + giveBack +
         "), or have a udev rule do so (GROUP=\"dialout\", MODE=\"0660\").";
}

DeviceFacts LookAtDevice(const std::string& device, int error) {
  DeviceFacts facts;
  // Only the facts the message will use are gathered. A busy port that is this program's own
  // terminal skips the /proc scan.
  if (IsBusy(error)) {
    facts.ownTerminal = IsOwnTerminal(device);
    if (!facts.ownTerminal) {
      facts.holders = FindDeviceHolders(device);
    }
  } else if (error == EACCES || error == EPERM) {
    facts.access = ReadDeviceAccess(device);
  }
  return facts;
}

std::string ExplainOpenFailure(const std::string& port, const std::string& device, int error) {
  return ExplainOpenFailureFrom(port, device, error, LookAtDevice(device, error));
}

// This overload reuses holders that were already found. It neither checks for the own terminal nor
// reads the access facts.
std::string ExplainOpenFailure(const std::string& port, const std::string& device, int error,
                               const std::vector<DeviceHolder>& holders) {
  DeviceFacts facts;
  facts.holders = holders;
  return ExplainOpenFailureFrom(port, device, error, facts);
}

std::string ExplainOpenFailureFrom(const std::string& port, const std::string& device, int error,
                                   const DeviceFacts& facts) {
  std::string wrong;
  const std::optional<PortAddress> address = ParsePortAddress(port, wrong);
  if (!address) {
    // A port that does not parse is reported in the parser's own words, held in wrong.
    return "cannot open " + wrong + ".";
  }
  if (address->IsNetwork()) {
    return ExplainNetworkFailure(*address, error);
  }
  std::string text = "cannot open " + Where(port, device) + ": ";
  if (IsBusy(error) && facts.ownTerminal) {
    return text + OwnTerminalText();
  }
  if (IsBusy(error)) {
    const std::vector<DeviceHolder>& holders = facts.holders;
    // Another run of this tool: closing it would cut a box off mid-image.
    const auto upgrading = [](const DeviceHolder& h) { return h.program == kCliProgram; };
    // Only when every holder is another run of the CLI is the port described as busy with an
    // upgrade instead of held.
    if (!holders.empty() && std::all_of(holders.begin(), holders.end(), upgrading)) {
      return text + "busy: " + UpgradingText(holders);
    }
    // EAGAIN and EWOULDBLOCK are worded as EBUSY too, so every busy case reads the same.
    text += SystemReason(EBUSY);
    if (holders.empty()) {
      return text + ". It is in use by another program; close it, then try again.";
    }
    text += ". It is " + HeldByText(holders) + ".";
    std::set<std::string> advised;
    std::vector<std::string> others;
    for (const DeviceHolder& h : holders) {
      // The set keeps one piece of advice per program name, even when several processes of that
      // program hold the port.
      if (!advised.insert(h.program).second) {
        continue;
      }
      // Programs with no advice of their own are collected so that they share one "Close …"
      // sentence at the end.
      std::string advice = upgrading(h) ? UpgradingText({h}) : AdviceFor(h.program, device);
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
    // An error of 0 is handled together with ENOTTY and reported as "not a serial port".
    case 0:
    case ENOTTY:
      return text + "not a serial port. Choose a serial device, such as /dev/ttyUSB0.";
    case EACCES:
    case EPERM:
      return text + SystemReason(error) + ". " +
             (facts.access ? PermissionAdvice(device, *facts.access)
                           : "Add yourself to the dialout group (sudo adduser $USER dialout), "
                             "then log in again.");
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return text + SystemReason(error) + ". " + kCheckAdapter;
    default:
      return text + SystemReason(error) + ".";
  }
}

std::string ExplainMissingDevice(const std::string& port, const std::string& device,
                                 double seconds) {
  std::string wrong;
  const std::optional<PortAddress> address = ParsePortAddress(port, wrong);
  if (address && address->IsNetwork()) {
    return ExplainAbsentServer(*address, seconds);
  }
  char waited[32];
  // %g drops needless zeros, so 5.0 prints as "5" and 2.5 as "2.5".
  std::snprintf(waited, sizeof waited, "%g", seconds);
  return "cannot open " + Where(port, device) + ": it did not appear within " + waited + " s. " +
         kCheckAdapter;
}

}  // namespace wick::platform
