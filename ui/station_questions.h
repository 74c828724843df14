// The station's questions, each with the answer that keeps the boxes safe as its default, so that
// Enter or a stray click does no harm.
#pragma once

#include <QString>
#include <optional>

class QWidget;

namespace wick::ui {

// The title of the station's window and questions.
QString StationTitle();

// Closing with runs going: "Stop them and leave" or "Stay" (the default).
bool AskToLeave(QWidget* parent, const QString& question);
// A tile's Stop: "Stop the run" or "Keep running" (the default), so that Enter never cuts a box
// off mid-image.
bool AskToStopRun(QWidget* parent, const QString& question);
// Yes or No, with the default given.
bool AskYesNo(QWidget* parent, const QString& question, bool yesByDefault);
// A PIN, typed hidden; nothing when the operator cancelled.
std::optional<QString> AskPin(QWidget* parent, const QString& prompt);

}  // namespace wick::ui
