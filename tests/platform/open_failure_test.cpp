/*
 * Turns a failed open of a serial device into a message with advice, and finds the processes that
 * hold a device. The message is built from the errno, from the device's owner, group and mode
 * against the user's groups, and from the holders found. Holder forks a child that opens a device
 * and execs sleep, so that FindDeviceHolders has a real process to find and name. Another test
 * builds a process tree of folders and links under a temporary folder and passes it as the root to
 * search. Pseudo-terminals opened through OpenTermiosDevice show that a held port, or this
 * process's own terminal, is refused.
 */
#include "platform/open_failure.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/termios_device.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/pty.h"

namespace wick::platform {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Every message must start with the port, its device in brackets and the errno text, then hold the
// advice. An error of 0 is read as a device that opened but is no terminal, and EWOULDBLOCK as
// busy. With several holders, a program with its own advice gets it once, the rest share one
// "Close ..." sentence, and another run of this tool gets "wait" instead of "close".
TEST(OpenFailure, EachReasonSaysWhatToDo) {
  // An empty holder list for the cases that name no holder.
  const std::vector<DeviceHolder> none;
  const struct {
    const char* what;
    int error;
    std::vector<DeviceHolder> holders;
    const char* start;
    const char* advice;
  } cases[] = {
      {"no permission", EACCES, none, "cannot open COM3 (/dev/ttyS2): Permission denied. ",
       "Add yourself to the dialout group (sudo adduser $USER dialout), then log in again."},
      {"not permitted", EPERM, none, "cannot open COM3 (/dev/ttyS2): Operation not permitted. ",
       "sudo adduser $USER dialout"},
      {"no such device node", ENOENT, none, "cannot open COM3 (/dev/ttyS2): No such file",
       "Check the port name and that the adapter is plugged in."},
      {"driver without device", ENODEV, none, "cannot open COM3 (/dev/ttyS2): No such device.",
       "that the adapter is plugged in"},
      {"unplugged", ENXIO, none, "cannot open COM3 (/dev/ttyS2): No such device or address.",
       "that the adapter is plugged in"},
      {"not a tty", ENOTTY, none, "cannot open COM3 (/dev/ttyS2): not a serial port.",
       "Choose a serial device"},
      {"opened but not a tty", 0, none, "cannot open COM3 (/dev/ttyS2): not a serial port.",
       "Choose a serial device"},
      {"busy, holder unknown", EBUSY, none,
       "cannot open COM3 (/dev/ttyS2): Device or resource busy.",
       "It is in use by another program; close it, then try again."},
      {"lock held", EWOULDBLOCK, none, "cannot open COM3 (/dev/ttyS2): Device or resource busy.",
       "in use by another program"},
      {"ModemManager",
       EBUSY,
       {{812, "ModemManager"}},
       "cannot open COM3 (/dev/ttyS2): Device",
       "It is held by ModemManager (pid 812). Stop ModemManager (sudo systemctl stop "
       "ModemManager), or keep it off this adapter with a udev rule that sets "
       "ENV{ID_MM_DEVICE_IGNORE}=\"1\"."},
      {"brltty",
       EBUSY,
       {{415, "brltty"}},
       "cannot open COM3 (/dev/ttyS2): Device",
       "It is held by brltty (pid 415). Remove brltty (sudo apt remove brltty) or disable its "
       "udev rules"},
      {"login prompt",
       EBUSY,
       {{77, "agetty"}},
       "cannot open COM3 (/dev/ttyS2): Device",
       "It is held by agetty (pid 77). Stop the login prompt on it (sudo systemctl stop "
       "serial-getty@ttyS2.service)."},
      {"several holders, one advice each",
       EBUSY,
       {{9, "minicom"}, {10, "minicom"}, {11, "brltty"}, {12, "cat"}},
       "cannot open COM3 (/dev/ttyS2): Device",
       "It is held by minicom (pid 9), minicom (pid 10), brltty (pid 11) and cat (pid 12). Remove "
       "brltty (sudo apt remove brltty) or disable its udev rules; it takes USB serial adapters "
       "for Braille displays. Close minicom and cat, then try again."},
      {"another run of wickflash-cli: waiting, not closing, is the advice",
       EBUSY,
       {{4242, "wickflash-cli"}},
       "cannot open COM3 (/dev/ttyS2): busy: ",
       "wickflash-cli (pid 4242) is upgrading a box on it; wait for it to end."},
      {"wickflash-cli among others",
       EBUSY,
       {{9, "minicom"}, {4242, "wickflash-cli"}},
       "cannot open COM3 (/dev/ttyS2): Device",
       "It is held by minicom (pid 9) and wickflash-cli (pid 4242). wickflash-cli (pid 4242) is "
       "upgrading a box on it; wait for it to end. Close minicom, then try again."},
      {"anything else", EIO, none, "cannot open COM3 (/dev/ttyS2): Input/output error.", ""},
  };
  for (const auto& c : cases) {
    // The holders are passed in, so no process is looked up here.
    std::string text = ExplainOpenFailure("COM3", "/dev/ttyS2", c.error, c.holders);
    EXPECT_THAT(text, AllOf(StartsWith(c.start), HasSubstr(c.advice))) << c.what;
  }
  EXPECT_EQ(ExplainOpenFailure("/dev/ttyUSB0", "/dev/ttyUSB0", EIO, {}),
            "cannot open /dev/ttyUSB0: Input/output error.")
      << "the device is named once when the port is its path";
  // The wait is given in seconds and printed as given: 2.5 comes out as "2.5 s".
  EXPECT_EQ(ExplainMissingDevice("/dev/ttyUSB0", "/dev/ttyUSB0", 2.5),
            "cannot open /dev/ttyUSB0: it did not appear within 2.5 s. Check the port name and "
            "that the adapter is plugged in.");
}

// Each DeviceAccess is built by hand: owner uid, group gid, mode, owner name, group name, then two
// flags. As the expected texts show, the first flag says this login has the group and the second
// that the user is in it. A group without a name is shown by its number, and mode 0666 sends the
// advice elsewhere, since every user may open the device.
TEST(OpenFailure, PermissionAdviceSaysWhatIsTrueOfTheDevice) {
  const struct {
    const char* what;
    DeviceAccess access;
    const char* advice;
  } cases[] = {
      {"dialout's device, user outside the group",
       {0, 20, 0660, "root", "dialout", false, false},
       "Add yourself to the dialout group (sudo adduser $USER dialout), then log in again."},
      {"added to dialout, not yet logged in again",
       {0, 20, 0660, "root", "dialout", false, true},
       "You are in the dialout group, but this login started before you were added: log in again "
       "(or run newgrp dialout for one shell)."},
      {"left by a login prompt",
       {0, 5, 0620, "root", "tty", false, false},
       "/dev/ttyS1 belongs to group tty (mode 0620), as a login prompt leaves it: only its owner "
       "may "
       "use it. Stop the login prompt if it still runs (sudo systemctl stop "
       "serial-getty@ttyS1.service), then give the port back to the dialout group (sudo udevadm "
       "trigger --action=add /dev/ttyS1, or sudo chgrp dialout /dev/ttyS1 && sudo chmod 0660 "
       "/dev/ttyS1)."},
      {"a login prompt's device, user in dialout: still not dialout's advice",
       {0, 5, 0620, "root", "tty", false, false},
       "belongs to group tty"},
      {"another group's device",
       {0, 46, 0660, "root", "plugdev", false, false},
       "/dev/ttyS1 belongs to group plugdev (mode 0660): add yourself to that group (sudo adduser "
       "$USER plugdev), then log in again."},
      {"a group without a name",
       {0, 1234, 0660, "root", "", false, false},
       "belongs to group 1234 (mode 0660): add yourself to that group (sudo adduser $USER 1234)"},
      {"no group may use it",
       {0, 0, 0600, "root", "root", false, false},
       "/dev/ttyS1 belongs to group root (mode 0600), owner root: no group may use it. Give it to "
       "the dialout group (sudo chgrp dialout /dev/ttyS1 && sudo chmod 0660 /dev/ttyS1), or have a "
       "udev rule do so"},
      {"the group is had already",
       {0, 20, 0660, "root", "dialout", true, true},
       "and this login has that group, so something else keeps you out"},
      {"everyone may use it",
       {0, 20, 0666, "root", "dialout", false, false},
       "which lets everyone use it, so something else keeps you out"},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(PermissionAdvice("/dev/ttyS1", c.access), HasSubstr(c.advice)) << c.what;
  }
  // A tty-group device with mode 0620 gets no advice to join a group, because the group has write
  // access only.
  EXPECT_THAT(PermissionAdvice("/dev/ttyS1", cases[2].access), Not(HasSubstr("adduser")));

  // ExplainOpenFailureFrom takes facts already gathered, so for EACCES the permission advice
  // follows the errno text word for word.
  DeviceFacts facts;
  facts.access = cases[2].access;
  EXPECT_EQ(ExplainOpenFailureFrom("COM2", "/dev/ttyS1", EACCES, facts),
            "cannot open COM2 (/dev/ttyS1): Permission denied. " +
                PermissionAdvice("/dev/ttyS1", cases[2].access));
}

// ReadDeviceAccess works on any path: a regular file chmodded to 0620 comes back with that mode,
// this user as owner, and groupNow set because a new file gets the process's group.
TEST(OpenFailure, DeviceAccessIsReadFromTheDevice) {
  test::TempDir dir;
  const std::string file = dir.path() + "/ttyX";
  std::ofstream(file) << "";
  ASSERT_EQ(chmod(file.c_str(), 0620), 0);
  std::optional<DeviceAccess> access = ReadDeviceAccess(file);
  ASSERT_TRUE(access.has_value());
  EXPECT_EQ(access->mode, 0620u);
  EXPECT_EQ(access->owner, getuid());
  EXPECT_TRUE(access->groupNow) << "a file this process made has its group";
  // A path that does not exist gives no value rather than a failure.
  EXPECT_FALSE(ReadDeviceAccess(dir.path() + "/none").has_value());
}

// A child process that holds the device open as its standard input, the way `sleep 100 <tty`
// would, until the test ends; with `alsoHold`, a copy of that descriptor too; with `lock`, the
// device locked.
class Holder {
 public:
  // The child opens without O_NOCTTY so that the device does not become its controlling terminal,
  // and moves it to descriptor 0 so that it survives exec. The descriptor alsoHold, inherited
  // through fork, is duplicated so the child holds it too. Any failed step exits with 127, so the
  // child never becomes sleep and the wait below reports that.
  explicit Holder(const std::string& device, int alsoHold = -1, bool lock = false) {
    pid_ = fork();
    if (pid_ == 0) {
      int fd = open(device.c_str(), O_RDWR | O_NOCTTY);
      if (fd < 0 || dup2(fd, 0) < 0 || (alsoHold >= 0 && dup(alsoHold) < 0) ||
          (lock && flock(0, LOCK_EX) != 0)) {
        _exit(127);
      }
      // 30 s outlasts a test; the destructor ends it sooner.
      execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
      _exit(127);
    }
    // Once exec has happened the process is named sleep and has the device open.
    for (int i = 0; i < 200 && pid_ > 0; ++i) {
      // The command name in /proc changes to sleep only after exec, so it is polled up to 200
      // times 10 ms, about 2 s. When fork failed, pid_ is negative and the loop is skipped.
      std::ifstream comm("/proc/" + std::to_string(pid_) + "/comm");
      std::string name;
      std::getline(comm, name);
      if (name == "sleep") {
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "the holder did not start";
  }
  // Killing and then reaping the child frees the device and removes its /proc entry before the
  // next test.
  ~Holder() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }

 private:
  // Stays -1 when fork fails; the wait loop and the destructor both test for that.
  pid_t pid_ = -1;
};

// Both this process and the child hold the slave, yet only the child may be named.
TEST(OpenFailure, ABusyPortNamesTheProgramAndPidThatHoldIt) {
  test::Pty pty;  // this process holds the slave too, and is never named
  test::TempDir dir;
  Holder holder(pty.slavePath());
  const std::string held = "held by sleep (pid " + std::to_string(holder.pid()) + ")";

  // Exactly one holder is found: the sleep child, by pid and program name.
  std::vector<DeviceHolder> holders = FindDeviceHolders(pty.slavePath());
  ASSERT_EQ(holders.size(), 1u);
  EXPECT_EQ(holders[0].pid, holder.pid());
  EXPECT_EQ(holders[0].program, "sleep");
  // With no holders passed in, ExplainOpenFailure looks them up itself, so the child's pid is in
  // the text and this process's pid is not.
  EXPECT_THAT(ExplainOpenFailure(pty.slavePath(), pty.slavePath(), EBUSY),
              AllOf(HasSubstr(held), HasSubstr("Close sleep, then try again."),
                    Not(HasSubstr("(pid " + std::to_string(getpid()) + ")"))));

  // A stable name (a link such as /dev/serial/by-id/...) leads to the same device.
  std::string link = dir.path() + "/usb-FTDI_FT232R_A1-if00-port0";
  // The link leads to the slave, so the holder search resolves it and names the same child.
  ASSERT_EQ(symlink(pty.slavePath().c_str(), link.c_str()), 0);
  EXPECT_THAT(ExplainOpenFailure(link, link, EBUSY), HasSubstr(held));

  // A path that does not exist has no holders and does not fail.
  EXPECT_TRUE(FindDeviceHolders(dir.path() + "/none").empty()) << "a missing device has no holder";
}

// The process tree is folders and links under a temporary root. Entry 812 has links to a
// directory, to a missing path and to the slave, and only the last matches. Entry 900 has no fd
// folder and 901 has a file in its place; both are passed over. The entries named self and this
// process's pid also point at the slave but are left out, as this process is never counted.
TEST(OpenFailure, ProcessEntriesThatCannotBeReadAreSkipped) {
  test::Pty pty;
  test::TempDir proc;
  namespace fs = std::filesystem;
  // Makes a process folder with a comm file ending in a newline, as real comm files do, and
  // returns the folder.
  auto process = [&](const std::string& pid, const std::string& comm) {
    fs::create_directories(proc.path() + "/" + pid);
    std::ofstream(proc.path() + "/" + pid + "/comm") << comm << "\n";
    return proc.path() + "/" + pid;
  };
  // The one holder: a descriptor among others that lead elsewhere or nowhere.
  std::string mm = process("812", "ModemManager");
  fs::create_directories(mm + "/fd");
  fs::create_directory_symlink("/", mm + "/fd/0");
  fs::create_symlink("/nonexistent", mm + "/fd/1");
  fs::create_symlink(pty.slavePath(), mm + "/fd/7");
  process("900", "gone");  // no fd folder: exited, or hidden
  std::ofstream(process("901", "odd") + "/fd") << "not a folder";  // cannot be listed
  for (std::string name : {std::string("self"), std::to_string(getpid())}) {
    fs::create_directories(process(name, "this one") + "/fd");  // never this process itself
    fs::create_symlink(pty.slavePath(), proc.path() + "/" + name + "/fd/3");
  }

  // The root to search is passed as the second argument in place of /proc.
  std::vector<DeviceHolder> holders = FindDeviceHolders(pty.slavePath(), proc.path());
  ASSERT_EQ(holders.size(), 1u);
  EXPECT_EQ(holders[0].pid, 812);
  EXPECT_EQ(holders[0].program, "ModemManager");
  // A root that does not exist gives an empty list.
  EXPECT_TRUE(FindDeviceHolders(pty.slavePath(), proc.path() + "/none").empty());
}

// The child took no lock, yet the open is refused with EBUSY, so the open itself looks for other
// holders and not only for a lock.
TEST(OpenFailure, APortAnotherProgramHoldsDoesNotOpenAndTheReasonNamesIt) {
  test::Pty pty;
  Holder holder(pty.slavePath());  // a terminal program that did not lock the port
  auto dev = OpenTermiosDevice(pty.slavePath());
  EXPECT_FALSE(dev->IsValid());
  EXPECT_EQ(dev->LastError(), EBUSY);
  EXPECT_THAT(ExplainOpenFailure(pty.slavePath(), pty.slavePath(), dev->LastError()),
              HasSubstr("held by sleep (pid " + std::to_string(holder.pid()) + ")"));

  // The same device by another name (a stable link) is the same held device.
  test::TempDir dir;
  const std::string link = dir.path() + "/usb-FTDI_FT232R_A1-if00-port0";
  ASSERT_EQ(symlink(pty.slavePath().c_str(), link.c_str()), 0);
  EXPECT_FALSE(OpenTermiosDevice(link)->IsValid());
  // Names are compared by the device they lead to; the next lines show that names of devices that
  // are not there compare by their path, so "./" makes no difference.
  EXPECT_TRUE(SameDevice(link, pty.slavePath()));
  EXPECT_FALSE(SameDevice(link, dir.path() + "/ttyUSB7"));
  EXPECT_TRUE(SameDevice(dir.path() + "/ttyUSB7", dir.path() + "/./ttyUSB7"))
      << "devices that are not there compare by name";
}

// The child holds the master and a slave of the same terminal, as the process at the box's end
// does; such a process is not counted as a holder, and neither is this one, so the open succeeds.
TEST(OpenFailure, ThePseudoTerminalsOtherEndAndThisProcessDoNotHoldIt) {
  test::Pty pty;  // this process holds the master and a slave descriptor
  // The box's process holds the master and keeps a slave open until the tool speaks.
  Holder box(pty.slavePath(), pty.master());
  EXPECT_TRUE(FindDeviceHolders(pty.slavePath()).empty());
  auto dev = OpenTermiosDevice(pty.slavePath());
  EXPECT_TRUE(dev->IsValid()) << dev->LastError();

  // One that has locked the slave uses it as a port, whatever else it holds.
  test::Pty other;
  // With lock set, the child flocks the slave, and that makes it a holder even though it also
  // holds the master.
  Holder locker(other.slavePath(), other.master(), true);
  std::vector<DeviceHolder> holders = FindDeviceHolders(other.slavePath());
  ASSERT_EQ(holders.size(), 1u);
  EXPECT_EQ(holders[0].pid, locker.pid());
}

// Checked only where /dev/tty exists on this machine.
TEST(OpenFailure, TheProcesssOwnTerminalIsRefusedAsAPort) {
  if (access("/dev/tty", F_OK) == 0) {
    EXPECT_TRUE(IsOwnTerminal("/dev/tty"));
    auto dev = OpenTermiosDevice("/dev/tty");
    EXPECT_FALSE(dev->IsValid());
    EXPECT_THAT(ExplainOpenFailure("/dev/tty", "/dev/tty", dev->LastError()),
                HasSubstr("it is this program's own terminal"));
  }
  // Three terminals: one to become the child's controlling terminal, one for its standard input,
  // and one it has no tie to.
  test::Pty ctty;
  test::Pty input;
  test::Pty other;
  EXPECT_FALSE(IsOwnTerminal(other.slavePath()));
  // A child of its own session takes one terminal as its controlling terminal and another as its
  // standard input; it answers in its exit code.
  pid_t pid = fork();
  // setsid starts a session with no controlling terminal, so the open below, without O_NOCTTY,
  // makes that slave the session's terminal.
  if (pid == 0) {
    setsid();
    int fd = open(ctty.slavePath().c_str(), O_RDWR);  // without O_NOCTTY: becomes the terminal
    int in = open(input.slavePath().c_str(), O_RDWR | O_NOCTTY);
    // Exit code 10 marks a failed setup and can never look like a pass.
    if (fd < 0 || in < 0 || dup2(in, 0) < 0) {
      _exit(10);
    }
    int result = 0;
    // Each check adds a bit, 0 when it holds: the own-terminal bits for the controlling terminal
    // and the input, then whether the unrelated terminal opens. If only the input check fails, the
    // bits are 0, 1, 0 and the exit code is 2; a pass is 0.
    for (const std::string& path : {ctty.slavePath(), input.slavePath()}) {
      result = result * 2 + (IsOwnTerminal(path) && !OpenTermiosDevice(path)->IsValid() &&
                                     ExplainOpenFailure(path, path, EBUSY).find("own terminal") !=
                                         std::string::npos
                                 ? 0
                                 : 1);
    }
    result = result * 2 + (OpenTermiosDevice(other.slavePath())->IsValid() ? 0 : 1);
    _exit(result);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "bits: controlling terminal, standard input, another one";
}

}  // namespace
}  // namespace wick::platform
