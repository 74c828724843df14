// The window's layout and chrome: the About box, labels and buttons, the tab order, the log view,
// the icon, and the texts of the status line and the bar.
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRegularExpression>
#include <QScrollBar>
#include <QToolButton>
#include <QUrl>

#include "platform/port_list.h"
#include "protocol/upgrade_kinds.h"
#include "tests/ui/window_support.h"
#include "ui/about_dlg.h"
#include "ui/chrome.h"
#include "ui/status_text.h"
#include "util/crc32.h"

namespace wick::ui::window_test {

// Qt Test runs each private slot below as one test function, and each slot builds its own
// CTavLoaderDlg. The tests therefore share no window state, and they can run in any order.
class LayoutTests : public QObject {
  Q_OBJECT

 private slots:
  void theAboutBoxOpensFromTheMenuF1AndSystemCommands();
  void labelsButtonsAndAWidePortField();
  void atTheLeastSizeEveryControlShowsWhole();
  void theResultGrowsWithTheWindow();
  void theChooserOpensInTheFolderOfTheLastImage();
  void loadOpensTheChooserWithTheLastImageSelected();
  void tabFollowsTheLayoutAndStopsAtEveryRadio();
  void theLogFollowsUnlessScrolledUp();
  void chrome();
  void statusTexts();
};

// The About box must open from a system command, from F1 and from the context menu's item. Each
// route resets the counter `opened` and arms the modal handler first, then checks that exactly one
// About box was seen.
void LayoutTests::theAboutBoxOpensFromTheMenuF1AndSystemCommands() {
  CTavLoaderDlg dlg;
  dlg.show();
  QVERIFY(QTest::qWaitForWindowExposed(&dlg));
  int opened = 0;
  // Modal windows other than the About box (objectName IDD_ABOUT) are ignored, so only the About
  // box counts toward `opened`.
  auto expectAbout = [&](QWidget& w) {
    if (w.objectName() != QString::number(IDD_ABOUT)) {
      return;
    }
    ++opened;
    QCOMPARE(w.windowTitle(), QStringLiteral("About"));
    QVERIFY(w.findChild<QLabel*>(QStringLiteral("version"))->text() == "Version 1.2");
    auto* ok = w.findChild<QPushButton*>(QString::number(IDOK));
    QVERIFY(ok != nullptr && ok->text() == "OK" && ok->isDefault());
  };

  // System commands: the low four bits do not matter, the rest does.
  const std::pair<unsigned, bool> commands[] = {
      {0x0010, true}, {0x0013, true}, {0x001F, true}, {0x0020, false}, {0x0000, false}};
  // The rows match a command masked with 0xFFF0 against 0x0010. For example, 0x0013 and 0x001F
  // both mask to 0x0010 and open the box. 0x0020 masks to 0x0020 and 0x0000 to 0x0000, so neither
  // opens it.
  for (auto [id, opens] : commands) {
    opened = 0;
    // The handler is armed before OnSysCommand so that it is in place whenever a box opens during
    // the call.
    OnNextModal(expectAbout, 300);
    dlg.OnSysCommand(id, 0);
    // For commands that must not open the box, the test waits 350 ms, longer than the 300 handed
    // to OnNextModal. A box that came late would then still be counted before the check.
    QTest::qWait(opens ? 0 : 350);
    // The failure message prints the command in hex, so a failing row names its command.
    QVERIFY2(opened == (opens ? 1 : 0), qPrintable(QString::number(id, 16)));
  }

  opened = 0;
  // F1 is sent to the window itself, not to a child, so the window's own key handling must open
  // the box.
  OnNextModal(expectAbout);
  QTest::keyClick(&dlg, Qt::Key_F1);
  QCOMPARE(opened, 1);

  // The context menu: pick its About item as the operator would.
  opened = 0;
  QString itemText;
  // The menu runs inside sendEvent below, so it can only be driven from a timer that fires while
  // it is open. The item is found by its data (ID_ABOUT_CMD), not by its text, and its text is
  // kept for the later comparison.
  QTimer::singleShot(50, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QVERIFY(menu != nullptr);
    for (QAction* a : menu->actions()) {
      if (a->data().toUInt() == ID_ABOUT_CMD) {
        itemText = a->text();
        // The handler is armed before Return is pressed, because choosing the item opens the modal
        // About box.
        OnNextModal(expectAbout);
        menu->setActiveAction(a);
        QTest::keyClick(menu, Qt::Key_Return);
      }
    }
  });
  // A mouse-reason event carries both the local point and its global mapping, as a right click
  // would.
  QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10),
                          dlg.mapToGlobal(QPoint(10, 10)));
  QApplication::sendEvent(&dlg, &event);
  QCOMPARE(itemText, QStringLiteral("&About ..."));
  QCOMPARE(opened, 1);
  // Closing the About box must leave the main window shown.
  QVERIFY(dlg.isVisible());
}

void LayoutTests::labelsButtonsAndAWidePortField() {
  CTavLoaderDlg dlg;
  // The window is made 1000 px wide so that the port field can stretch enough for a long by-id
  // name.
  dlg.resize(1000, 640);
  dlg.show();
  QVERIFY(QTest::qWaitForWindowExposed(&dlg));
  // No run has happened yet, so the bar's words are empty.
  QCOMPARE(dlg.ProgressText(), QString());

  const std::pair<QString, int> labels[] = {
      {"&Port", IDC_PORT}, {"&Image", IDC_PATH}, {"Progress", IDC_PROGRESS}};
  // Each label is looked up by its exact text, mnemonic ampersand included. Its buddy must be the
  // control the mnemonic should focus.
  for (const auto& [text, id] : labels) {
    QLabel* found = nullptr;
    for (QLabel* label : dlg.findChildren<QLabel*>()) {
      // If two labels had the same text, the last one found would be checked.
      found = label->text() == text ? label : found;
    }
    QVERIFY2(found != nullptr, qPrintable(text));
    QCOMPARE(found->buddy(), ById(dlg, id));
  }

  // The port field takes the window's width: a by-id name shows whole.
  auto* port = ById<QComboBox>(dlg, IDC_PORT);
  const QString byId =
      QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
  port->setCurrentText(byId);
  // The line edit must be wider than the pixel advance of the whole name, so no part of it is cut
  // off.
  QVERIFY2(port->lineEdit()->width() > port->lineEdit()->fontMetrics().horizontalAdvance(byId),
           qPrintable(QString::number(port->lineEdit()->width())));

  // Close at the bottom right, About at the bottom left, both under the log.
  const QRect log = dlg.findChild<QWidget*>(QStringLiteral("log"))->geometry();
  const QRect close = ById(dlg, IDCANCEL)->geometry();
  auto* about = dlg.findChild<QToolButton*>(QStringLiteral("about"));
  QVERIFY(about != nullptr && about->isVisible());
  // "Bottom right" and "bottom left" mean within 30 px of the window's right or left edge and
  // below the log's bottom edge.
  QVERIFY(close.top() > log.bottom() && close.right() > dlg.width() - 30);
  QVERIFY(about->geometry().top() > log.bottom() && about->geometry().left() < 30);
  bool opened = false;
  OnNextModal([&](QWidget& w) { opened = w.objectName() == QString::number(IDD_ABOUT); });
  about->click();
  QVERIFY(opened);
}

// The controls are first filled with long texts, so that the least size is measured with the
// widest and tallest contents the window will show.
void LayoutTests::atTheLeastSizeEveryControlShowsWhole() {
  CTavLoaderDlg dlg;
  dlg.show();
  QVERIFY(QTest::qWaitForWindowExposed(&dlg));
  // Long words everywhere: a by-id port that does not open, and an image that is not there.
  const std::string byId =
      "/dev/serial/by-id/usb-Silicon_Labs_CP2105_Dual_USB_to_UART_Bridge_Controller_"
      "00E4A1B2-if01-port0";
  // This by-id path names no device here, so the connect fails. The long failure message then
  // fills the status line.
  Connect(dlg, byId);
  QTRY_VERIFY(dlg.StatusText().startsWith(QStringLiteral("Cannot open")));
  const std::string missing = "/srv/images/2024-spring-rollout/bench-7/firmware-v43.tav";
  dlg.SetFileChooser([&](const QString&) { return missing; });
  dlg.OnLoad();
  // The chooser returns a file that is not there, so OnLoad starts nothing and writes a long
  // outcome text.
  QTRY_VERIFY(dlg.OutcomeText().startsWith(QStringLiteral("No upgrade started: ")));
  // A failed connect keeps what was typed in the port field rather than clearing it.
  QCOMPARE(ById<QComboBox>(dlg, IDC_PORT)->currentText(), QString::fromStdString(byId));
  // With the log open and closed: the window cannot be made smaller than its controls need.
  for (bool logOpen : {true, false}) {
    dlg.findChild<QToolButton*>(QStringLiteral("logToggle"))->setChecked(logOpen);
    // Asked again at every try: a size change still on its way from the toggle (its adjustSize)
    // may land after the first request on a busy machine.
    const auto atTheLeast = [&dlg] {
      // A resize to 1x1 is clamped by Qt to the minimum size, so equality shows that a minimum is
      // set and kept.
      dlg.resize(1, 1);
      return dlg.size() == dlg.minimumSize();
    };
    QTRY_VERIFY2(atTheLeast(), qPrintable(QStringLiteral("%1x%2 at the least %3x%4")
                                              .arg(dlg.width())
                                              .arg(dlg.height())
                                              .arg(dlg.minimumWidth())
                                              .arg(dlg.minimumHeight())));
    // The minimum must cover the layout's own minimumSizeHint, or controls could be squeezed below
    // what they need.
    QVERIFY2(dlg.width() >= dlg.minimumSizeHint().width() &&
                 dlg.height() >= dlg.minimumSizeHint().height(),
             qPrintable(QStringLiteral("%1x%2").arg(dlg.width()).arg(dlg.height())));
    QList<QWidget*> shown;
    // Only direct children are taken, because their geometry is in the window's coordinates.
    // Nested widgets' geometry is relative to their own parents and could not be compared with
    // dlg.rect().
    for (QWidget* w : dlg.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (w->isVisible()) {
        shown << w;
      }
    }
    for (QWidget* w : shown) {
      // Each shown child must lie inside the window's rectangle, so none is clipped at an edge.
      QVERIFY2(dlg.rect().contains(w->geometry()), qPrintable(w->objectName()));
      // Wrapped words included: the status line and the outcome show every line of their text.
      QVERIFY2(w->height() >= w->minimumSizeHint().height(), qPrintable(w->objectName()));
      // Word-wrapping labels get their needed height from heightForWidth at their actual width.
      // minimumSizeHint alone would not account for the extra wrapped lines.
      if (auto* label = qobject_cast<QLabel*>(w); label != nullptr && label->wordWrap()) {
        QVERIFY2(w->height() >= label->heightForWidth(w->width()), qPrintable(w->objectName()));
      }
      // Every pair of shown children is compared, skipping a widget against itself; any overlap
      // names both widgets.
      for (QWidget* other : shown) {
        QVERIFY2(w == other || !w->geometry().intersects(other->geometry()),
                 qPrintable(w->objectName() + " overlaps " + other->objectName()));
      }
    }
  }
}

// Enlarging the window must scale the bar's height and the bar's and outcome's type sizes, and
// shrinking it back must restore the first values exactly.
void LayoutTests::theResultGrowsWithTheWindow() {
  CTavLoaderDlg dlg;
  dlg.show();
  QVERIFY(QTest::qWaitForWindowExposed(&dlg));
  auto* bar = ById<QProgressBar>(dlg, IDC_PROGRESS);
  auto* outcome = dlg.findChild<QLabel*>(QStringLiteral("outcome"));
  const QSize normal = dlg.size();
  const int barHeight = bar->height();
  const qreal barType = bar->font().pointSizeF();
  const qreal outcomeType = outcome->font().pointSizeF();
  // A zero starting value would make the growth checks below pass trivially, so each must be
  // positive.
  QVERIFY(barHeight > 0 && barType > 0 && outcomeType > 0);

  // Maximised on a 1920x1080 screen: read from across the bench.
  dlg.resize(1920, 1080);
  // The check uses integer math, so the bar must be at least 1.8 times as tall; a 20 px bar must
  // reach 20 * 18 / 10 = 36 px. QTRY_VERIFY retries because the relayout after the resize may land
  // later.
  QTRY_VERIFY2(bar->height() >= barHeight * 18 / 10,
               qPrintable(QStringLiteral("%1 -> %2").arg(barHeight).arg(bar->height())));
  QVERIFY(bar->font().pointSizeF() >= barType * 1.5);
  QVERIFY(outcome->font().pointSizeF() >= outcomeType * 1.5);
  // Back at its usual size, the usual result.
  dlg.resize(normal);
  // QTRY_COMPARE waits for the relayout, then requires the exact starting height, not merely a
  // close one.
  QTRY_COMPARE(bar->height(), barHeight);
  QCOMPARE(outcome->font().pointSizeF(), outcomeType);
}

// The chooser's folder starts at the home folder and then follows the folder of the last image
// loaded. If that folder is removed, the chooser falls back to home again.
void LayoutTests::theChooserOpensInTheFolderOfTheLastImage() {
  CTavLoaderDlg dlg;
  QCOMPARE(dlg.ChooserFolder(), QDir::homePath());
  QTemporaryDir dir;
  const std::string image = WriteFile(dir, "a.tvu", Bytes(100, 1));
  dlg.SetFileChooser([&](const QString&) { return image; });
  dlg.OnLoad();
  // After OnLoad takes the image, the folder is the image's own directory, that is, the temporary
  // directory.
  QCOMPARE(dlg.ChooserFolder(), dir.path());
  // A folder gone since falls back to the home folder.
  dir.remove();
  QCOMPARE(dlg.ChooserFolder(), QDir::homePath());
  // ChooserStart falls back to the home folder too, not to the lost file's path.
  QCOMPARE(dlg.ChooserStart(), QDir::homePath());
}

void LayoutTests::loadOpensTheChooserWithTheLastImageSelected() {
  QTemporaryDir dir;
  // A second image is written to the same folder, so the chooser has more than one file it could
  // select.
  const std::string image = WriteFile(dir, "v42.tvu", Bytes(100, 1));
  WriteFile(dir, "v43.tvu", Bytes(100, 2));
  CTavLoaderDlg dlg;
  // OpenImageFile records the image as the last one, so ChooserStart is its full path rather than
  // just its folder.
  dlg.OpenImageFile(image);
  QCOMPARE(dlg.ChooserStart(), QString::fromStdString(image));
  // The toolkit's own chooser, as the operator sees it: the last image is selected, and Enter
  // takes it.
  QStringList selected;
  // No SetFileChooser is called here, so OnLoad shows the real QFileDialog. The handler reads its
  // selection while it is open.
  OnNextModal([&](QWidget& w) {
    if (auto* chooser = qobject_cast<QFileDialog*>(&w)) {
      selected = chooser->selectedFiles();
    }
  });
  dlg.OnLoad();
  QCOMPARE(selected, QStringList{QString::fromStdString(image)});
}

// Tab must follow the layout, stopping on each radio and skipping controls that are disabled.
// Space and the arrow keys change the checked radio, and Alt plus a mnemonic picks a kind.
void LayoutTests::tabFollowsTheLayoutAndStopsAtEveryRadio() {
  CTavLoaderDlg dlg;
  dlg.show();
  QVERIFY(QTest::qWaitForWindowActive(&dlg));
  // The key goes to whichever widget has focus now, and the widget that has focus afterwards is
  // returned.
  auto focusAfter = [](Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(QApplication::focusWidget(), key, modifiers);
    return QApplication::focusWidget();
  };
  auto named = [&](const char* name) { return dlg.findChild<QWidget*>(QString::fromLatin1(name)); };
  const int radios[] = {IDC_RADIO_FIRMWARE, IDC_RADIO_BOOT, IDC_RADIO_CHANNEL, IDC_RADIO_MODULE};

  // Top to bottom; Load, Next box and Stop are passed over while they cannot be used.
  ById(dlg, IDC_PORT)->setFocus();
  QTRY_VERIFY(ById(dlg, IDC_PORT)->hasFocus());
  // Load, Next box and Stop are disabled in a fresh window and Upgrade is hidden, so Tab goes from
  // the port field to Connect and then to the radios.
  QCOMPARE(focusAfter(Qt::Key_Tab), ById(dlg, IDC_CONNECT));
  for (int id : radios) {
    QCOMPARE(focusAfter(Qt::Key_Tab), ById(dlg, id));
  }
  QCOMPARE(focusAfter(Qt::Key_Tab), ById(dlg, IDC_PATH));
  for (const char* name : {"logToggle", "log", "about"}) {
    QCOMPARE(focusAfter(Qt::Key_Tab), named(name));
  }
  QCOMPARE(focusAfter(Qt::Key_Tab), ById(dlg, IDCANCEL));
  // An editable combo box may give focus to its inner line edit, so after wrapping around, either
  // the box or a child of it is accepted.
  QWidget* wrapped = focusAfter(Qt::Key_Tab);
  QVERIFY(wrapped == ById(dlg, IDC_PORT) || ById(dlg, IDC_PORT)->isAncestorOf(wrapped));
  ById(dlg, IDC_PATH)->setFocus();
  // Backtab from the image field lands on the last radio, Module, then moves one radio up to
  // Channel.
  QCOMPARE(focusAfter(Qt::Key_Backtab, Qt::ShiftModifier), ById(dlg, IDC_RADIO_MODULE));
  QCOMPARE(focusAfter(Qt::Key_Backtab, Qt::ShiftModifier), ById(dlg, IDC_RADIO_CHANNEL));
  // Passing over the radios checks none; Space on one does.
  QCOMPARE(dlg.Mode(), 1);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
  QVERIFY(ById<QRadioButton>(dlg, IDC_RADIO_CHANNEL)->isChecked());
  // Space checks Channel, which is mode 4; Down then checks Module, which is mode 3. The mode
  // numbers therefore do not follow the radios' order on screen.
  QCOMPARE(dlg.Mode(), 4);
  // Arrow keys still move the check within the set.
  QCOMPARE(focusAfter(Qt::Key_Down), ById(dlg, IDC_RADIO_MODULE));
  QVERIFY(ById<QRadioButton>(dlg, IDC_RADIO_MODULE)->isChecked());
  QVERIFY(!ById<QRadioButton>(dlg, IDC_RADIO_CHANNEL)->isChecked());
  QCOMPARE(dlg.Mode(), 3);
  // Each kind has its mnemonic.
  QTest::keyClick(&dlg, Qt::Key_B, Qt::AltModifier);
  QTRY_COMPARE(dlg.Mode(), 2);
}

// The log view keeps the newest line in sight only while its scroll bar is at the end. Once it is
// scrolled up, appending lines must leave the view where it is.
void LayoutTests::theLogFollowsUnlessScrolledUp() {
  CTavLoaderDlg dlg;
  dlg.resize(700, 900);
  dlg.show();
  QVERIFY(QTest::qWaitForWindowExposed(&dlg));
  auto* log = dlg.findChild<QPlainTextEdit*>(QStringLiteral("log"));
  QScrollBar* bar = log->verticalScrollBar();
  auto append = [&](int lines) {
    for (int i = 0; i < lines; ++i) {
      log->appendPlainText(QStringLiteral("line %1").arg(i));
    }
    // processEvents lets the view update its scroll range before the bar is read.
    QCoreApplication::processEvents();
  };

  // Two hundred lines overflow the 900 px tall window's log, so the bar gets a range and must sit
  // at its end.
  append(200);
  QTRY_VERIFY(bar->maximum() > 0);
  QCOMPARE(bar->value(), bar->maximum());

  // Scrolled up: the view stays where the operator put it.
  bar->setValue(bar->maximum() / 2);
  const int kept = bar->value();
  append(50);
  QCOMPARE(bar->value(), kept);

  // Back at the end it follows again, also after the window has become smaller.
  bar->setValue(bar->maximum());
  // The window is shrunk to its minimum hint, and the log's height must drop below 500 px, before
  // lines are appended again. This checks that following the end survives a resize.
  dlg.resize(dlg.minimumSizeHint());
  QTRY_VERIFY(log->height() < 500);
  append(5);
  QTRY_COMPARE(bar->value(), bar->maximum());
  QVERIFY(log->toPlainText().endsWith(QStringLiteral("line 4")));
}

// IconOrigin's rows all match (cw - iw + 1) / 2 and (ch - ih + 1) / 2 with C++ division truncating
// toward zero. For example, (20 - 32 + 1) / 2 = -11 / 2 = -5, and (0 - 16 + 1) / 2 = -15 / 2 = -7.
void LayoutTests::chrome() {
  struct Origin {
    int cw, ch, iw, ih, x, y;
  };
  // Halves truncate toward zero, so narrow client areas give 0 or negative positions.
  const Origin origins[] = {
      {100, 50, 32, 32, 34, 9},  {33, 32, 32, 32, 1, 0}, {30, 30, 32, 32, 0, 0},
      {20, 10, 32, 32, -5, -10}, {0, 0, 16, 16, -7, -7},
  };
  for (const Origin& o : origins) {
    QCOMPARE(IconOrigin(o.cw, o.ch, o.iw, o.ih), QPoint(o.x, o.y));
  }

  QCOMPARE(LoadString(IDS_ABOUT_ITEM), QStringLiteral("&About ..."));
  QMenu menu;
  // An empty item text adds nothing to the menu and returns nullptr.
  QCOMPARE(AddAboutItem(menu, QString()), nullptr);
  QVERIFY(menu.actions().isEmpty());
  // A non-empty text adds two actions, a separator and then the item, and the item carries
  // ID_ABOUT_CMD as its data.
  QAction* item = AddAboutItem(menu, LoadString(IDS_ABOUT_ITEM));
  QCOMPARE(menu.actions().size(), 2);
  QVERIFY(menu.actions()[0]->isSeparator());
  QCOMPARE(item->data().toUInt(), ID_ABOUT_CMD);

  QIcon icon = AppIcon();
  // The icon offers exactly two sizes, 32 and then 16, in that order.
  QCOMPARE(icon.availableSizes(), (QList<QSize>{QSize(32, 32), QSize(16, 16)}));
}

void LayoutTests::statusTexts() {
  // Modes 1 and 2 share the upgrade filter, and mode 0 falls back to it as well; mode 3 uses the
  // .exx filter and mode 4 the .tvu filter.
  QCOMPARE(QString(FileFilterForMode(1)), QStringLiteral("upgrade File (*.tav)|*.tav|"));
  QCOMPARE(QString(FileFilterForMode(2)), QStringLiteral("upgrade File (*.tav)|*.tav|"));
  QCOMPARE(QString(FileFilterForMode(3)), QStringLiteral("user data File (*.exx)|*.exx|"));
  QCOMPARE(QString(FileFilterForMode(4)), QStringLiteral("user data File (*.tvu)|*.tvu|"));
  QCOMPARE(QString(FileFilterForMode(0)), QStringLiteral("upgrade File (*.tav)|*.tav|"));
  // ChooserFilter turns the "name|pattern|" form into Qt's "name (pattern)" form.
  QCOMPARE(ChooserFilter("Images|*.img|"), std::string("Images (*.img)"));

  // A port named COM3 shows its device path in parentheses. When the name and path are the same,
  // as with /dev/ttyUSB0 below, only one is shown.
  const std::string denied = ConnectFailedText("COM3", "/dev/ttyS2", EACCES);
  QVERIFY(denied.starts_with("Cannot open COM3 (/dev/ttyS2): Permission denied."));
  // A permission failure's text also mentions the dialout group, and a busy port's text says the
  // port is in use.
  QVERIFY(denied.find("dialout") != std::string::npos);
  const std::string busy = ConnectFailedText("/dev/ttyUSB0", "/dev/ttyUSB0", EBUSY);
  QVERIFY(busy.starts_with("Cannot open /dev/ttyUSB0: Device or resource busy."));
  QVERIFY(busy.find("in use") != std::string::npos);
  QVERIFY(LineStateText("COM1", EIO).find("was lost: Input/output error") != std::string::npos);

  // Block numbers count from firstOffset, not from zero. The offset is two blocks past
  // firstOffset, so the text says block 3.
  EngineEvent firmware{.kind = EngineEvent::kBlockSent,
                       .offset = 0x20000 + 2 * kBlock,
                       .imageSize = 0x1A0000,
                       .firstOffset = 0x20000,
                       .crc = 0xDEADBEEF};
  // The first check leaves `written` and `resend` at their defaults, which give the plain "sent"
  // text.
  QCOMPARE(EventText(firmware), std::string("Block 3 of 192 sent (CRC 0xdeadbeef)."));
  firmware.written = false;
  QCOMPARE(EventText(firmware), std::string("Block 3 of 192 could not be written whole."));
  firmware.written = true;
  firmware.resend = true;
  QCOMPARE(EventText(firmware), std::string("Block 3 of 192 sent again (CRC 0xdeadbeef)."));
  // The CRC is printed as 8 hex digits, so 0x1234 shows as 0x00001234.
  QCOMPARE(EventText({.kind = EngineEvent::kUpgradeDone, .crc = 0x1234}),
           std::string("The final CRC 0x00001234 was sent to the box."));
  RunOutcome done{.state = RunState::kDone,
                  .ending = RunEnding::kDone,
                  .announced = true,
                  .blocksSent = 3,
                  .blanks = 1,
                  .finalCrc = 0xAB,
                  .durationMs = 65000};
  // 65000 ms shows as 1:05, and one blank is written in the singular.
  QCOMPARE(OutcomeText(done), std::string("Upgrade done: the box got the image, final CRC "
                                          "0x000000ab (3 blocks, 1 blank, 1:05)."));
  RunOutcome lost{.state = RunState::kFailed,
                  .ending = RunEnding::kLine,
                  .announced = true,
                  .reason = "the line to the box was lost (Input/output error) at block 1 of 3"};
  // A run ended by the line gets advice about the cable and the adapter, plus Connect, added after
  // its reason.
  QCOMPARE(OutcomeText(lost), std::string("Upgrade failed: the line to the box was lost "
                                          "(Input/output error) at block 1 of 3. Check the cable "
                                          "and the adapter, then press Connect."));

  // A stop is no failure; after noise the reason names the box and the cable already.
  const RunOutcome stopped{.state = RunState::kFailed,
                           .ending = RunEnding::kInterrupted,
                           .announced = true,
                           .reason =
                               "the operator pressed Stop at block 3 of 7; the box has not got "
                               "the whole image"};
  // The state is kFailed, but the kInterrupted ending makes the word "stopped" and adds no advice.
  QCOMPARE(OutcomeText(stopped), "Upgrade stopped: " + stopped.reason + ".");
  QCOMPARE(LastBoxText("COM2", stopped), "Last box on COM2: stopped: " + stopped.reason + ".");
  const RunOutcome babbled{.state = RunState::kFailed,
                           .ending = RunEnding::kBox,
                           .announced = true,
                           .reason =
                               "the box sent 300 bytes that are no request, then the line "
                               "closed: a box of another kind or speed, or a bad cable",
                           .unknownBytes = 300};
  // A run ended by the box (kBox) shows its reason alone, without the cable advice that the kLine
  // ending adds.
  QCOMPARE(OutcomeText(babbled), "Upgrade failed: " + babbled.reason + ".");

  // The bar's words: the share is the offset against the file size, as the bar's value.
  using enum RunState;
  // A limitMs of 0 means no step limit, so no "s of" part is shown.
  struct Bar {
    RunOutcome run;
    const char* text;
    int64_t limitMs = 0;
  };
  // The percentages truncate: 3 of 7 blocks is 42.857 %, shown as 42 %. The waited seconds
  // truncate and are capped at the limit, so 7900 ms gives 7 s and 45000 ms gives 30. A row with
  // 4096 unknown bytes gives "4,096 bytes", while one with 11 bytes still reads as waiting. The
  // padded last block shows 100 %.
  const Bar bars[] = {
      {{.state = kFailed, .reason = "the port is not open"}, ""},
      {{.state = kAnnounced, .announced = true, .fileSize = 7 * kBlock},
       "0 %  ·  waiting for the box"},
      // With the step limit: the seconds waited, no more than the limit.
      {{.state = kAnnounced, .announced = true, .fileSize = 7 * kBlock, .durationMs = 7900},
       "0 %  ·  waiting for the box  ·  7 s of 30",
       30000},
      {{.state = kAnnounced, .announced = true, .fileSize = 7 * kBlock, .durationMs = 45000},
       "0 %  ·  waiting for the box  ·  30 s of 30",
       30000},
      // A box that babbles: what it sends, not a wait (fewer bytes than a header: a request on its
      // way).
      {{.state = kAnnounced,
        .announced = true,
        .fileSize = 7 * kBlock,
        .durationMs = 7900,
        .unknownBytes = 4096},
       "0 %  ·  the box answers with bytes the tool does not understand (4,096 bytes)  ·  7 s of "
       "30",
       30000},
      {{.state = kAnnounced, .announced = true, .fileSize = 7 * kBlock, .unknownBytes = 11},
       "0 %  ·  waiting for the box"},
      {{.state = kTransferring,
        .announced = true,
        .fileSize = 7 * kBlock,
        .blocksSent = 3,
        .blocksTotal = 7,
        .offset = 3 * kBlock},
       "42 %  ·  block 3 of 7  ·  0:05 left"},
      {{.state = kTransferring,
        .announced = true,
        .fileSize = 7 * kBlock,
        .blocksSent = 3,
        .blocksTotal = 7,
        .offset = 3 * kBlock,
        .unknownBytes = 100},
       "42 %  ·  block 3 of 7  ·  the box answers with bytes the tool does not understand (100 "
       "bytes)"},
      // The last block is padded: its offset passes the file size.
      {{.state = kTransferring,
        .announced = true,
        .fileSize = 5000,
        .blocksSent = 1,
        .blocksTotal = 1,
        .offset = kBlock},
       "100 %  ·  block 1 of 1  ·  0:00 left"},
      {{.state = kDone,
        .announced = true,
        .fileSize = 7 * kBlock,
        .blocksSent = 7,
        .blocksTotal = 7,
        .durationMs = 65000},
       "Done  ·  7 of 7 blocks in 1:05"},
      {{.state = kFailed,
        .announced = true,
        .fileSize = 7 * kBlock,
        .blocksSent = 3,
        .blocksTotal = 7,
        .offset = 3 * kBlock},
       "42 %  ·  stopped at block 3 of 7"},
      {{.state = kFailed, .announced = true, .fileSize = 100},
       "0 %  ·  stopped before the first block"},
  };
  for (const Bar& b : bars) {
    QCOMPARE(QString::fromStdString(ProgressText(b.run, b.limitMs)), QString::fromUtf8(b.text));
    // The fill is the share the words say; a done run fills the bar.
    const int value = ProgressValue(b.run);
    // A finished run fills the bar to its maximum, which is the file size. Otherwise the bar's
    // value, times 100 and divided by the file size, must give the percentage the words start
    // with.
    if (b.run.Done()) {
      QCOMPARE(value, int(b.run.fileSize));
    } else if (b.run.fileSize > 0 && !QString::fromUtf8(b.text).isEmpty()) {
      // The value is widened to int64_t before it is multiplied by 100.
      QVERIFY2(QString::fromUtf8(b.text).startsWith(
                   QStringLiteral("%1 %").arg(int64_t{value} * 100 / b.run.fileSize)),
               b.text);
    }
  }
  QCOMPARE(ReplaceQuestionText({.state = kTransferring, .blocksSent = 11, .blocksTotal = 15},
                               "next.tav"),
           std::string("The box has block 11 of 15. Stop this upgrade for next.tav? next.tav goes "
                       "to the box once it has been restarted."));
  QCOMPARE(StopQuestionText({.state = kTransferring, .blocksSent = 11, .blocksTotal = 15}),
           std::string("The box has block 11 of 15. Stop the upgrade? The box is left without a "
                       "whole image: restart it before its next upgrade."));
  // Unlike OutcomeText for the same run, the last-box line leaves out the blanks count.
  QCOMPARE(LastBoxText("/dev/ttyUSB0", done),
           std::string("Last box on /dev/ttyUSB0: done, final CRC 0x000000ab (3 blocks, 1:05)."));
  // The event text's first letter is lowercased after the prefix: "Block 3 of 7 sent." becomes
  // "block 3 of 7 sent.".
  QCOMPARE(RunningText(KindOfMode(kModeChannel), "COM2", "Block 3 of 7 sent."),
           std::string("Channel data upgrade on COM2: block 3 of 7 sent."));
  // A transfer that starts past the file's first blocks: the share counts from its first block,
  // as the block numbers do, and the fill is that share of the bar.
  const RunOutcome pastHead{.state = kTransferring,
                            .announced = true,
                            .fileSize = 8 * kBlock,
                            .blocksSent = 3,
                            .blocksTotal = 6,
                            .offset = 5 * kBlock,
                            .firstOffset = 2 * kBlock};
  // The percentage counts from firstOffset: (5 - 2) of (8 - 2) blocks is 50 %. The fill is 50 % of
  // the bar, whose maximum is the whole file of 8 blocks, so its value is 4 * kBlock.
  QVERIFY(ProgressText(pastHead).starts_with("50 %  \u00b7  block 3 of 6"));
  QCOMPARE(ProgressValue(pastHead), 4 * kBlock);
  QCOMPARE(LeaveQuestionText({.state = kTransferring, .blocksSent = 3, .blocksTotal = 7}),
           std::string("The box has block 3 of 7. Leaving now stops the upgrade, and the box is "
                       "left without a whole image."));
}

// A new LayoutTests object is made on each call, and nothing here keeps the pointer.
QObject* NewLayoutTests() {
  return new LayoutTests;
}

}  // namespace wick::ui::window_test

#include "window_layout_test.moc"
