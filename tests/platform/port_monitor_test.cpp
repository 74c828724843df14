#include "platform/port_monitor.h"

#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/engine_fixture.h"

namespace wick::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Change {
  std::string path;
  PortChange change;
  bool operator==(const Change&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Change& c) {
  return os << (c.change == PortChange::kAppeared ? "+ " : "- ") << c.path;
}

// A /dev of the test's own: nodes are plain files, stable names are links, as udev makes them.
class PortMonitorTest : public ::testing::Test {
 protected:
  PortMonitorTest() : dev_(dir_.path() + "/dev"), byId_(dev_ + "/serial/by-id") {
    fs::create_directories(dev_);
  }

  void Touch(const std::string& path) { std::ofstream(path) << ""; }

  std::unique_ptr<PortMonitor> Start() {
    auto monitor = std::make_unique<PortMonitor>(
        [this](const std::string& path, PortChange change) {
          std::lock_guard lock(mu_);
          seen_.push_back({path, change});
          cv_.notify_all();
        },
        PortFolders{dev_, byId_});
    EXPECT_TRUE(monitor->ok()) << monitor->error();
    return monitor;
  }

  // Waits up to a second for `count` changes in all; returns those seen.
  std::vector<Change> Seen(size_t count) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, 1s, [&] { return seen_.size() >= count; });
    return seen_;
  }

  test::TempDir dir_;
  std::string dev_;
  std::string byId_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Change> seen_;
};

TEST_F(PortMonitorTest, SerialDevicesThatComeAndGoAreReportedWithinASecond) {
  Touch(dev_ + "/ttyS0");  // there before the start: known, not reported
  auto monitor = Start();
  const std::string usb = dev_ + "/ttyUSB0";
  const std::string acm = dev_ + "/ttyACM3";
  Touch(usb);
  Touch(dev_ + "/null");    // not a serial device
  Touch(dev_ + "/ttyUSB");  // no number: not a device name
  ASSERT_EQ(Seen(1), (std::vector<Change>{{usb, PortChange::kAppeared}}));
  fs::remove(usb);
  ASSERT_EQ(Seen(2).size(), 2u);
  Touch(dir_.path() + "/ttyACM3");
  fs::rename(dir_.path() + "/ttyACM3", acm);  // moved in, as some tools make their nodes
  ASSERT_EQ(Seen(3).size(), 3u);
  fs::remove(dev_ + "/ttyS0");
  EXPECT_EQ(Seen(4), (std::vector<Change>{{usb, PortChange::kAppeared},
                                          {usb, PortChange::kDisappeared},
                                          {acm, PortChange::kAppeared},
                                          {dev_ + "/ttyS0", PortChange::kDisappeared}}));
  monitor.reset();
  EXPECT_EQ(seen_.size(), 4u) << "nothing more, nothing twice";
}

TEST_F(PortMonitorTest, TheStableNamesFolderIsFollowedFromBeforeItExists) {
  auto monitor = Start();
  const std::string link = byId_ + "/usb-FTDI_FT232R_USB_UART_A10K-if00-port0";
  // udev makes /dev/serial/by-id with the first adapter's link.
  Touch(dev_ + "/ttyUSB0");
  fs::create_directories(byId_);
  fs::create_symlink("../../ttyUSB0", link);
  ASSERT_EQ(Seen(2), (std::vector<Change>{{dev_ + "/ttyUSB0", PortChange::kAppeared},
                                          {link, PortChange::kAppeared}}));
  // Unplugged: the link and the folder go; plugged in again: both come back.
  fs::remove(link);
  fs::remove(byId_);
  fs::remove(dev_ + "/serial");
  ASSERT_EQ(Seen(3).back(), (Change{link, PortChange::kDisappeared}));
  fs::create_directories(byId_);
  fs::create_symlink("../../ttyUSB0", link);
  EXPECT_EQ(Seen(4).back(), (Change{link, PortChange::kAppeared}));
  monitor.reset();
  EXPECT_EQ(seen_.size(), 4u);
}

TEST_F(PortMonitorTest, ByPathIsWatchedLikeByIdAndTemporaryNamesNeverShow) {
  auto monitor = Start();
  const std::string byPath = dev_ + "/serial/by-path";
  const std::string idLink = byId_ + "/usb-FTDI_FT232R_USB_UART_A10K-if00-port0";
  const std::string pathLink = byPath + "/pci-0000:00:14.0-usb-0:3:1.0-port0";
  // udev makes each link under a temporary name, then renames it into place; by-path comes later
  // than by-id, in a folder of its own.
  fs::create_directories(byId_);
  fs::create_symlink("../../ttyUSB1", byId_ + "/.#usb-left-behind");  // stays: still never shown
  fs::create_symlink("../../ttyUSB0", byId_ + "/.#usb-FTDI_FT232R_USB_UART_A10K-if00-port0b1d");
  fs::rename(byId_ + "/.#usb-FTDI_FT232R_USB_UART_A10K-if00-port0b1d", idLink);
  fs::create_directories(byPath);
  fs::create_symlink("../../ttyUSB0", byPath + "/.#pci-0000:00:14.0-usb-0:3:1.0-port0f00");
  fs::rename(byPath + "/.#pci-0000:00:14.0-usb-0:3:1.0-port0f00", pathLink);
  ASSERT_EQ(Seen(2).size(), 2u);
  fs::remove(pathLink);
  std::vector<Change> seen = Seen(3);
  monitor.reset();
  EXPECT_EQ(seen, (std::vector<Change>{{idLink, PortChange::kAppeared},
                                       {pathLink, PortChange::kAppeared},
                                       {pathLink, PortChange::kDisappeared}}));
  const PortFolders folders{dev_, byId_};
  EXPECT_TRUE(folders.IsLink(idLink));
  EXPECT_TRUE(folders.IsLink(pathLink));
  EXPECT_FALSE(folders.IsLink(dev_ + "/ttyUSB0"));
}

// Folders of the owner's own (a line's link anywhere): every entry counts; what a folder holds when
// it is first watched is reported, a folder made later is followed from its ancestor, and a folder
// dropped from the set is no longer reported.
TEST_F(PortMonitorTest, FoldersOfTheOwnersOwnAreWatchedToo) {
  const std::string rack = dir_.path() + "/rack";
  const std::string later = dir_.path() + "/later/lines";
  fs::create_directories(rack);
  fs::create_symlink("/nowhere", rack + "/bench-1");  // there before the watch: reported
  auto monitor = Start();
  monitor->WatchFolders({rack, later});
  ASSERT_EQ(Seen(1), (std::vector<Change>{{rack + "/bench-1", PortChange::kAppeared}}));
  fs::create_directories(later);
  fs::create_symlink("/nowhere", later + "/bench-2");
  ASSERT_EQ(Seen(2).back(), (Change{later + "/bench-2", PortChange::kAppeared}));
  monitor->WatchFolders({later});
  fs::remove(later + "/bench-2");
  ASSERT_EQ(Seen(3).back(), (Change{later + "/bench-2", PortChange::kDisappeared}));
  fs::remove(rack + "/bench-1");  // no longer watched
  std::this_thread::sleep_for(300ms);
  monitor.reset();
  EXPECT_EQ(seen_.size(), 3u);
}

TEST_F(PortMonitorTest, WaitForPathWakesWhenTheDeviceAppearsAndGivesUpAtItsLimit) {
  const std::string link = byId_ + "/usb-FTDI-if00-port0";
  std::jthread plug([&] {
    std::this_thread::sleep_for(300ms);
    Touch(dev_ + "/ttyUSB0");
    fs::create_directories(byId_);
    fs::create_symlink("../../ttyUSB0", link);
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(WaitForPath(link, 5s));
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 1500ms);
  plug.join();

  start = std::chrono::steady_clock::now();
  EXPECT_TRUE(WaitForPath(link, 0ms)) << "there already";
  EXPECT_FALSE(WaitForPath(dev_ + "/ttyUSB9", 300ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  start = std::chrono::steady_clock::now();
  EXPECT_FALSE(WaitForPath(dev_ + "/ttyUSB9", 10s, [] { return true; }));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << "a stop ends the wait";
}

}  // namespace
}  // namespace wick::platform
