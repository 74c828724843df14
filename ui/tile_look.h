// How a station tile looks and what it says: its state in words, the colours of each look, read
// across a room (a saturated fill and a large PASS, FAIL or STOPPED once a run has ended).
#pragma once

#include <QColor>
#include <QString>

#include "protocol/upgrade_run.h"

namespace wick::ui {

enum class TileLook { kIdle, kRunning, kDone, kFailed, kStopped, kNoBox };

// "idle", "running", "done", "failed", "stopped", "nobox".
QString LookName(TileLook look);
// The look of an ended run: done, stopped by the operator (neither done nor failed), or failed.
TileLook LookOfEnding(const RunOutcome& o);
// The large word of an ended run's look ("PASS", "FAIL", "STOPPED"); empty for the others.
QString BadgeOf(TileLook look);

// The colours of a look: the tile's fill and border, its text, the bar's chunk.
struct LookColours {
  QColor fill;
  QColor border;
  int borderWidth;
  bool dashed;
  QColor text;
  QColor faint;  // the image and kind line
  QColor chunk;
};
LookColours ColoursOf(TileLook look);

// What a tile says about a run, in words: connecting, waiting for the box, what the box babbles,
// block n of m, done with the final CRC, failed and why.
QString TileStateText(const RunOutcome& o);

}  // namespace wick::ui
