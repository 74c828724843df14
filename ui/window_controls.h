// The upgrade window's controls and their layout, in reading order: port and Connect, the kinds,
// the image and Load, Next box and Stop, the result, the status line, the log, About and Close.
// Tab follows that order, every kind button included.
#pragma once

#include <vector>

class QDialog;
class QLineEdit;
class QPushButton;
class QString;
class QToolButton;
class QWidget;

namespace wick::ui {

class KindButtons;
class LogView;
class PortField;
class ResultView;
class WrapLabel;

struct WindowControls {
  PortField* port = nullptr;
  QPushButton* connect = nullptr;
  KindButtons* kinds = nullptr;
  QLineEdit* path = nullptr;
  QPushButton* load = nullptr;
  QPushButton* upgrade = nullptr;  // kept, hidden
  QPushButton* nextBox = nullptr;
  QPushButton* stop = nullptr;
  ResultView* result = nullptr;
  WrapLabel* status = nullptr;
  QToolButton* logToggle = nullptr;
  LogView* log = nullptr;
  QToolButton* about = nullptr;
  QPushButton* close = nullptr;
  // The tab order: every kind button is a stop, not only the checked one.
  std::vector<QWidget*> tabOrder;
};

// Makes the controls as children of window and lays them out; the window is given its first size.
WindowControls BuildWindowControls(QDialog& window);

// Asks question with stop and "Stay" for answers; Stay is the default, for a stray Enter or Esc,
// and keeps the run going. True to stop.
bool AskToStop(QWidget* parent, const QString& question, const QString& stop);

// Moves the focus to the next (or previous) control of order that can take it, from the one that
// has it; false when the focus is on none of them.
bool MoveFocus(const std::vector<QWidget*>& order, bool next);

}  // namespace wick::ui
