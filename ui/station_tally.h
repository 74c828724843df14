// The station's counts: the shift's (done, failed, stopped, kept across restarts until Reset shift)
// and the last batch's (the tiles not yet ended, those that passed, failed or were stopped), with
// their words: the counts line and the banner at the end of a batch. A run stopped by the operator
// is counted apart: it is neither done nor failed, and it leaves the yield alone.
#pragma once

#include <QString>
#include <set>
#include <vector>

#include "ui/station_settings.h"
#include "ui/tile_look.h"

namespace wick::ui {

class StationTile;

class StationTally {
 public:
  explicit StationTally(ShiftCounts shift = {}) : shift_(std::move(shift)) {}

  // A batch of these tiles begins; the last batch's figures go.
  void BeginBatch(const std::vector<StationTile*>& tiles);
  // A tile leaves the batch without a run (its start was refused, or it was removed). True when
  // that ended the batch.
  bool Drop(StationTile* tile);
  // A run ended with this look (done, failed or stopped). True when it ended the batch.
  bool Ended(StationTile* tile, TileLook look);
  bool BatchGoing() const { return going_; }
  bool InBatch(StationTile* tile) const { return batch_.count(tile) != 0; }
  // A new shift from now.
  void ResetShift();

  const ShiftCounts& Shift() const { return shift_; }
  // "shift: done 12  failed 2  stopped 1  yield 85.7 %   batch 13 of 16: 11 pass, 2 fail"; the
  // batch's part only while it goes, or when asked for (no banner says it).
  QString CountsText(bool lastBatch) const;
  QString CountsToolTip() const;
  // "Batch done: 5 pass, 1 fail (port p03), 1 stopped", the failed in the order of the tiles.
  QString BannerText(const std::vector<StationTile*>& order) const;
  bool BatchFailed() const { return !batchFailed_.empty(); }
  bool BatchRan() const { return batchEnded_ > 0; }

 private:
  bool EndIfOver();

  ShiftCounts shift_;
  bool going_ = false;
  bool anyBatch_ = false;
  std::set<StationTile*> batch_;  // not yet ended
  int batchEnded_ = 0;
  int batchPassed_ = 0;
  int batchStopped_ = 0;
  std::vector<StationTile*> batchFailed_;
  std::vector<QString> failedNames_;  // as the tiles were named when they ended
};

}  // namespace wick::ui
