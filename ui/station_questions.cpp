/*
 * Modal questions under the station's title. The leave and stop questions go through
 * AskDestructive with their own button words; the yes-or-no question and the PIN use Qt's standard
 * dialogs.
 */
#include "ui/station_questions.h"

#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>

#include "ui/chrome.h"

namespace wick::ui {

QString StationTitle() {
  return QStringLiteral("Wickflash station");
}

bool AskToLeave(QWidget* parent, const QString& question) {
  return AskDestructive(parent, true, StationTitle(), question,
                        QStringLiteral("Stop them and &leave"), QStringLiteral("&Stay"));
}

bool AskToStopRun(QWidget* parent, const QString& question) {
  return AskDestructive(parent, false, StationTitle(), question, QStringLiteral("&Stop the run"),
                        QStringLiteral("&Keep running"));
}

bool AskYesNo(QWidget* parent, const QString& question, bool yesByDefault) {
  // Anything but the Yes button gives false.
  return QMessageBox::question(parent, StationTitle(), question, QMessageBox::Yes | QMessageBox::No,
                               yesByDefault ? QMessageBox::Yes : QMessageBox::No) ==
         QMessageBox::Yes;
}

std::optional<QString> AskPin(QWidget* parent, const QString& prompt) {
  bool ok = false;
  QString pin = QInputDialog::getText(parent, StationTitle(), prompt, QLineEdit::Password, {}, &ok);
  // A cancel gives nothing, while OK on an empty field gives an empty PIN.
  if (!ok) {
    return std::nullopt;
  }
  return pin;
}

}  // namespace wick::ui
