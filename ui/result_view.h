// The result of the window's current or last run, as the operator reads it from across the bench:
// the progress bar (its words, its fill and its colour) and the ending in words below it. Both
// grow with the window: a maximised window shows a tall bar in large type.
#pragma once

#include <QColor>
#include <QObject>
#include <QSize>
#include <QString>
#include <cstdint>
#include <string>

#include "protocol/upgrade_run.h"

class QProgressBar;
class QWidget;

namespace wick::ui {

class WrapLabel;

class ResultView : public QObject {
  Q_OBJECT

 public:
  // The bar (IDC_PROGRESS) and the ending's label are made as children of parent.
  explicit ResultView(QWidget* parent);

  QProgressBar* Bar() const { return bar_; }
  QWidget* Ending() const;

  // A run that goes on: its share, block and time left (stepLimitMs: the wait counted against it).
  void ShowRun(const RunOutcome& run, int64_t stepLimitMs);
  // How a run ended: green when the box got its image, amber when it was stopped, red otherwise;
  // the bar keeps its place for an attempt that never reached the box.
  void ShowEnding(const RunOutcome& outcome);
  // What is on screen belongs to the last box: its ending in grey, and the bar says barText.
  void ShowLastBox(const std::string& text, const QString& barText);
  // No ending on screen, and the bar says text.
  void Clear(const QString& text);

  QString BarText() const;
  QString EndingText() const;

  // Grows the bar and the ending's type with the window: normal is the window's size at which
  // they have their usual size; they grow with the smaller of the two ratios, up to a limit.
  void Scale(const QSize& window, const QSize& normal);

 private:
  // The chunk in the colour given; the style's own for an invalid colour.
  void ColourBar(const QColor& bar);

  QProgressBar* bar_ = nullptr;
  WrapLabel* ending_ = nullptr;
  int barHeight_ = 0;  // at the usual size
  qreal barPoint_ = 0;
  qreal endingPoint_ = 0;
};

}  // namespace wick::ui
