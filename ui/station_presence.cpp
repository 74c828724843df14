#include "ui/station_presence.h"

#include <filesystem>
#include <set>

#include "platform/port_address.h"
#include "platform/port_names.h"
#include "ui/port_identity.h"

namespace wick::ui {

namespace fs = std::filesystem;

StationPresence::StationPresence(const platform::PortFolders& folders, QObject* parent)
    : QObject(parent) {
  // The answers of device servers come from the presence watch's own thread; they are taken in
  // as often as it asks.
  serverLooks_.setInterval(2000);
  connect(&serverLooks_, &QTimer::timeout, this, &StationPresence::LookAgain);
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
  bool network = false;
  for (const std::string& port : ports) {
    auto known = present_.find(port);
    now[port] = known != present_.end() ? known->second : PortPresent(port);
    if (platform::LooksLikeNetworkAddress(port)) {
      // No folder tells of a device server's port: its server is asked now and then.
      network = true;
      continue;
    }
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
  if (network && !serverLooks_.isActive()) {
    serverLooks_.start();
  } else if (!network) {
    serverLooks_.stop();
  }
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
