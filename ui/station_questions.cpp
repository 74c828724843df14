#include "ui/station_questions.h"

#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

namespace wick::ui {

namespace {

const QString kTitle = QStringLiteral("Wickflash station");

}  // namespace

bool AskToLeave(QWidget* parent, const QString& question) {
  QMessageBox box(QMessageBox::Warning, kTitle, question, QMessageBox::NoButton, parent);
  QPushButton* leave =
      box.addButton(QStringLiteral("Stop them and &leave"), QMessageBox::DestructiveRole);
  QPushButton* stay = box.addButton(QStringLiteral("&Stay"), QMessageBox::RejectRole);
  box.setDefaultButton(stay);
  box.setEscapeButton(stay);
  box.exec();
  return box.clickedButton() == leave;
}

bool AskYesNo(QWidget* parent, const QString& question, bool yesByDefault) {
  return QMessageBox::question(parent, kTitle, question, QMessageBox::Yes | QMessageBox::No,
                               yesByDefault ? QMessageBox::Yes : QMessageBox::No) ==
         QMessageBox::Yes;
}

std::optional<QString> AskPin(QWidget* parent, const QString& prompt) {
  bool ok = false;
  QString pin = QInputDialog::getText(parent, kTitle, prompt, QLineEdit::Password, {}, &ok);
  if (!ok) {
    return std::nullopt;
  }
  return pin;
}

}  // namespace wick::ui
