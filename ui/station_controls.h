// The station window's controls and where they sit: the restore bar, the image row and its card,
// the port row, the batch row with the counts and the banner, the tiles' area and the day's table.
// Built once; the window wires them.
#pragma once

class QCheckBox;
class QComboBox;
class QFrame;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QTableView;
class QWidget;

namespace wick::ui {

class ImageCard;
class RunHistory;
class TextLine;

struct StationControls {
  QFrame* restoreBar = nullptr;
  QLabel* restoreText = nullptr;
  QPushButton* restore = nullptr;
  QPushButton* dismissRestore = nullptr;

  QLineEdit* imagePath = nullptr;
  QPushButton* choose = nullptr;
  QComboBox* kind = nullptr;
  QCheckBox* lock = nullptr;
  ImageCard* card = nullptr;

  QComboBox* port = nullptr;
  QPushButton* add = nullptr;
  QPushButton* addAll = nullptr;
  QCheckBox* autoStart = nullptr;
  QCheckBox* lineStart = nullptr;

  QPushButton* startAll = nullptr;
  QPushButton* retry = nullptr;
  QLabel* counts = nullptr;
  QPushButton* resetShift = nullptr;
  TextLine* banner = nullptr;
  QCheckBox* compact = nullptr;
  QCheckBox* sound = nullptr;
  QCheckBox* quick = nullptr;
  TextLine* message = nullptr;

  QScrollArea* scroll = nullptr;
  QGridLayout* tileGrid = nullptr;
  QTableView* history = nullptr;
};

// Makes the controls as children of the window, in its layout; the table shows the model.
StationControls BuildStationControls(QWidget& window, RunHistory& history);

// The space between tiles.
inline constexpr int kTileSpacing = 6;

}  // namespace wick::ui
