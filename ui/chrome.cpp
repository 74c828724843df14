/*
 * Small helpers for the window's chrome: the About item's text and menu entry, the application
 * icon, a two-button confirm box, control ids and the open-file dialog. None of them keeps state
 * between calls.
 */
#include "ui/chrome.h"

#include <QAction>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

#include "ui/resource.h"

namespace wick::ui {

QString LoadString(int id) {
  // Only IDS_ABOUT_ITEM has text here, so any other id gives an empty string, and AddAboutItem
  // then adds nothing.
  if (id == IDS_ABOUT_ITEM) {
    return QStringLiteral("&About ...");
  }
  return {};
}

QAction* AddAboutItem(QMenu& menu, const QString& text) {
  if (text.isEmpty()) {
    return nullptr;
  }
  menu.addSeparator();
  QAction* about = menu.addAction(text);
  // The command id travels in the action's data so that the menu handler can read it back from the
  // triggered action.
  about->setData(ID_ABOUT_CMD);
  return about;
}

QIcon AppIcon() {
  QIcon icon;
  icon.addFile(QStringLiteral(":/icons/wickflash-32.png"), QSize(32, 32));
  icon.addFile(QStringLiteral(":/icons/wickflash-16.png"), QSize(16, 16));
  return icon;
}

bool AskDestructive(QWidget* parent, bool warning, const QString& title, const QString& question,
                    const QString& go, const QString& stay) {
  // NoButton keeps the box to the two buttons added below.
  QMessageBox box(warning ? QMessageBox::Warning : QMessageBox::Question, title, question,
                  QMessageBox::NoButton, parent);
  QPushButton* yes = box.addButton(go, QMessageBox::DestructiveRole);
  QPushButton* no = box.addButton(stay, QMessageBox::RejectRole);
  box.setDefaultButton(no);
  box.setEscapeButton(no);
  box.exec();
  // Any answer but `go`, the escape button included, gives false.
  return box.clickedButton() == yes;
}

void SetControlId(QWidget& control, int id) {
  // The id is kept twice: as decimal text for a lookup by name (1001 becomes "1001") and as an int
  // property.
  control.setObjectName(QString::number(id));
  control.setProperty("controlId", id);
}

std::optional<std::string> ChooseWithDialog(const QString& filter) {
  QString path = QFileDialog::getOpenFileName(nullptr, QString(), QString(), filter);
  // The dialog returns an empty path when the operator cancels.
  if (path.isEmpty()) {
    return std::nullopt;
  }
  return path.toStdString();
}

}  // namespace wick::ui
