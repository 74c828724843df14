// Connect: on a pseudo-terminal and on a missing device, a second Connect that keeps the open port,
// the port list following adapters plugged in and pulled, and what the screen says of the last box
// once another is connected.
#include <QComboBox>
#include <QContextMenuEvent>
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
#include "tests/support/listener.h"
#include "tests/support/ser2net.h"
#include "tests/ui/window_support.h"
#include "ui/about_dlg.h"
#include "ui/chrome.h"
#include "ui/status_text.h"
#include "util/crc32.h"

namespace wick::ui::window_test {

class ConnectTests : public QObject {
  Q_OBJECT

 private slots:
  void initialState();
  void connectOnAPtyAndOnAMissingDevice_data();
  void connectOnAPtyAndOnAMissingDevice();
  void connectSwitchesPortsOutsideARunOnly();
  void thePortListFollowsAdaptersAndSaysWhenALostOneIsBack();
};

void ConnectTests::initialState() {
  CTavLoaderDlg dlg;
  QCOMPARE(dlg.windowTitle(), QStringLiteral("Wickflash  ver.1.2.0  (Jul  3 2009)"));

  struct Expect {
    QString name;  // the control's id, or its name for the controls that have no id
    const char* type;
    QString text;
    bool enabled;
    bool hidden;
  };
  auto name = [](int id) { return QString::number(id); };
  // In the order of the layout, which is also the tab order.
  const Expect controls[] = {
      {name(IDC_PORT), "QComboBox", "COM1", true, false},
      {name(IDC_CONNECT), "QPushButton", "&Connect", true, false},
      {name(IDC_RADIO_FIRMWARE), "QRadioButton", "&Firmware upgrade (Recommended)", true, false},
      {name(IDC_RADIO_BOOT), "QRadioButton", "&Boot Loader and Firmware upgrade", true, false},
      {name(IDC_RADIO_CHANNEL), "QRadioButton", "C&hannel data upgrade", true, false},
      {name(IDC_RADIO_MODULE), "QRadioButton", "&Module Upgrade", true, false},
      {name(IDC_PATH), "QLineEdit", "", true, false},
      {name(IDC_LOAD), "QPushButton", "&Load", false, false},
      {name(IDC_UPGRADE), "QPushButton", "Upgrade", false, true},
      {"nextBox", "QPushButton", "&Next box (F5)", false, false},
      {"stop", "QPushButton", "&Stop", false, false},
      {"logToggle", "QToolButton", "Lo&g", true, false},
      {"log", "wick::ui::LogView", "", true, false},
      {"about", "QToolButton", "&About", true, false},
      {name(IDCANCEL), "QPushButton", "Close", true, false},
  };
  dlg.show();
  QVERIFY(QTest::qWaitForWindowExposed(&dlg));
  QList<QWidget*> tabOrder;
  for (const Expect& e : controls) {
    auto* w = dlg.findChild<QWidget*>(e.name);
    QVERIFY2(w != nullptr, qPrintable(e.name));
    if (bool numbered = false; e.name.toInt(&numbered), numbered) {
      QCOMPARE(w->property("controlId").toInt(), e.name.toInt());
    }
    QCOMPARE(w->metaObject()->className(), e.type);
    QCOMPARE(w->isEnabled(), e.enabled);
    QCOMPARE(w->isHidden(), e.hidden);
    if (auto* b = qobject_cast<QAbstractButton*>(w)) {
      QCOMPARE(b->text(), e.text);
    } else if (auto* c = qobject_cast<QComboBox*>(w)) {
      QCOMPARE(c->currentText(), e.text);
    } else if (auto* l = qobject_cast<QLineEdit*>(w)) {
      QCOMPARE(l->text(), e.text);
    }
    tabOrder.append(w);
  }
  // The tab order follows the layout; the bar takes no focus.
  for (qsizetype i = 1; i < tabOrder.size(); ++i) {
    QWidget* next = tabOrder[i - 1]->nextInFocusChain();
    while (next->focusPolicy() == Qt::NoFocus || next->focusProxy() != nullptr ||
           (next->parentWidget() != &dlg && next != tabOrder[i])) {
      next = next->nextInFocusChain();
    }
    QCOMPARE(next->objectName(), tabOrder[i]->objectName());
  }
  QCOMPARE(ById<QProgressBar>(dlg, IDC_PROGRESS)->focusPolicy(), Qt::NoFocus);

  auto* port = ById<QComboBox>(dlg, IDC_PORT);
  QVERIFY(port->isEditable());
  QStringList expected;
  for (const auto& p : platform::PortChoices(platform::ListSerialPorts())) {
    expected << QString::fromStdString(p.name);
  }
  QStringList items;
  for (int i = 0; i < port->count(); ++i) {
    items << port->itemText(i);
  }
  QCOMPARE(items, expected);
  QCOMPARE(port->currentIndex(), 0);

  QVERIFY(ById<QRadioButton>(dlg, IDC_RADIO_FIRMWARE)->isChecked());
  for (int id : {IDC_RADIO_BOOT, IDC_RADIO_CHANNEL, IDC_RADIO_MODULE}) {
    QVERIFY(!ById<QRadioButton>(dlg, id)->isChecked());
  }
  QCOMPARE(dlg.Mode(), 1);
  QVERIFY(ById<QLineEdit>(dlg, IDC_PATH)->isReadOnly());
  QCOMPARE(ById<QProgressBar>(dlg, IDC_PROGRESS)->value(), 0);
  QVERIFY(!dlg.windowIcon().isNull());
  QCOMPARE(dlg.OnQueryDragIcon().cacheKey(), dlg.windowIcon().cacheKey());
  QVERIFY(!(dlg.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
  QVERIFY(QTest::qWaitForWindowActive(&dlg));
  // The first control of the layout has the focus at the start.
  QTRY_VERIFY(ById(dlg, IDC_PORT)->isAncestorOf(QApplication::focusWidget()) ||
              QApplication::focusWidget() == ById(dlg, IDC_PORT));
}

void ConnectTests::connectOnAPtyAndOnAMissingDevice_data() {
  QTest::addColumn<QString>("port");
  QTest::addColumn<bool>("loadEnabled");
  QTest::addColumn<QString>("says");
  QTest::newRow("pseudo-terminal") << "<pty>" << true << "Connected to <pty>";
  QTest::newRow("missing device") << "/dev/wickflash-no-such-port" << false
                                  << "Cannot open /dev/wickflash-no-such-port: No such file";
  QTest::newRow("empty field") << "" << false << "type or choose a port";
  // The whole field is the port's name: COM10 is the tenth port, not COM1.
  QTest::newRow("COM10") << "COM10" << false << "Cannot open COM10 (/dev/ttyS9): ";
  // A device server's port: ser2net in front of the pseudo-terminal; one that nothing serves.
  QTest::newRow("RFC 2217 port") << "<rfc2217>" << true << "Connected to <rfc2217>.";
  QTest::newRow("refused network port")
      << "<refused>" << false << "Cannot open <refused>: the server at 127.0.0.1:";
}

void ConnectTests::connectOnAPtyAndOnAMissingDevice() {
  QFETCH(QString, port);
  QFETCH(bool, loadEnabled);
  QFETCH(QString, says);
  sim::BoxPty pty;
  QVERIFY2(pty.ok(), pty.error().c_str());
  port.replace("<pty>", QString::fromStdString(pty.slavePath()));
  says.replace("<pty>", QString::fromStdString(pty.slavePath()));
  test::Ser2net server({pty.slavePath()}, {.startLater = true});
  if (port == "<rfc2217>") {
    QVERIFY2(server.Start(), server.error().c_str());
  }
  const QString refused = QStringLiteral("tcp://127.0.0.1:%1").arg(test::FreePort());
  for (QString* text : {&port, &says}) {
    text->replace("<rfc2217>", QString::fromStdString(server.Rfc2217(0)));
    text->replace("<refused>", refused);
  }

  CTavLoaderDlg dlg;
  auto* load = ById(dlg, IDC_LOAD);
  auto* upgrade = ById(dlg, IDC_UPGRADE);
  // Upgrade enabled beforehand shows that every Connect disables it.
  dlg.SetFileChooser([](const QString&) { return std::nullopt; });
  upgrade->setEnabled(true);
  Connect(dlg, port.toStdString());
  QTRY_VERIFY(dlg.StatusText().contains(says));
  QCOMPARE(load->isEnabled(), loadEnabled);
  QVERIFY(!upgrade->isEnabled());
  QVERIFY(upgrade->isHidden());
  for (int id : {IDC_CONNECT, IDC_PORT, IDC_RADIO_FIRMWARE, IDC_RADIO_MODULE}) {
    QVERIFY(ById(dlg, id)->isEnabled());
  }
  if (loadEnabled) {
    // The client's own port line reaches the log.
    QTRY_VERIFY(dlg.LogText().contains(QStringLiteral(" - Open Ok!")));
  } else if (!port.isEmpty()) {
    QTRY_VERIFY(dlg.LogText().contains(QStringLiteral(" - Open Failed..")));
  }
}

void ConnectTests::connectSwitchesPortsOutsideARunOnly() {
  sim::BoxPty first;
  sim::BoxPty second;
  QVERIFY(first.ok() && second.ok());
  QTemporaryDir dir;
  const std::string image = WriteFile(dir, "a.tvu", Bytes(kBlock, 0x11));
  // A bench's name for its socket, leading to the first box's line.
  const std::string link = dir.path().toStdString() + "/bench-port";
  std::filesystem::create_symlink(first.slavePath(), link);
  CTavLoaderDlg dlg;
  dlg.SetFileChooser([&](const QString&) { return image; });
  ById<QRadioButton>(dlg, IDC_RADIO_CHANNEL)->click();
  const QString linkName = QString::fromStdString(link);
  Connect(dlg, link);
  QTRY_VERIFY(dlg.StatusText().startsWith(QStringLiteral("Connected to %1.").arg(linkName)));

  // Another name of the same device keeps the port; the field shows the port in use.
  Connect(dlg, first.slavePath());
  QTRY_COMPARE(dlg.StatusText(), QStringLiteral("Still connected to %1 (%2 is the same device).")
                                     .arg(linkName, QString::fromStdString(first.slavePath())));
  QCOMPARE(ById<QComboBox>(dlg, IDC_PORT)->currentText(), linkName);
  QCOMPARE(dlg.ProgressText(), QStringLiteral("not upgraded yet"));

  // The name now leads to another device: the old port goes and the new device is opened.
  std::filesystem::remove(link);
  std::filesystem::create_symlink(second.slavePath(), link);
  Connect(dlg, link);
  QTRY_VERIFY(dlg.LogText().count(QStringLiteral("Connected to %1.").arg(linkName)) == 2);
  QVERIFY(ById(dlg, IDC_LOAD)->isEnabled());
  ById<QPushButton>(dlg, IDC_LOAD)->click();
  QCOMPARE(ReadLine(second.master(), 24, 3000).size(), size_t{24});
  QCOMPARE(ReadLine(first.master(), 1, 300).size(), size_t{0});
  QTRY_VERIFY(dlg.RunActive());

  // During a run another port waits: the run's port stays in use.
  Connect(dlg, first.slavePath());
  QTRY_COMPARE(dlg.StatusText(),
               QStringLiteral("Still connected to %1; %2 is not used while the run on it goes on. "
                              "Stop it to connect elsewhere.")
                   .arg(linkName, QString::fromStdString(first.slavePath())));
  QVERIFY(dlg.RunActive());
  QCOMPARE(ReadLine(first.master(), 1, 300).size(), size_t{0});
}

void ConnectTests::thePortListFollowsAdaptersAndSaysWhenALostOneIsBack() {
  // An adapter stood in for by a link, in a folder the window watches, to a pseudo-terminal.
  QTemporaryDir dir;
  const std::string dev = dir.path().toStdString() + "/dev";
  std::filesystem::create_directories(dev);
  const std::string name = dev + "/ttyUSB7";
  CTavLoaderDlg dlg;
  dlg.SetPortFolders({.dev = dev, .byId = dir.path().toStdString() + "/by-id"});
  auto* port = ById<QComboBox>(dlg, IDC_PORT);
  const QString item = QString::fromStdString(name);

  sim::BoxPty first;
  QVERIFY(first.ok());
  std::filesystem::create_symlink(first.slavePath(), name);
  QTRY_VERIFY(port->findText(item) >= 0);
  Connect(dlg, name);
  QTRY_VERIFY(dlg.StatusText().startsWith(QStringLiteral("Connected to %1").arg(item)));

  // Pulled: the line goes, then its device.
  first.Vanish();
  QTRY_VERIFY(dlg.LogText().contains(QStringLiteral("The line to %1 was lost").arg(item)));
  std::filesystem::remove(name);
  QTRY_VERIFY(dlg.StatusText().startsWith(QStringLiteral("The adapter of %1 is gone").arg(item)));

  // Plugged in again under the same name: the window says so, and Connect opens it.
  sim::BoxPty second;
  QVERIFY(second.ok());
  std::filesystem::create_symlink(second.slavePath(), name);
  QTRY_VERIFY(dlg.StatusText().startsWith(QStringLiteral("The adapter of %1 is back").arg(item)));
  ById<QPushButton>(dlg, IDC_CONNECT)->click();
  QTRY_VERIFY(dlg.StatusText().startsWith(QStringLiteral("Connected to %1").arg(item)));
  QVERIFY(ById(dlg, IDC_LOAD)->isEnabled());

  // Another adapter that comes and goes joins the list and leaves it.
  const std::string other = dev + "/ttyACM3";
  std::filesystem::create_symlink(second.slavePath(), other);
  QTRY_VERIFY(port->findText(QString::fromStdString(other)) >= 0);
  std::filesystem::remove(other);
  QTRY_VERIFY(port->findText(QString::fromStdString(other)) < 0);
}

QObject* NewConnectTests() {
  return new ConnectTests;
}

}  // namespace wick::ui::window_test

#include "window_connect_test.moc"
