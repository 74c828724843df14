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

void AutoStart::SetLineStart(bool on, const std::vector<StationTile*>& tiles) {
  lineStart_ = on;
  for (StationTile* tile : tiles) {
    tile->SetWatchLines(on);
    ShowWords(*tile);
  }
}

bool AutoStart::Armed(const StationTile& tile) const {
  return armed_.count(&tile) != 0;
}

void AutoStart::Added(StationTile& tile) {
  tile.SetWatchLines(lineStart_);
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
  // A port that comes back brings another box, or the same one reset: the last result is not
  // its own. A tile that re-arms as its box goes says so at once.
  if (present) {
    tile.ForgetBox(QStringLiteral("new box · not upgraded"));
  } else if (on_) {
    tile.ForgetBox(QStringLiteral("waiting for the next box"));
  }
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

void AutoStart::LineChanged(StationTile& tile, bool up) {
  if (!lineStart_ || tile.Busy()) {
    return;
  }
  if (up) {
    tile.ForgetBox(QStringLiteral("new box · not upgraded"));
    start_(tile);
  } else {
    tile.ForgetBox(QStringLiteral("the box was taken away: waiting for the next box"));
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
  } else if (lineStart_ && tile.ModemLines() == StationTile::Lines::kNone) {
    text = QStringLiteral("no DSR or DCD on this line: use Next box");
  } else if (lineStart_ && tile.ModemLines() == StationTile::Lines::kSome) {
    text = QStringLiteral("waiting for DSR or DCD");
  }
  tile.SetPresenceText(text);
}

}  // namespace wick::ui
