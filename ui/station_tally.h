// The station's counts: every run that ended since the station opened, and the batch going on
// (the tiles not yet ended, those that passed and those that failed), with their words: the counts
// line and the banner at the end of a batch.
#pragma once

#include <QString>
#include <set>
#include <vector>

namespace wick::ui {

class StationTile;

class StationTally {
 public:
  // A batch of these tiles begins; the last batch's figures go.
  void BeginBatch(const std::vector<StationTile*>& tiles);
  // A tile leaves the batch without a run (its start was refused, or it was removed). True when
  // that ended the batch.
  bool Drop(StationTile* tile);
  // A run ended. True when it ended the batch.
  bool Ended(StationTile* tile, bool done);
  bool BatchGoing() const { return going_; }
  bool InBatch(StationTile* tile) const { return batch_.count(tile) != 0; }

  int Done() const { return done_; }
  int Failed() const { return failed_; }
  // "done 3   failed 1   yield 75.0 %   batch 4 of 6 ended".
  QString CountsText() const;
  // "Batch done: 5 pass, 1 fail (port p03)", the failed in the order of the tiles.
  QString BannerText(const std::vector<StationTile*>& order) const;
  bool BatchFailed() const { return !batchFailed_.empty(); }
  bool BatchRan() const { return !batchPassed_.empty() || !batchFailed_.empty(); }

 private:
  bool EndIfOver();

  int done_ = 0;
  int failed_ = 0;
  bool going_ = false;
  std::set<StationTile*> batch_;  // not yet ended
  std::vector<StationTile*> batchPassed_;
  std::vector<StationTile*> batchFailed_;
  std::vector<QString> failedNames_;  // as the tiles were named when they ended
};

}  // namespace wick::ui
