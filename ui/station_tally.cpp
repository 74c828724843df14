#include "ui/station_tally.h"

#include <algorithm>

#include "ui/station_tile.h"
#include "ui/station_words.h"

namespace wick::ui {

void StationTally::BeginBatch(const std::vector<StationTile*>& tiles) {
  batch_ = {tiles.begin(), tiles.end()};
  batchPassed_.clear();
  batchFailed_.clear();
  failedNames_.clear();
  going_ = !batch_.empty();
}

bool StationTally::Drop(StationTile* tile) {
  return batch_.erase(tile) != 0 && EndIfOver();
}

bool StationTally::Ended(StationTile* tile, bool done) {
  (done ? done_ : failed_) += 1;
  if (batch_.erase(tile) == 0) {
    return false;
  }
  if (done) {
    batchPassed_.push_back(tile);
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

QString StationTally::CountsText() const {
  const int ended = done_ + failed_;
  QString text =
      QStringLiteral("done %1   failed %2   yield %3")
          .arg(done_)
          .arg(failed_)
          .arg(ended == 0 ? QStringLiteral("-")
                          : QStringLiteral("%1 %").arg(100.0 * done_ / ended, 0, 'f', 1));
  if (going_) {
    const size_t batchEnded = batchPassed_.size() + batchFailed_.size();
    text +=
        QStringLiteral("   batch %1 of %2 ended").arg(batchEnded).arg(batchEnded + batch_.size());
  }
  return text;
}

QString StationTally::BannerText(const std::vector<StationTile*>& order) const {
  QString text = QStringLiteral("Batch done: %1 pass, %2 fail")
                     .arg(batchPassed_.size())
                     .arg(batchFailed_.size());
  if (batchFailed_.empty()) {
    return text;
  }
  // In the order of the tiles, as the operator finds them on the rack; a tile removed since, last.
  std::vector<std::pair<size_t, QString>> failed;
  for (size_t i = 0; i < batchFailed_.size(); ++i) {
    auto at = std::find(order.begin(), order.end(), batchFailed_[i]);
    failed.emplace_back(static_cast<size_t>(at - order.begin()), failedNames_[i]);
  }
  std::stable_sort(failed.begin(), failed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<QString> names;
  for (const auto& f : failed) {
    names.push_back(f.second);
  }
  return text + QStringLiteral(" (%1 %2)")
                    .arg(names.size() == 1 ? QStringLiteral("port") : QStringLiteral("ports"),
                         Names(names));
}

}  // namespace wick::ui
