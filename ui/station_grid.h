// The station's tiles in rows and columns inside a scroll area. The columns follow the width the
// area has with its scroll bar counted in, whether the bar shows or not, so that a bar coming or
// going never changes the columns (and the rows with them): sixteen compact tiles keep their five
// columns at 1280x800 before, during and after a batch.
#pragma once

#include <QObject>
#include <vector>

class QGridLayout;
class QScrollArea;
class QWidget;

namespace wick::ui {

class StationTile;

class TileGrid : public QObject {
  Q_OBJECT

 public:
  TileGrid(QScrollArea& scroll, QGridLayout& grid);

  // Places the tiles in this order; again when the width allows other columns, or when forced.
  void Place(const std::vector<StationTile*>& tiles, int tileMinWidth, bool force = true);
  int Columns() const { return columns_; }
  // The height the tiles take in their rows, margins included.
  int NeededHeight() const;
  QWidget* Area() const;

 signals:
  // The area's height changed: what the tiles leave may go to others.
  void resized();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QScrollArea& scroll_;
  QGridLayout& grid_;
  std::vector<StationTile*> tiles_;
  int minWidth_ = 0;
  int columns_ = 0;
};

}  // namespace wick::ui
