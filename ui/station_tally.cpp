/*
 * Keeps the shift's totals and the current batch's progress as tiles end their runs, and turns
 * them into the counts line and the end-of-batch banner. BeginBatch fills the set of tiles still
 * out, and Ended and Drop take tiles from it. The call that empties the set while a batch is going
 * returns true, and EndIfOver makes sure that happens only once per batch. Every ended run adds to
 * the shift, in or out of a batch, but only a tile still in the set adds to the batch figures.
 */
#include "ui/station_tally.h"

#include <algorithm>

#include "ui/station_tile.h"
#include "ui/station_words.h"

namespace wick::ui {

void StationTally::BeginBatch(const std::vector<StationTile*>& tiles) {
  batch_ = {tiles.begin(), tiles.end()};
  batchEnded_ = 0;
  batchPassed_ = 0;
  batchStopped_ = 0;
  batchFailed_.clear();
  failedNames_.clear();
  // An empty tile list starts no batch: going_ stays false, so no later Drop or Ended reports an
  // end.
  going_ = !batch_.empty();
  anyBatch_ = anyBatch_ || going_;
}

bool StationTally::Drop(StationTile* tile) {
  return batch_.erase(tile) != 0 && EndIfOver();
}

bool StationTally::Ended(StationTile* tile, TileLook look) {
  (look == TileLook::kDone      ? shift_.done
   : look == TileLook::kStopped ? shift_.stopped
                                : shift_.failed) += 1;
  // The shift has already counted this ending; a tile outside the batch, or one whose ending was
  // already counted, stops here and adds nothing to the batch.
  if (batch_.erase(tile) == 0) {
    return false;
  }
  ++batchEnded_;
  if (look == TileLook::kDone) {
    ++batchPassed_;
  } else if (look == TileLook::kStopped) {
    ++batchStopped_;
  } else {
    batchFailed_.push_back(tile);
    failedNames_.push_back(tile->Name());
  }
  return EndIfOver();
}

bool StationTally::EndIfOver() {
  if (!going_ || !batch_.empty()) {
    return false;
  }
  going_ = false;
  return true;
}

void StationTally::ResetShift() {
  shift_ = ShiftCounts{};
  shift_.since = QDateTime::currentDateTime();
}

QString StationTally::CountsText(bool lastBatch) const {
  // Stopped runs stay out of the yield: done 12 and failed 2 give 1200 / 14 = 85.7 %, and with
  // nothing judged the yield shows "-".
  const int judged = shift_.done + shift_.failed;
  QString text =
      QStringLiteral("shift: done %1  failed %2  stopped %3  yield %4")
          .arg(shift_.done)
          .arg(shift_.failed)
          .arg(shift_.stopped)
          .arg(judged == 0 ? QStringLiteral("-")
                           : QStringLiteral("%1 %").arg(100.0 * shift_.done / judged, 0, 'f', 1));
  if (anyBatch_ && (going_ || lastBatch)) {
    // The size is rebuilt from the tiles ended plus those left, so a dropped tile shrinks it: 16
    // begun, 1 dropped and 13 ended show "13 of 15".
    const size_t size = static_cast<size_t>(batchEnded_) + batch_.size();
    text += QStringLiteral("   batch %1 of %2%3: %4 pass, %5 fail")
                .arg(batchEnded_)
                .arg(size)
                .arg(going_ ? QStringLiteral(" ended") : QString())
                .arg(batchPassed_)
                .arg(batchFailed_.size());
    if (batchStopped_ > 0) {
      text += QStringLiteral(", %1 stopped").arg(batchStopped_);
    }
  }
  return text;
}

QString StationTally::CountsToolTip() const {
  return QStringLiteral(
             "The shift since %1 (Reset shift starts a new one); the batch that Start all or "
             "Retry failed started last. A run stopped by the operator is neither done nor failed.")
      .arg(shift_.since.toString(QStringLiteral("yyyy-MM-dd HH:mm")));
}

QString StationTally::BannerText(const std::vector<StationTile*>& order) const {
  QString text =
      QStringLiteral("Batch done: %1 pass, %2 fail").arg(batchPassed_).arg(batchFailed_.size());
  if (!batchFailed_.empty()) {
    // In the order of the tiles, as the operator finds them on the rack; a tile removed since,
    // last.
    std::vector<std::pair<size_t, QString>> failed;
    for (size_t i = 0; i < batchFailed_.size(); ++i) {
      // A tile no longer in order gets the index order.size() and sorts after every tile still
      // shown, while stable_sort keeps such tiles in the order they ended.
      auto at = std::find(order.begin(), order.end(), batchFailed_[i]);
      failed.emplace_back(static_cast<size_t>(at - order.begin()), failedNames_[i]);
    }
    std::stable_sort(failed.begin(), failed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<QString> names;
    for (const auto& f : failed) {
      names.push_back(f.second);
    }
    text += QStringLiteral(" (%1 %2)")
                .arg(names.size() == 1 ? QStringLiteral("port") : QStringLiteral("ports"),
                     Names(names));
  }
  if (batchStopped_ > 0) {
    text += QStringLiteral(", %1 stopped").arg(batchStopped_);
  }
  return text;
}

}  // namespace wick::ui
