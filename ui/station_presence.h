// Whether each tile's port is there, and when that changes. One watcher, the platform's
// PortMonitor, on /dev and its serial folders and on the folders of the ports followed and of the
// devices they lead to, so that by-id and by-path names, a line's link anywhere and the device
// itself are seen coming and going. A burst of changes (a hub with sixteen adapters plugged in) is
// looked at once.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/port_monitor.h"

namespace wick::ui {

class StationPresence : public QObject {
  Q_OBJECT

 public:
  // folders: where devices appear (tests give folders of their own).
  explicit StationPresence(const platform::PortFolders& folders, QObject* parent = nullptr);
  ~StationPresence() override;

  // The ports to follow, replacing the last set; a port new to the set is looked at now.
  void Follow(const std::vector<std::string>& ports);
  // Looks at every port followed again and reports those that changed.
  void LookAgain();
  // Why changes are seen only once a second (no inotify); empty when they are seen at once.
  QString Problem() const;

 signals:
  // The serial ports of the machine changed (an adapter plugged in or pulled).
  void portsChanged();
  void presenceChanged(const std::string& port, bool present);

 private:
  std::map<std::string, bool> present_;
  QTimer serverLooks_;  // runs while a device server's port is followed
  std::atomic<bool> lookPending_{false};
  // Last: stopped and joined first, so that no change is reported into an owner going away.
  std::unique_ptr<platform::PortMonitor> monitor_;
};

}  // namespace wick::ui
