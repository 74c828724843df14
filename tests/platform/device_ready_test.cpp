/*
 * Checks when a newly appeared serial device counts as ready, using a udev run-time folder kept in
 * a temporary directory whose control file and per-device database entry the fixture writes by
 * hand. Without the control file, readiness is a fixed settle pause after the device was seen.
 * With it, readiness waits for a database entry newer than the device, capped at kUdevReadyLimit.
 * NewDevice is probed at explicit clock points, while WaitUntilReady is timed against a thread
 * that writes the entry late.
 */
#include "platform/device_ready.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/engine_fixture.h"
#include "tests/support/pty.h"

namespace wick::platform {
namespace {

using namespace std::chrono_literals;

// udev's run-time folder of the test's own; a pseudo-terminal's slave is the device node.
class DeviceReady : public ::testing::Test {
 protected:
  // Only the data folder is made here; UdevRunning writes the control file, so a fresh fixture
  // stands for a machine where udev is not running.
  DeviceReady() {
    udev_.control = dir_.path() + "/control";
    udev_.data = dir_.path() + "/data";
    std::filesystem::create_directories(udev_.data);
  }
  void UdevRunning() { std::ofstream(udev_.control) << ""; }
  // udev's database entry of the device, written now or at `when` (seconds since the epoch).
  std::string Entry() {
    struct stat st {};
    // The entry's name comes from the slave's device numbers: major 136 and minor 3 give
    // data/c136:3.
    EXPECT_EQ(stat(pty_.slavePath().c_str(), &st), 0);
    return udev_.data + "/c" + std::to_string(major(st.st_rdev)) + ":" +
           std::to_string(minor(st.st_rdev));
  }
  void Finish(time_t when = 0) {
    std::ofstream(Entry()) << "I:1\n";
    if (when != 0) {
      // Access and modification times are both set, to one second past the epoch for when = 1, so
      // the entry predates the device.
      timespec times[2] = {{when, 0}, {when, 0}};
      utimensat(AT_FDCWD, Entry().c_str(), times, 0);
    }
  }

  test::TempDir dir_;
  test::Pty pty_;
  UdevFiles udev_;
};

TEST_F(DeviceReady, WithoutUdevAFixedPause) {
  EXPECT_FALSE(UdevRuns(udev_));
  const auto seen = NewDevice::Clock::now();
  NewDevice fresh(pty_.slavePath(), udev_, seen);
  EXPECT_FALSE(fresh.ByUdev());
  Finish();  // a database without udevd running is not looked at
  // One millisecond short of the settle pause is not ready yet; the pause itself is.
  EXPECT_FALSE(fresh.Ready(seen + kNewDeviceSettle - 1ms));
  EXPECT_TRUE(fresh.Ready(seen + kNewDeviceSettle));
  // At 100 ms after the device was seen, the next look is due when the rest of the pause has run
  // out.
  EXPECT_EQ(fresh.NextLook(seen + 100ms), kNewDeviceSettle - 100ms);
}

TEST_F(DeviceReady, WithUdevOnceItHasWrittenTheDevicesEntryBoundedByItsLimit) {
  UdevRunning();
  const auto seen = NewDevice::Clock::now();
  NewDevice fresh(pty_.slavePath(), udev_, seen);
  EXPECT_TRUE(fresh.ByUdev());
  EXPECT_FALSE(fresh.Ready(seen + 1ms)) << "udev has not handled it yet";
  Finish(1);  // an entry from before the device was made: the adapter's last time in
  EXPECT_FALSE(UdevDoneWith(pty_.slavePath(), udev_));
  EXPECT_FALSE(fresh.Ready(seen + kNewDeviceSettle)) << "no fixed pause where udev runs";
  // Past kUdevReadyLimit the device counts as ready even though no fresh entry was ever written.
  EXPECT_TRUE(fresh.Ready(seen + kUdevReadyLimit)) << "a stuck udev holds no run for ever";
  Finish();
  EXPECT_TRUE(UdevDoneWith(pty_.slavePath(), udev_));
  EXPECT_TRUE(fresh.Ready(seen + 1ms));
  EXPECT_EQ(fresh.NextLook(seen), kReadyLookInterval);
  EXPECT_FALSE(UdevDoneWith(dir_.path() + "/none", udev_));
}

TEST_F(DeviceReady, WaitUntilReadyReturnsWhenUdevIsDoneOrWhenStopped) {
  UdevRunning();
  std::jthread udev([this] {
    std::this_thread::sleep_for(200ms);
    Finish();
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(WaitUntilReady(pty_.slavePath(), {}, udev_));
  auto took = std::chrono::steady_clock::now() - start;
  // The bound is 150 ms rather than 200 ms to leave room for timer slack.
  EXPECT_GE(took, 150ms);
  EXPECT_LT(took, kUdevReadyLimit);
  udev.join();

  std::filesystem::remove(Entry());
  start = std::chrono::steady_clock::now();
  // With the entry removed, a stop callback that answers true at once makes the wait return false
  // within a second.
  EXPECT_FALSE(WaitUntilReady(
      pty_.slavePath(), [] { return true; }, udev_));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

}  // namespace
}  // namespace wick::platform
