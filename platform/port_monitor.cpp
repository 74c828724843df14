#include "platform/port_monitor.h"

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "platform/port_list.h"
#include "platform/system_reason.h"

namespace wick::platform {

namespace {

constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

bool IsFolder(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string Parent(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The path itself when it is a folder, else its nearest ancestor that is one.
std::string NearestFolder(std::string path) {
  while (!IsFolder(path) && path != "/" && path != ".") {
    path = Parent(path);
  }
  return path;
}

// inotify gives one watch descriptor per folder, whoever adds it (/dev is both the device folder
// and the by-id folder's ancestor while /dev/serial is missing), so watches are counted here and
// removed only when no one uses them any more.
class Watches {
 public:
  explicit Watches(int fd) : fd_(fd) {}
  int Add(const std::string& folder) {
    int wd = inotify_add_watch(fd_, folder.c_str(), kWatchMask);
    if (wd >= 0) {
      ++uses_[wd];
    }
    return wd;
  }
  void Release(int wd) {
    auto it = uses_.find(wd);
    if (it != uses_.end() && --it->second == 0) {
      inotify_rm_watch(fd_, wd);
      uses_.erase(it);
    }
  }
  // The kernel dropped the watch itself (its folder was removed).
  void Gone(int wd) { uses_.erase(wd); }

 private:
  int fd_;
  std::map<int, int> uses_;
};

using Report = std::function<void(const std::string& path, PortChange change)>;

// One folder, watched whether it exists yet or not: while it is missing, its nearest existing
// ancestor is watched for the next step of the path to appear. Events only say that something
// changed; what changed comes from comparing the folder's entries with those known, so that a
// folder made and filled before its watch was added, or a queue overflow, loses nothing.
class FolderWatch {
 public:
  FolderWatch(Watches& watches, std::string folder, std::function<bool(const std::string&)> keep)
      : watches_(watches), folder_(std::move(folder)), keep_(std::move(keep)) {}

  // Watches and takes what is there as known, without reporting it.
  void Start() {
    Arm();
    known_ = Entries();
  }

  // One inotify event; true when the folder's entries should be compared again.
  bool Handle(const inotify_event& e) {
    if (e.wd != folderWd_ && e.wd != ancestorWd_) {
      return false;
    }
    // The folder or the ancestor itself went away or moved: its watch is of no more use.
    if ((e.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) != 0) {
      int& wd = e.wd == folderWd_ ? folderWd_ : ancestorWd_;
      if ((e.mask & IN_IGNORED) != 0) {
        watches_.Gone(wd);
      } else {
        watches_.Release(wd);
      }
      wd = -1;
    }
    Arm();
    return true;
  }

  // Reports the entries that came and went since the last look.
  void Sync(const Report& report) {
    Arm();
    std::set<std::string> now = Entries();
    for (const std::string& name : known_) {
      if (now.count(name) == 0) {
        report(folder_ + "/" + name, PortChange::kDisappeared);
      }
    }
    for (const std::string& name : now) {
      if (known_.count(name) == 0) {
        report(folder_ + "/" + name, PortChange::kAppeared);
      }
    }
    known_ = std::move(now);
  }

 private:
  // Watches the folder when it exists, else its nearest existing ancestor.
  void Arm() {
    // A few rounds at most: each one finds the path a step further made.
    for (int round = 0; folderWd_ < 0 && round < 8; ++round) {
      if (IsFolder(folder_)) {
        folderWd_ = watches_.Add(folder_);
        if (folderWd_ >= 0) {
          ReleaseAncestor();
        }
        return;
      }
      const std::string ancestor = NearestFolder(Parent(folder_));
      int wd = watches_.Add(ancestor);
      ReleaseAncestor();
      ancestorWd_ = wd;
      // A step of the path made between the look and the watch sent the watch no event.
      if (!IsFolder(folder_) && NearestFolder(Parent(folder_)) == ancestor) {
        return;
      }
    }
  }

  void ReleaseAncestor() {
    if (ancestorWd_ >= 0) {
      watches_.Release(ancestorWd_);
      ancestorWd_ = -1;
    }
  }

  std::set<std::string> Entries() const {
    std::set<std::string> names;
    DIR* dir = opendir(folder_.c_str());
    if (dir == nullptr) {
      return names;
    }
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != ".." && keep_(name)) {
        names.insert(name);
      }
    }
    closedir(dir);
    return names;
  }

  Watches& watches_;
  std::string folder_;
  std::function<bool(const std::string&)> keep_;
  int folderWd_ = -1;
  int ancestorWd_ = -1;
  std::set<std::string> known_;
};

// Reads the queued events and hands each to the folder watches; true when any wants a new look.
// An overflow means events were lost: every folder is looked at again.
bool TakeEvents(int fd, std::vector<FolderWatch*> folders, std::vector<bool>& changed) {
  alignas(inotify_event) char buffer[8192];
  bool any = false;
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) {
      return any;
    }
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
      for (size_t i = 0; i < folders.size(); ++i) {
        bool hit = (e->mask & IN_Q_OVERFLOW) != 0 || folders[i]->Handle(*e);
        changed[i] = changed[i] || hit;
        any = any || hit;
      }
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
}

}  // namespace

std::string PortFolders::ByPathFolder() const {
  if (!byPath.empty()) {
    return byPath;
  }
  return Parent(byId) + "/by-path";
}

bool PortFolders::IsLink(const std::string& path) const {
  const std::string folder = Parent(path);
  return folder == byId || folder == ByPathFolder();
}

struct PortMonitor::State {
  State(int inotifyFd, int wakeFd, const PortFolders& f)
      : fd(inotifyFd),
        wake(wakeFd),
        watches(inotifyFd),
        dev(watches, f.dev, IsSerialDeviceName),
        byId(watches, f.byId, IsLinkName),
        byPath(watches, f.ByPathFolder(), IsLinkName) {}
  static bool IsLinkName(const std::string& name) { return !IsTemporaryLinkName(name); }
  ~State() {
    close(fd);
    close(wake);
  }
  int fd;
  int wake;
  Watches watches;
  FolderWatch dev;
  FolderWatch byId;
  FolderWatch byPath;
  Callback onChange;
};

PortMonitor::PortMonitor(Callback onChange, PortFolders folders) {
  int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) {
    error_ = std::string("inotify: ") + SystemReason();
    return;
  }
  int wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake < 0) {
    error_ = std::string("eventfd: ") + SystemReason();
    close(fd);
    return;
  }
  state_ = std::make_unique<State>(fd, wake, folders);
  state_->onChange = std::move(onChange);
  state_->dev.Start();
  state_->byId.Start();
  state_->byPath.Start();
  thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
}

PortMonitor::~PortMonitor() {
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
}

void PortMonitor::Run(std::stop_token stop) {
  State& s = *state_;
  std::stop_callback wakeUp(stop, [&s] {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(s.wake, &one, sizeof one);
  });
  std::vector<FolderWatch*> folders = {&s.dev, &s.byId, &s.byPath};
  while (!stop.stop_requested()) {
    pollfd fds[2] = {{s.fd, POLLIN, 0}, {s.wake, POLLIN, 0}};
    // No timeout: the thread wakes only for a change or for its stop.
    if (poll(fds, 2, -1) < 0 && errno != EINTR) {
      return;
    }
    if (stop.stop_requested()) {
      return;
    }
    std::vector<bool> changed(folders.size(), false);
    if (TakeEvents(s.fd, folders, changed)) {
      for (size_t i = 0; i < folders.size(); ++i) {
        if (changed[i]) {
          folders[i]->Sync(s.onChange);
        }
      }
    }
  }
}

bool WaitForPath(const std::string& path, std::chrono::milliseconds limit,
                 const std::function<bool()>& stopRequested) {
  auto exists = [&path] {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
  };
  if (exists()) {
    return true;
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  std::optional<Watches> watches;
  std::optional<FolderWatch> parent;
  if (fd >= 0) {
    watches.emplace(fd);
    parent.emplace(*watches, Parent(path), [](const std::string&) { return false; });
    parent->Start();
  }
  bool found = exists();
  while (!found) {
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || (stopRequested && stopRequested())) {
      break;
    }
    // Without inotify, a look every 200 ms; with it, the stop question alone sets the pace.
    int wait = static_cast<int>(left.count());
    if (fd < 0 || stopRequested) {
      wait = std::min(wait, 200);
    }
    pollfd p{fd, POLLIN, 0};
    if (fd >= 0) {
      poll(&p, 1, wait);
      std::vector<bool> changed(1, false);
      TakeEvents(fd, {&*parent}, changed);
    } else {
      poll(nullptr, 0, wait);
    }
    // A link to the device can be made before the device itself; each wake looks again.
    found = exists();
  }
  parent.reset();
  watches.reset();
  if (fd >= 0) {
    close(fd);
  }
  return found;
}

}  // namespace wick::platform
