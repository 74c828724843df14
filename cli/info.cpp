#include "cli/info.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "cli/flash.h"
#include "platform/open_failure.h"
#include "platform/port_list.h"
#include "platform/port_monitor.h"
#include "protocol/image_plan.h"
#include "protocol/image_prep.h"
#include "protocol/upgrade_kinds.h"

namespace wick::cli {

namespace fs = std::filesystem;

int RunInfo(const std::string& image, int32_t mode) {
  std::vector<uint8_t> file;
  std::string error;
  if (!ReadImage(image, file, error)) {
    std::fprintf(stderr, "cannot use the image %s\n", error.c_str());
    return kExitImage;
  }
  std::printf("file:     %s\n", image.c_str());
  std::printf("size:     %zu bytes\n", file.size());
  std::string guess;
  const std::vector<const UpgradeKind*> guessed = KindsForFile(image);
  for (const UpgradeKind* k : guessed) {
    guess += (guess.empty() ? "" : " or ") + std::string(k->name);
  }
  std::printf("kind:     %s\n", guess.empty() ? "unknown (no .tav, .exx or .tvu extension)"
                                              : (guess + " (from the extension)").c_str());
  // The trailer matters to the kinds whose start codes read a head-and-trailer image.
  const UpgradeKind* shown = mode != 0 ? KindOfMode(mode) : guessed.empty() ? nullptr : guessed[0];
  const bool trailerKind = shown == nullptr || HasHeadAndTrailer(shown->UsualStartCode());
  uint32_t stored = 0;
  uint32_t computed = 0;
  if (trailerKind &&
      !ReadTrailer(file.data(), static_cast<int64_t>(file.size()), stored, computed)) {
    std::printf("trailer:  none (shorter than 4 bytes)\n");
  } else if (!trailerKind) {
    // Raw images carry no trailer.
  } else if (stored == computed) {
    std::printf("trailer:  ok, CRC-32 0x%08x\n", stored);
  } else {
    std::printf("trailer:  MISMATCH, stored 0x%08x, computed 0x%08x\n", stored, computed);
  }
  // Per kind, the same check flash makes before it announces, then each start code the box may
  // ask for.
  int result = kExitOk;
  for (const UpgradeKind& k : UpgradeKinds()) {
    if (mode != 0 && k.mode != mode) {
      continue;
    }
    ImageCheck check = CheckImageBytes(image, file, k);
    if (!check.ok) {
      std::printf("%-10s refused: %s\n", k.name, check.refusal.c_str());
      if (mode != 0) {
        result = kExitImage;
      }
      continue;
    }
    for (const TransferPlan& plan : check.plans) {
      if (!plan.ok) {
        std::printf("%-10s 0x%04x: cannot be sent if the box asks for it: %s\n", k.name, plan.code,
                    plan.reason.c_str());
        continue;
      }
      std::printf(
          "%-10s 0x%04x: prepared %lld bytes, %d blocks from offset 0x%x, %d blank, final CRC "
          "0x%08x, about %s at 115200 baud\n",
          k.name, plan.code, static_cast<long long>(plan.preparedSize), plan.blocks,
          plan.firstOffset, plan.blanks, plan.crc, FormatDuration(plan.seconds).c_str());
    }
  }
  return result;
}

namespace {

void PrintPorts(const std::vector<platform::SerialPortInfo>& ports) {
  if (ports.empty()) {
    std::fprintf(stderr,
                 "no serial devices found (USB adapters show as /dev/ttyUSB*, "
                 "/dev/ttyACM*; COM1 to COM9 name /dev/ttyS0 to /dev/ttyS8)\n");
    return;
  }
  for (const auto& p : ports) {
    std::string line = p.path;
    if (!p.byId.empty()) {
      line += "  " + p.byId;
    }
    auto holders = platform::FindDeviceHolders(p.path);
    if (!holders.empty()) {
      line += "  busy: " + platform::HeldByText(holders);
    }
    std::printf("%s\n", line.c_str());
  }
}

// Where a link points, whether or not that exists yet.
std::string LinkTarget(const std::string& link) {
  std::error_code ec;
  fs::path target = fs::read_symlink(link, ec);
  if (ec) {
    return {};
  }
  return (target.is_absolute() ? target : fs::path(link).parent_path() / target)
      .lexically_normal()
      .string();
}

// The changes the monitor reports on its thread, handed to the main thread through an eventfd.
class ChangeQueue {
 public:
  ChangeQueue() : wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~ChangeQueue() { close(wake_); }
  int fd() const { return wake_; }
  void Push(const std::string& path, platform::PortChange change) {
    {
      std::lock_guard lock(mu_);
      changes_.emplace_back(path, change);
    }
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(wake_, &one, sizeof one);
  }
  std::vector<std::pair<std::string, platform::PortChange>> Take() {
    uint64_t count = 0;
    [[maybe_unused]] ssize_t n = read(wake_, &count, sizeof count);
    std::lock_guard lock(mu_);
    return std::exchange(changes_, {});
  }

 private:
  int wake_;
  std::mutex mu_;
  std::vector<std::pair<std::string, platform::PortChange>> changes_;
};

}  // namespace

int RunPorts() {
  PrintPorts(platform::ListSerialPorts());
  return kExitOk;
}

int WatchPorts() {
  using Clock = std::chrono::steady_clock;

  // Blocked before the monitor's thread starts, so that it inherits the mask and the signals reach
  // only the signalfd.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  int stopFd = signalfd(-1, &stopSignals, SFD_CLOEXEC);

  const platform::PortFolders folders;
  ChangeQueue queue;
  platform::PortMonitor monitor(
      [&queue](const std::string& path, platform::PortChange change) { queue.Push(path, change); },
      folders);
  if (!monitor.ok() || stopFd < 0) {
    std::fprintf(stderr, "cannot watch for serial devices: %s\n",
                 monitor.ok() ? std::strerror(errno) : monitor.error().c_str());
    return kExitUsage;
  }

  std::map<std::string, std::string> shown;      // device -> stable name, as printed
  std::map<std::string, std::string> links;      // stable name -> device
  std::map<std::string, Clock::time_point> due;  // new devices waiting for their stable name
  auto print = [&](const std::string& device, const std::string& byId, char sign) {
    std::printf("%c %s%s%s%s\n", sign, device.c_str(), byId.empty() ? "" : "  (", byId.c_str(),
                byId.empty() ? "" : ")");
    std::fflush(stdout);
  };
  auto linkFor = [&](const std::string& device) {
    for (const auto& [link, target] : links) {
      if (target == device) {
        return link;
      }
    }
    return std::string();
  };

  auto ports = platform::ListSerialPorts(folders.dev);
  PrintPorts(ports);
  std::fflush(stdout);
  for (const auto& p : ports) {
    shown[p.path] = p.byId;
    if (!p.byId.empty()) {
      links[p.byId] = p.path;
    }
  }

  for (;;) {
    int wait = -1;
    if (!due.empty()) {
      auto first = std::min_element(due.begin(), due.end(), [](const auto& a, const auto& b) {
                     return a.second < b.second;
                   })->second;
      wait = static_cast<int>(std::max<int64_t>(
          0,
          std::chrono::duration_cast<std::chrono::milliseconds>(first - Clock::now()).count() + 1));
    }
    pollfd fds[2] = {{stopFd, POLLIN, 0}, {queue.fd(), POLLIN, 0}};
    if (poll(fds, 2, wait) < 0 && errno != EINTR) {
      break;
    }
    if (fds[0].revents & POLLIN) {
      break;
    }
    for (const auto& [path, change] : queue.Take()) {
      bool appeared = change == platform::PortChange::kAppeared;
      if (path.rfind(folders.byId + "/", 0) == 0) {
        if (!appeared) {
          links.erase(path);
          continue;
        }
        std::string device = LinkTarget(path);
        links[path] = device;
        if (due.erase(device) > 0) {
          shown[device] = path;
          print(device, path, '+');
        }
        continue;
      }
      if (appeared && shown.count(path) == 0 && due.count(path) == 0) {
        std::string link = linkFor(path);
        if (link.empty()) {
          due[path] = Clock::now() + platform::kNewDeviceSettle;  // so that it can name both
        } else {
          shown[path] = link;
          print(path, link, '+');
        }
      } else if (!appeared) {
        bool wasDue = due.erase(path) > 0;
        if (wasDue) {
          print(path, {}, '+');  // came and went within the grace: both are news
        }
        if (shown.erase(path) > 0 || wasDue) {
          print(path, {}, '-');
        }
      }
    }
    for (auto it = due.begin(); it != due.end();) {
      if (it->second <= Clock::now()) {
        shown[it->first] = {};
        print(it->first, {}, '+');
        it = due.erase(it);
      } else {
        ++it;
      }
    }
  }
  return kExitOk;
}

}  // namespace wick::cli
