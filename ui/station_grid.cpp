/*
 * Lays the tiles out in a grid whose column count follows the scroll area's width. Place keeps the
 * tiles and their minimum width, so the resize filter installed on the area can place them again
 * without the caller; NeededHeight reports the height of the current rows.
 */
#include "ui/station_grid.h"

#include <QEvent>
#include <QGridLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <algorithm>

#include "ui/station_controls.h"
#include "ui/station_tile.h"

namespace wick::ui {

TileGrid::TileGrid(QScrollArea& scroll, QGridLayout& grid)
    : QObject(&scroll), scroll_(scroll), grid_(grid) {
  scroll_.installEventFilter(this);
}

QWidget* TileGrid::Area() const {
  return grid_.parentWidget();
}

void TileGrid::Place(const std::vector<StationTile*>& tiles, int tileMinWidth, bool force) {
  tiles_ = tiles;
  minWidth_ = tileMinWidth;
  // The width inside the area's frame, less the scroll bar's whether it shows or not.
  const int bar = scroll_.verticalScrollBar()->sizeHint().width();
  const QMargins grid = grid_.contentsMargins();
  const int width = scroll_.contentsRect().width() - bar - grid.left() - grid.right();
  // Each column costs the minimum width plus one spacing, and the last column needs no trailing
  // spacing: 1000 pixels with tiles of 190 gives (1000+6)/196 = 5 columns, and never fewer than 1.
  const int columns = std::max(1, (width + kTileSpacing) / (std::max(1, minWidth_) + kTileSpacing));
  if (!force && columns == columns_) {
    return;
  }
  columns_ = columns;
  for (StationTile* tile : tiles_) {
    grid_.removeWidget(tile);
  }
  // Stretch is cleared on every column the layout has, so columns left over from a wider placement
  // take no space.
  for (int c = 0; c < grid_.columnCount(); ++c) {
    grid_.setColumnStretch(c, 0);
  }
  for (size_t i = 0; i < tiles_.size(); ++i) {
    const int n = static_cast<int>(i);
    grid_.addWidget(tiles_[i], n / columns_, n % columns_);
  }
  for (int c = 0; c < columns_; ++c) {
    grid_.setColumnStretch(c, 1);
  }
}

int TileGrid::NeededHeight() const {
  if (tiles_.empty() || columns_ == 0) {
    return 0;
  }
  // Rows are rounded up, and every row is taken to be as tall as the first tile: 16 tiles in 5
  // columns make 4 rows and 3 spacings.
  const int rows = (static_cast<int>(tiles_.size()) + columns_ - 1) / columns_;
  const QMargins m = grid_.contentsMargins();
  return rows * tiles_.front()->sizeHint().height() + (rows - 1) * kTileSpacing + m.top() +
         m.bottom();
}

bool TileGrid::eventFilter(QObject* watched, QEvent* event) {
  if (watched == &scroll_ && event->type() == QEvent::Resize) {
    // This call is not forced, so the tiles move only when the column count changes, but resized
    // is emitted on every resize and the event still goes on.
    Place(tiles_, minWidth_, false);
    emit resized();
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace wick::ui
