#include "ui/station_autostart.h"

#include <QTimer>

#include "platform/port_names.h"
#include "ui/port_identity.h"
#include "ui/station_tile.h"

namespace wick::ui {

AutoStart::AutoStart(std::function<bool(StationTile&)> start,
                     std::function<bool(const StationTile&)> passedHere, QObject* parent)
    : QObject(parent), start_(std::move(start)), passedHere_(std::move(passedHere)) {}

void AutoStart::SetOn(bool on, const std::vector<StationTile*>& tiles) {
  on_ = on;
  armed_.clear();
  for (StationTile* tile : tiles) {
    if (on && !tile->Busy()) {
      Arm(*tile);
    }
    ShowWords(*tile);
  }
}

bool AutoStart::Armed(const StationTile& tile) const {
  return armed_.count(&tile) != 0;
}

void AutoStart::Added(StationTile& tile) {
  if (on_) {
    Arm(tile);
  }
  ShowWords(tile);
}

void AutoStart::RunEnded(StationTile& tile) {
  // The box that was just upgraded stays on its port: the tile waits for the next one.
  if (on_) {
    armed_.insert(&tile);
  }
  ShowWords(tile);
}

void AutoStart::Starting(StationTile& tile) {
  armed_.erase(&tile);
  ShowWords(tile);
}

void AutoStart::Removed(StationTile& tile) {
  armed_.erase(&tile);
}

void AutoStart::Arm(StationTile& tile) {
  armed_.insert(&tile);
  // Present already: it starts now, unless the box in there passed with this image (then it is
  // the next box that starts it).
  if (!tile.Busy() && PortPresent(tile.Port()) && !passedHere_(tile)) {
    QTimer::singleShot(0, &tile, [this, t = &tile] {
      if (on_ && Armed(*t) && !t->Busy()) {
        start_(*t);
      }
    });
  }
  ShowWords(tile);
}

void AutoStart::PortChanged(StationTile& tile, bool present) {
  if (on_ && !tile.Busy()) {
    if (!present) {
      armed_.insert(&tile);  // the box went: the next one starts
    } else if (Armed(tile)) {
      // A device that has just appeared is opened once it is ready: udev has made its links and
      // given it its group (or, without udev, after a pause).
      StartWhenReady(
          &tile, std::make_shared<platform::NewDevice>(platform::DevicePathForPort(tile.Port())));
    }
  }
  ShowWords(tile);
}

void AutoStart::StartWhenReady(StationTile* tile, std::shared_ptr<platform::NewDevice> device) {
  if (!device->Ready()) {
    QTimer::singleShot(device->NextLook(), tile,
                       [this, tile, device] { StartWhenReady(tile, device); });
    return;
  }
  if (on_ && Armed(*tile) && !tile->Busy() && PortPresent(tile->Port())) {
    start_(*tile);
  }
}

void AutoStart::ShowWords(StationTile& tile) const {
  const bool present = PortPresent(tile.Port());
  QString text;
  if (tile.Busy()) {
    text = QString();
  } else if (Armed(tile)) {
    text = present ? QStringLiteral("armed: waiting for the next box")
                   : QStringLiteral("armed: waiting for the port");
  } else if (!present) {
    text = QStringLiteral("no port");
  }
  tile.SetPresenceText(text);
}

}  // namespace wick::ui
