#include "ui/station_presence.h"

#include <filesystem>
#include <set>

#include "platform/port_names.h"
#include "ui/port_identity.h"

namespace wick::ui {

namespace fs = std::filesystem;

StationPresence::StationPresence(const platform::PortFolders& folders, QObject* parent)
    : QObject(parent) {
  monitor_ = std::make_unique<platform::PortMonitor>(
      [this](const std::string&, platform::PortChange) {
        // On the monitor's thread: one look for a burst of changes.
        if (!lookPending_.exchange(true)) {
          QMetaObject::invokeMethod(
              this,
              [this] {
                lookPending_ = false;
                emit portsChanged();
                LookAgain();
              },
              Qt::QueuedConnection);
        }
      },
      folders);
}

StationPresence::~StationPresence() {
  monitor_.reset();
}

void StationPresence::Follow(const std::vector<std::string>& ports) {
  std::map<std::string, bool> now;
  std::set<std::string> folders;
  for (const std::string& port : ports) {
    auto known = present_.find(port);
    now[port] = known != present_.end() ? known->second : PortPresent(port);
    const fs::path path = fs::absolute(platform::DevicePathForPort(port)).lexically_normal();
    folders.insert(path.parent_path().string());
    std::error_code ec;
    const fs::path real = fs::canonical(path, ec);
    if (!ec) {
      folders.insert(real.parent_path().string());
    }
  }
  present_ = std::move(now);
  monitor_->WatchFolders({folders.begin(), folders.end()});
}

bool StationPresence::Present(const std::string& port) const {
  auto it = present_.find(port);
  return it != present_.end() && it->second;
}

void StationPresence::LookAgain() {
  std::vector<std::pair<std::string, bool>> changed;
  for (auto& [port, present] : present_) {
    const bool now = PortPresent(port);
    if (now != present) {
      present = now;
      changed.emplace_back(port, now);
    }
  }
  for (const auto& [port, present] : changed) {
    emit presenceChanged(port, present);
  }
}

QString StationPresence::Problem() const {
  return monitor_->ok() ? QString() : QString::fromStdString(monitor_->error());
}

}  // namespace wick::ui
