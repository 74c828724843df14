// A station tile's log (what it has seen, a line for each change, with the time) in a window of its
// own: a click on the tile opens it.
#pragma once

class QWidget;

namespace wick::ui {

class StationTile;

// Over parent; it goes when closed.
void ShowTileLog(QWidget* parent, const StationTile& tile);

}  // namespace wick::ui
