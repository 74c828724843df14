// The window's log view: every status line and the client's port lines, each with the time of day.
// It stays at its last line as lines come, unless the operator has scrolled up to read.
#pragma once

#include <QPlainTextEdit>
#include <QString>

namespace wick::ui {

class LogView : public QPlainTextEdit {
  Q_OBJECT

 public:
  explicit LogView(QWidget* parent = nullptr);
  // One line, after the time of day.
  void Append(const QString& line);

 private:
  bool follows_ = true;
};

}  // namespace wick::ui
