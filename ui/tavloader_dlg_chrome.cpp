// The upgrade window's chrome and input: files dropped on it, keys, the context menu and the
// About box, the tab order, the icon of the minimised window, the result's scale, and the stop
// signals.
#include <QApplication>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QUrl>
#include <cstring>
#include <string>

#include "protocol/upgrade_kinds.h"
#include "ui/about_dlg.h"
#include "ui/quit_signals.h"
#include "ui/result_view.h"
#include "ui/station_window.h"
#include "ui/status_text.h"
#include "ui/tavloader_dlg.h"

namespace wick::ui {

namespace {

constexpr unsigned SC_CLOSE = 0xF060;

// The first local file of a drag, or an empty path.
std::string DraggedFile(const QMimeData* mime) {
  if (mime == nullptr || !mime->hasUrls()) {
    return {};
  }
  for (const QUrl& url : mime->urls()) {
    if (url.isLocalFile()) {
      return url.toLocalFile().toStdString();
    }
  }
  return {};
}

}  // namespace

void CTavLoaderDlg::StopOnQuitSignals() {
  if (m_quitSignals != nullptr) {
    return;
  }
  m_quitSignals = new QuitSignals(
      [this](int signal) {
        m_leaving = true;
        const char* name = sigabbrev_np(signal);
        // Posted whether or not a run is known here: a start on its way is stopped too, and the
        // session's thread writes the record's final line before the window's session goes.
        StopRun("interrupted", std::string("(SIG") + (name != nullptr ? name : "?") + ")", true);
        // A question or a file dialog open now would keep the window: each is closed, unanswered.
        for (QWidget* window : QApplication::topLevelWidgets()) {
          if (window != this && window->isVisible() && window->isModal()) {
            window->close();
          }
        }
        QDialog::reject();
      },
      this);
}

void CTavLoaderDlg::dragEnterEvent(QDragEnterEvent* event) {
  // Only a file whose extension a kind of upgrade takes is offered the drop.
  const std::string path = DraggedFile(event->mimeData());
  if (!path.empty() && !KindsForFile(path).empty()) {
    event->acceptProposedAction();
  }
}

void CTavLoaderDlg::dropEvent(QDropEvent* event) {
  const std::string path = DraggedFile(event->mimeData());
  if (path.empty()) {
    return;
  }
  event->acceptProposedAction();
  OpenImageFile(path);
}

bool CTavLoaderDlg::focusNextPrevChild(bool next) {
  return MoveFocus(m_c.tabOrder, next) || QDialog::focusNextPrevChild(next);
}

void CTavLoaderDlg::OnSysCommand(unsigned id, long lParam) {
  (void)lParam;
  if (IsAboutCommand(id)) {
    // Modal, on this thread: queued progress is still taken in while it is open.
    CAboutDlg about(this);
    about.exec();
    return;
  }
  if ((id & 0xFFF0) == SC_CLOSE) {
    reject();
  }
}

void CTavLoaderDlg::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  menu.setObjectName(QStringLiteral("systemMenu"));
  menu.addAction(QStringLiteral("&Close"))->setData(SC_CLOSE);
  menu.addAction(QStringLiteral("Open the &station"), [] { OpenStationWindow(); });
  menu.addSeparator();
  QAction* next = menu.addAction(QStringLiteral("&Next box"), this, &CTavLoaderDlg::OnNextBox);
  next->setShortcut(QKeySequence(QString::fromLatin1(kNextBoxKey)));
  next->setEnabled(m_c.nextBox->isEnabled());
  menu.addAction(QStringLiteral("S&top..."), this, &CTavLoaderDlg::OnStop)->setEnabled(m_runActive);
  QAction* quick = menu.addAction(QStringLiteral("&Quick replies"));
  quick->setObjectName(QStringLiteral("quickReplies"));
  quick->setCheckable(true);
  quick->setChecked(m_quickReplies);
  quick->setToolTip(
      QStringLiteral("Answers the box at the line's pace instead of the old tool's 50 ms read "
                     "step; for boxes known to keep up. Counts from the next run."));
  menu.setToolTipsVisible(true);
  connect(quick, &QAction::toggled, this, &CTavLoaderDlg::SetQuickReplies);
  AddAboutItem(menu, LoadString(IDS_ABOUT_ITEM));
  if (QAction* chosen = menu.exec(event->globalPos());
      chosen != nullptr && chosen->data().isValid()) {
    OnSysCommand(chosen->data().toUInt(), 0);
  }
}

void CTavLoaderDlg::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_F1) {
    OnSysCommand(ID_ABOUT_CMD, 0);
    return;
  }
  QDialog::keyPressEvent(event);
}

void CTavLoaderDlg::paintEvent(QPaintEvent* event) {
  if (!isMinimized()) {
    QDialog::paintEvent(event);
    return;
  }
  QPainter painter(this);
  QPoint origin = IconOrigin(width(), height(), 32, 32);
  painter.drawPixmap(origin, m_hIcon.pixmap(32, 32));
}

void CTavLoaderDlg::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  m_c.result->Scale(size(), m_normalSize);
}

}  // namespace wick::ui
