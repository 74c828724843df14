// Tiles that start by themselves. With "Start when a box's port appears" on, a tile whose port is
// absent waits ("armed: waiting for the port") and starts when the port appears (an adapter
// plugged in), once its device is ready. A tile armed while its port is present starts at once,
// unless its last run passed with the station's image: then it waits for the next box (its port
// going and coming back). After a run it waits for the next box the same way.
//
// With "Start when a box's DSR or DCD rises" on, each tile watches its line between runs: a box
// powered on starts its run, a box taken away (the signals falling) clears the last result.
//
// A tile never shows a previous box's result over a box it has not upgraded: when it re-arms as
// its port goes, or its signals fall, the result turns to a neutral "waiting for the next box" at
// once, and a port that comes back shows "new box · not upgraded".
//
// The small words beside each tile's name say which of these it is: "no port", "armed: waiting
// for the port", "armed: waiting for the next box", "no DSR or DCD on this line: use Next box",
// or nothing.
#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/device_ready.h"

namespace wick::ui {

class StationTile;

class AutoStart : public QObject {
  Q_OBJECT

 public:
  // start: starts a tile now, as Start does. passedHere: its last run passed with the image the
  // station would start now (so the box there is done).
  AutoStart(std::function<bool(StationTile&)> start,
            std::function<bool(const StationTile&)> passedHere, QObject* parent = nullptr);

  bool On() const { return on_; }
  // Arms every idle tile, or none.
  void SetOn(bool on, const std::vector<StationTile*>& tiles);
  bool LineStart() const { return lineStart_; }
  // Every tile watches its line's DSR and DCD, or none.
  void SetLineStart(bool on, const std::vector<StationTile*>& tiles);
  bool Armed(const StationTile& tile) const;
  // A tile new to the station, or one whose run ended: armed when the option is on.
  void Added(StationTile& tile);
  void RunEnded(StationTile& tile);
  // A tile about to start: no longer waiting. A tile removed.
  void Starting(StationTile& tile);
  void Removed(StationTile& tile);
  // Its port came or went.
  void PortChanged(StationTile& tile, bool present);
  // Its line's DSR or DCD rose (a box powered on) or fell (the box taken away).
  void LineChanged(StationTile& tile, bool up);
  // Says on the tile whether it waits, and for what.
  void ShowWords(StationTile& tile) const;

 private:
  void Arm(StationTile& tile);
  void StartWhenReady(StationTile* tile, std::shared_ptr<platform::NewDevice> device);

  std::function<bool(StationTile&)> start_;
  std::function<bool(const StationTile&)> passedHere_;
  bool on_ = false;
  bool lineStart_ = false;
  std::set<const StationTile*> armed_;
};

}  // namespace wick::ui
