/*
 * Opens a station tile's log in a non-modal window over the given parent. The window shows the
 * tile's log lines joined by newlines, unwrapped and read-only, or a fixed sentence when the log
 * is empty. A Close button shuts it.
 */
#include "ui/tile_log.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QVBoxLayout>

#include "ui/station_tile.h"

namespace wick::ui {

void ShowTileLog(QWidget* parent, const StationTile& tile) {
  auto* dialog = new QDialog(parent);
  dialog->setObjectName(QStringLiteral("tileLog"));
  // The dialog deletes itself when closed, so the caller keeps no pointer to it and each call
  // makes a new window.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle(
      QStringLiteral("Log of %1 (%2)").arg(tile.Name(), QString::fromStdString(tile.Port())));
  auto* text = new QPlainTextEdit(dialog);
  text->setReadOnly(true);
  text->setLineWrapMode(QPlainTextEdit::NoWrap);
  text->setPlainText(tile.Log().isEmpty() ? QStringLiteral("Nothing has happened on this port yet.")
                                          : tile.Log().join(QLatin1Char('\n')));
  // Scrolled to the bottom so that the last lines of the log show first.
  text->verticalScrollBar()->setValue(text->verticalScrollBar()->maximum());
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::close);
  auto* layout = new QVBoxLayout(dialog);
  layout->addWidget(text);
  layout->addWidget(buttons);
  dialog->resize(760, 420);
  dialog->show();
}

}  // namespace wick::ui
