// The window's log view: every status line and the client's port lines, each with the time of day.
// It stays at its last line as lines come, unless the operator has scrolled up to read. The
// engine's "packet code error" lines (one for every false start of a header: thousands a second
// while a box babbles) fold into one line with a count.
#pragma once

#include <QPlainTextEdit>
#include <QString>
#include <QTimer>

namespace wick::ui {

class LogView : public QPlainTextEdit {
  Q_OBJECT

 public:
  explicit LogView(QWidget* parent = nullptr);
  // One line, after the time of day.
  void Append(const QString& line);
  // Writes a fold's count now rather than at the next refresh.
  void Flush();

 private:
  void AppendLine(const QString& line);
  void RewriteFold();

  bool follows_ = true;
  // The last line is a folded run of packet errors: its first line as shown, how many came after
  // it, and when the last of them came. Its count is written now and then, not for each line.
  bool folding_ = false;
  QString foldFirst_;
  int foldMore_ = 0;
  QString foldLastTime_;
  QTimer foldRefresh_;
};

}  // namespace wick::ui
