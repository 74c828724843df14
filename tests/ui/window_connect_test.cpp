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
  void aSecondConnectKeepsTheFirstPort();
  void thePortListFollowsAdaptersAndSaysWhenALostOneIsBack();
};

void ConnectTests::initialState() {
  CTavLoaderDlg dlg;
  QCOMPARE(dlg.windowTitle(), QStringLiteral("Wickflash  ver.1.2.0  (Jul  3 2009)"));

  struct Expect {
    int id;
    const char* type;
    QString text;
    bool enabled;
    bool hidden;
  };
  const Expect controls[] = {
      {IDCANCEL, "QPushButton", "Close", true, false},
      {IDC_PATH, "QLineEdit", "", true, false},
      {IDC_LOAD, "QPushButton", "&Load", false, false},
      {IDC_UPGRADE, "QPushButton", "Upgrade", false, true},
      {IDC_CONNECT, "QPushButton", "&Connect", true, false},
      {IDC_PORT, "QComboBox", "COM1", true, false},
      {IDC_RADIO_FIRMWARE, "QRadioButton", "Firmware upgrade (Recommended)", true, false},
      {IDC_RADIO_BOOT, "QRadioButton", "Boot Loader and Firmware upgrade", true, false},
      {IDC_RADIO_CHANNEL, "QRadioButton", "Channel data upgrade", true, false},
      {IDC_RADIO_MODULE, "QRadioButton", "Module Upgrade", true, false},
      {IDC_PROGRESS, "QProgressBar", "", true, false},
  };
  dlg.show();
  QVERIFY(QTest::qWaitForWindowExposed(&dlg));
  QList<QWidget*> tabOrder;
  for (const Expect& e : controls) {
    QWidget* w = ById(dlg, e.id);
    QVERIFY2(w != nullptr, qPrintable(QString::number(e.id)));
    QCOMPARE(w->property("controlId").toInt(), e.id);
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
    if (e.id != IDC_PROGRESS) {
      tabOrder.append(w);
    }
  }
  // Template order is the tab order; the bar takes no focus.
  for (qsizetype i = 1; i < tabOrder.size(); ++i) {
    QWidget* next = tabOrder[i - 1]->nextInFocusChain();
    while (next->focusPolicy() == Qt::NoFocus || next->focusProxy() != nullptr) {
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
  QTRY_COMPARE(QApplication::focusWidget(), ById(dlg, IDCANCEL));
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

void ConnectTests::aSecondConnectKeepsTheFirstPort() {
  sim::BoxPty first;
  sim::BoxPty second;
  QVERIFY(first.ok() && second.ok());
  QTemporaryDir dir;
  std::string image = WriteFile(dir, "a.tav", test::TavImage(Bytes(100, 0x11)));
  CTavLoaderDlg dlg;
  dlg.SetFileChooser([&](const QString&) { return image; });
  Connect(dlg, first.slavePath());
  QTRY_VERIFY(ById(dlg, IDC_LOAD)->isEnabled());
  Connect(dlg, second.slavePath());
  QTRY_VERIFY(dlg.StatusText().startsWith(
      QStringLiteral("Still connected to %1;").arg(QString::fromStdString(first.slavePath()))));
  QVERIFY(ById(dlg, IDC_LOAD)->isEnabled());
  QVERIFY(!ById(dlg, IDC_UPGRADE)->isEnabled());
  // The field shows the port in use again, not the one typed.
  QCOMPARE(ById<QComboBox>(dlg, IDC_PORT)->currentText(),
           QString::fromStdString(first.slavePath()));
  QCOMPARE(dlg.ProgressText(), QStringLiteral("not upgraded yet"));
  // The start request goes to the first port.
  ById<QPushButton>(dlg, IDC_LOAD)->click();
  QCOMPARE(ReadLine(first.master(), 24, 3000).size(), size_t{24});
  QCOMPARE(ReadLine(second.master(), 1, 300).size(), size_t{0});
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
