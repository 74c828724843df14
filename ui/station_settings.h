// What the station keeps between sessions (QSettings "wickflash"/"station"), each key named once
// here with its type and its value when the settings have none.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <string>

namespace wick::ui {

// The last session: brought back by Restore.
struct StationSession {
  QStringList ports;        // the tiles, in order
  std::string image;        // full path
  std::string imageSha256;  // of the image when it was kept; empty when it could not be read
  int32_t mode = 0;
  bool autoStart = false;  // start when a box's port appears
  bool lineStart = false;  // start when a box's DSR or DCD rises
  bool compact = false;
  bool sound = false;
  bool locked = false;
  bool quickReplies = false;  // the boxes are answered at the line's pace

  bool Empty() const { return ports.isEmpty() && image.empty(); }
};

// The counts of the shift, kept across restarts until Reset shift.
struct ShiftCounts {
  int done = 0;
  int failed = 0;
  int stopped = 0;  // stopped by the operator: neither done nor failed
  QDateTime since;
};

StationSession LoadStationSession();
void SaveStationSession(const StationSession& session);
ShiftCounts LoadShiftCounts();
void SaveShiftCounts(const ShiftCounts& counts);
// The SHA-256 (hex) of the PIN that unlocking asks for; empty: unlocking asks only to confirm. Set
// by hand in the settings file (lockPinSha256=...), never by the station.
std::string LockPinSha256();

}  // namespace wick::ui
