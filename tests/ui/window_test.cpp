// The upgrade window on the offscreen platform: its controls and their states, Connect on a
// pseudo-terminal and on a missing device, each kind of upgrade on the wire, a whole run against
// the simulated box with the window staying live, and the About box.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/port_list.h"
#include "sim/sim_box.h"
#include "ui/about_dlg.h"
#include "ui/chrome.h"
#include "ui/resource.h"
#include "ui/status_text.h"
#include "ui/tavloader_dlg.h"
#include "util/crc32.h"

namespace wick::ui {
namespace {

using Bytes = std::vector<uint8_t>;
// One block of image data, 8192 bytes; sizes and offsets below are built from it, so 3 * kBlock is
// a three-block file of 24576 bytes.
constexpr int kBlock = 8192;

// Controls are found by object name, which the window sets to the decimal text of each control's
// id; T picks the cast, and a wrong T or an unknown id gives nullptr.
template <typename T = QWidget>
T* ById(QWidget& window, int id) {
  return window.findChild<T*>(QString::number(id));
}

// Writes bytes under the temporary folder and returns the full path; the ofstream is a temporary,
// so the file is flushed and closed before the path is returned and handed to the window.
std::string WriteFile(const QTemporaryDir& dir, const std::string& name, const Bytes& bytes) {
  std::string path = dir.path().toStdString() + "/" + name;
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return path;
}

// A head-and-trailer image whose trailer matches: every kind of upgrade can use it.
Bytes Tav(const Bytes& payload) {
  // The head is 64 bytes of 0xA5 and the payload follows it, so a 100-byte payload makes 64 + 100
  // + 4 = 168 bytes once the trailer is added.
  Bytes file(64 + payload.size(), 0xA5);
  std::copy(payload.begin(), payload.end(), file.begin() + 64);
  // The CRC covers head and payload only, then goes on as four bytes, lowest first; the result is
  // 68 bytes longer than the payload, which several tests use to hit exact sizes.
  uint32_t crc = Crc32(file.data(), static_cast<uint32_t>(file.size()));
  for (int i = 0; i < 4; ++i) {
    file.push_back(static_cast<uint8_t>(crc >> (8 * i)));
  }
  return file;
}

// Up to count bytes from the box's side of the line, within the time limit.
Bytes ReadLine(int fd, size_t count, int limitMs) {
  // Polls in 20 ms slices and reads no more than the bytes still wanted, so bytes past count stay
  // in the line for a later call; a read error is skipped and the loop runs on until the limit, so
  // a short result means the limit passed.
  Bytes out;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (out.size() < count && std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20) > 0 && (p.revents & POLLIN)) {
      uint8_t buf[256];
      ssize_t n = read(fd, buf, std::min(sizeof buf, count - out.size()));
      if (n > 0) {
        out.insert(out.end(), buf, buf + n);
      }
    }
    // The window lives on this thread, so its queued work (writing the announcement, updating
    // labels) only happens while this loop turns the event loop.
    QCoreApplication::processEvents();
  }
  return out;
}

// Runs check on the first modal window that opens within the time limit, then closes it.
void OnNextModal(std::function<void(QWidget&)> check, int limitMs = 3000) {
  // The timer has no parent and frees itself with deleteLater once it has seen a modal or given
  // up, so each call leaves nothing behind after the limit.
  auto* poller = new QTimer;
  auto start = std::chrono::steady_clock::now();
  // Fires every 10 ms from inside the modal's own event loop, which is what lets a test inspect a
  // box that blocks the call that opened it.
  QObject::connect(poller, &QTimer::timeout, [poller, check, start, limitMs] {
    QWidget* modal = QApplication::activeModalWidget();
    bool late = std::chrono::steady_clock::now() - start > std::chrono::milliseconds(limitMs);
    // The main window is skipped so that a shown main window is never mistaken for the box being
    // waited for.
    if (modal != nullptr && modal->objectName() != QString::number(IDD_MAIN)) {
      check(*modal);
      modal->close();
    } else if (!late) {
      // Nothing yet and still in time: keep polling; a timeout falls through and stops the timer
      // without calling check.
      return;
    }
    poller->deleteLater();
    poller->stop();
  });
  poller->start(10);
}

// A box that reads the announcement and never answers, so that the window's run stays active until
// the test ends it.
struct QuietBox {
  // Declared before thread so the pseudo-terminal exists by the time the box thread starts using
  // its master side.
  sim::BoxPty pty;
  std::stop_source stop;
  std::thread thread;
  QuietBox() {
    // The thread is assigned in the body, after every member is built, so the lambda never sees a
    // half-built object through this.
    thread = std::thread([this] {
      sim::BoxOptions options;
      options.silent = true;
      options.answerTimeoutMs = 0;
      // The stop token is how the destructor ends the box; RunBox gets no other way to learn that
      // the test is over.
      sim::RunBox(pty.master(), options, stop.get_token());
    });
  }
  ~QuietBox() {
    // Stop first, then join: joining alone would wait for a box that never answers on its own.
    stop.request_stop();
    thread.join();
  }
};

// Threads of this process that carry its own name: the ones it starts itself (protocol and
// receive threads). Qt names its own workers ("Thread (pooled)", the test watchdog).
int ThreadCount() {
  // Reads the first line of a comm file; getline drops the trailing newline, so names compare
  // equal across the process and its tasks.
  auto name = [](const std::filesystem::path& comm) {
    std::string text;
    std::getline(std::ifstream(comm), text);
    return text;
  };
  const std::string own = name("/proc/self/comm");
  int n = 0;
  // Each entry under /proc/self/task is one thread of this process, Linux only; the count includes
  // the main thread, so tests compare it with a count taken earlier rather than with a fixed
  // number.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    n += name(entry.path() / "comm") == own ? 1 : 0;
  }
  return n;
}

}  // namespace

class WindowTest : public QObject {
  Q_OBJECT

 private:
  // A window connected to the slave side of a fresh pseudo-terminal.
  void Connect(CTavLoaderDlg& dlg, const std::string& port) {
    // The window reads the port from the field's text, as when an operator types it, so any name
    // works, including ones not in the list.
    ById<QComboBox>(dlg, IDC_PORT)->setCurrentText(QString::fromStdString(port));
    ById<QPushButton>(dlg, IDC_CONNECT)->click();
  }

  // A channel-data run against a box that never answers: active until the window ends it.
  void StartQuietRun(CTavLoaderDlg& dlg, QuietBox& box, const std::string& image) {
    // The chooser is replaced so Load takes image at once instead of opening a file dialog.
    dlg.SetFileChooser([image](const QString&) { return image; });
    Connect(dlg, box.pty.slavePath());
    // Load is enabled only once the port is open, so waiting on it is the sign that Connect has
    // finished.
    QTRY_VERIFY(ById(dlg, IDC_LOAD)->isEnabled());
    ById<QRadioButton>(dlg, IDC_RADIO_CHANNEL)->click();
    ById<QPushButton>(dlg, IDC_LOAD)->click();
    // Callers rely on the run being active on return; with a box that never answers it stays
    // active until the window ends it.
    QTRY_VERIFY(dlg.RunActive());
  }

 private slots:
  void initialState();
  void connectOnAPtyAndOnAMissingDevice_data();
  void connectOnAPtyAndOnAMissingDevice();
  void aSecondConnectKeepsTheFirstPort();
  void eachModeGivesItsFilterAndItsStartCode_data();
  void eachModeGivesItsFilterAndItsStartCode();
  void cancellingTheChooserOnlyDisablesUpgrade();
  void aSecondLoadDuringARunStartsANewOneAtOnce();
  void aFileThatCannotBeReadStartsNothingAndSaysWhy();
  void aWholeRunAgainstTheSimulatedBoxKeepsTheWindowLive();
  void aRefusedImageIsShownInWords();
  void aSilentBoxAndALostLineAreShownInWords();
  void aLineUnpluggedMidBlockIsShownAndTheWindowStaysUsable();
  void thePortListFollowsAdaptersAndSaysWhenALostOneIsBack();
  void theAboutBoxOpensFromTheMenuF1AndSystemCommands();
  void leavingARunningRunAsksFirst();
  void theDefaultQuestionKeepsTheRunOnEnterAndEsc();
  void labelsButtonsAndAWidePortField();
  void tabStopsAtEveryRadioInTemplateOrder();
  void theLogFollowsUnlessScrolledUp();
  void aDroppedFileChoosesItsKindAndStarts_data();
  void aDroppedFileChoosesItsKindAndStarts();
  void aFileNamedBeforeConnectStartsAfterConnect();
  void chrome();
  void statusTexts();
};

void WindowTest::initialState() {
  CTavLoaderDlg dlg;
  QCOMPARE(dlg.windowTitle(), QStringLiteral("Wickflash  ver.1.2.0  (Jul  3 2009)"));

  // One row per control: its id, the Qt class it must be, its text, and whether it starts enabled
  // and hidden.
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
  // Shown and exposed before the checks, since isHidden and the focus chain depend on the window
  // having been shown.
  dlg.show();
  QVERIFY(QTest::qWaitForWindowExposed(&dlg));
  QList<QWidget*> tabOrder;
  for (const Expect& e : controls) {
    QWidget* w = ById(dlg, e.id);
    QVERIFY2(w != nullptr, qPrintable(QString::number(e.id)));
    // Besides the object name, each control carries its id in the controlId property, and both
    // must agree.
    QCOMPARE(w->property("controlId").toInt(), e.id);
    QCOMPARE(w->metaObject()->className(), e.type);
    QCOMPARE(w->isEnabled(), e.enabled);
    QCOMPARE(w->isHidden(), e.hidden);
    // Text is checked per kind: button caption, combo's current text, or line-edit text; the
    // progress bar's empty text is never compared.
    if (auto* b = qobject_cast<QAbstractButton*>(w)) {
      QCOMPARE(b->text(), e.text);
    } else if (auto* c = qobject_cast<QComboBox*>(w)) {
      QCOMPARE(c->currentText(), e.text);
    } else if (auto* l = qobject_cast<QLineEdit*>(w)) {
      QCOMPARE(l->text(), e.text);
    }
    // The bar is left out of the expected tab order because it takes no focus.
    if (e.id != IDC_PROGRESS) {
      tabOrder.append(w);
    }
  }
  // Template order is the tab order; the bar takes no focus.
  for (qsizetype i = 1; i < tabOrder.size(); ++i) {
    QWidget* next = tabOrder[i - 1]->nextInFocusChain();
    // Skips widgets that take no focus or pass it to a proxy, so only controls that really receive
    // focus are compared with the template order.
    while (next->focusPolicy() == Qt::NoFocus || next->focusProxy() != nullptr) {
      next = next->nextInFocusChain();
    }
    QCOMPARE(next->objectName(), tabOrder[i]->objectName());
  }
  QCOMPARE(ById<QProgressBar>(dlg, IDC_PROGRESS)->focusPolicy(), Qt::NoFocus);

  auto* port = ById<QComboBox>(dlg, IDC_PORT);
  QVERIFY(port->isEditable());
  QStringList expected;
  // The list is whatever the platform reports now, passed through PortChoices in the same order,
  // so the test holds on any machine; its first item is selected.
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
  // Firmware is checked at start, and it is mode 1.
  QCOMPARE(dlg.Mode(), 1);
  QVERIFY(ById<QLineEdit>(dlg, IDC_PATH)->isReadOnly());
  QCOMPARE(ById<QProgressBar>(dlg, IDC_PROGRESS)->value(), 0);
  QVERIFY(!dlg.windowIcon().isNull());
  // The drag icon must be the window icon itself, matched by cache key and not just by looking
  // alike.
  QCOMPARE(dlg.OnQueryDragIcon().cacheKey(), dlg.windowIcon().cacheKey());
  // Neither minimize nor maximize is offered in the title bar.
  QVERIFY(!(dlg.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
  QVERIFY(QTest::qWaitForWindowActive(&dlg));
  // Focus starts on Close, which is first in the template order.
  QTRY_COMPARE(QApplication::focusWidget(), ById(dlg, IDCANCEL));
}

void WindowTest::connectOnAPtyAndOnAMissingDevice_data() {
  QTest::addColumn<QString>("port");
  QTest::addColumn<bool>("loadEnabled");
  QTest::addColumn<QString>("says");
  // "<pty>" stands for the slave path of the pseudo-terminal made in the test and is replaced
  // before use.
  QTest::newRow("pseudo-terminal") << "<pty>" << true << "Connected to <pty>";
  QTest::newRow("missing device") << "/dev/wickflash-no-such-port" << false
                                  << "Cannot open /dev/wickflash-no-such-port: No such file";
  // An empty field is refused with a hint and gets no "Open Failed" log line, which is why the
  // test checks that line only for a non-empty port.
  QTest::newRow("empty field") << "" << false << "type or choose a port";
  // The whole field is the port's name: COM10 is the tenth port, not COM1.
  QTest::newRow("COM10") << "COM10" << false << "Cannot open COM10 (/dev/ttyS9): ";
}

void WindowTest::connectOnAPtyAndOnAMissingDevice() {
  QFETCH(QString, port);
  QFETCH(bool, loadEnabled);
  QFETCH(QString, says);
  sim::BoxPty pty;
  QVERIFY2(pty.ok(), pty.error().c_str());
  // Replaced in both the port and the expected words, since the path is known only once the
  // pseudo-terminal exists.
  port.replace("<pty>", QString::fromStdString(pty.slavePath()));
  says.replace("<pty>", QString::fromStdString(pty.slavePath()));

  CTavLoaderDlg dlg;
  auto* load = ById(dlg, IDC_LOAD);
  auto* upgrade = ById(dlg, IDC_UPGRADE);
  // Upgrade enabled beforehand shows that every Connect disables it.
  dlg.SetFileChooser([](const QString&) { return std::nullopt; });
  upgrade->setEnabled(true);
  Connect(dlg, port.toStdString());
  // Status words are matched by contains, so the system's error text may carry more after the part
  // that is checked.
  QTRY_VERIFY(dlg.StatusText().contains(says));
  QCOMPARE(load->isEnabled(), loadEnabled);
  QVERIFY(!upgrade->isEnabled());
  QVERIFY(upgrade->isHidden());
  // Connect, the port field and the radios stay usable whether the port opened or not.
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

void WindowTest::aSecondConnectKeepsTheFirstPort() {
  sim::BoxPty first;
  sim::BoxPty second;
  QVERIFY(first.ok() && second.ok());
  QTemporaryDir dir;
  std::string image = WriteFile(dir, "a.tav", Tav(Bytes(100, 0x11)));
  CTavLoaderDlg dlg;
  // The lambda captures image by reference; image outlives the window, which is declared after it.
  dlg.SetFileChooser([&](const QString&) { return image; });
  Connect(dlg, first.slavePath());
  QTRY_VERIFY(ById(dlg, IDC_LOAD)->isEnabled());
  Connect(dlg, second.slavePath());
  // The second Connect keeps the first port open and names it in the status instead of switching.
  QTRY_VERIFY(dlg.StatusText().startsWith(
      QStringLiteral("Still connected to %1;").arg(QString::fromStdString(first.slavePath()))));
  QVERIFY(ById(dlg, IDC_LOAD)->isEnabled());
  QVERIFY(!ById(dlg, IDC_UPGRADE)->isEnabled());
  // The start request goes to the first port.
  ById<QPushButton>(dlg, IDC_LOAD)->click();
  // 24 bytes is the announcement's length; all of it arrives on the first line, while the second
  // line stays empty for 300 ms.
  QCOMPARE(ReadLine(first.master(), 24, 3000).size(), size_t{24});
  QCOMPARE(ReadLine(second.master(), 1, 300).size(), size_t{0});
}

void WindowTest::eachModeGivesItsFilterAndItsStartCode_data() {
  QTest::addColumn<int>("radio");
  QTest::addColumn<int>("mode");
  QTest::addColumn<QString>("filter");
  QTest::addColumn<int>("code");
  // Each row: the radio to click, the mode it gives, the filter text the chooser is offered, and
  // the start code expected in the announcement.
  QTest::newRow("firmware") << IDC_RADIO_FIRMWARE << 1 << "upgrade File (*.tav)" << 0x1006;
  QTest::newRow("boot loader") << IDC_RADIO_BOOT << 2 << "upgrade File (*.tav)" << 0x1004;
  // The third button selects mode 4 and the fourth mode 3.
  QTest::newRow("channel data") << IDC_RADIO_CHANNEL << 4 << "user data File (*.tvu)" << 0x1042;
  QTest::newRow("module") << IDC_RADIO_MODULE << 3 << "user data File (*.exx)" << 0x1040;
}

void WindowTest::eachModeGivesItsFilterAndItsStartCode() {
  QFETCH(int, radio);
  QFETCH(int, mode);
  QFETCH(QString, filter);
  QFETCH(int, code);
  sim::BoxPty pty;
  QVERIFY(pty.ok());
  QTemporaryDir dir;
  const Bytes content = Tav(Bytes(12345, 0x5A));
  // The name ends in .bin, which none of the filters name, so the window takes whatever path the
  // chooser returns whatever its extension.
  std::string image = WriteFile(dir, "image.bin", content);
  CTavLoaderDlg dlg;
  QString offered;
  dlg.SetFileChooser([&](const QString& f) {
    offered = f;
    return image;
  });
  Connect(dlg, pty.slavePath());
  QTRY_VERIFY(ById(dlg, IDC_LOAD)->isEnabled());
  // Another mode first: the last click counts.
  ById<QRadioButton>(dlg, radio == IDC_RADIO_MODULE ? IDC_RADIO_BOOT : IDC_RADIO_MODULE)->click();
  ById<QRadioButton>(dlg, radio)->click();
  QCOMPARE(dlg.Mode(), mode);
  ById<QPushButton>(dlg, IDC_LOAD)->click();
  // The chooser gets the filter in dialog form, "desc (*.ext)", made from the "desc|*.ext|" text
  // that FileFilterForMode returns.
  QCOMPARE(offered, filter);

  Bytes wire = ReadLine(pty.master(), 24, 3000);
  QCOMPARE(wire.size(), size_t{24});
  // The announcement's bytes 2 and 3 hold the start code, lowest byte first.
  QCOMPARE(int(wire[2] | wire[3] << 8), code);
  // Bytes 16 to 19 hold the file size, lowest byte first: 64 + 12345 + 4 = 12413 bytes here.
  uint32_t size = wire[16] | wire[17] << 8 | wire[18] << 16 | uint32_t{wire[19]} << 24;
  QCOMPARE(size, uint32_t(content.size()));
  QVERIFY(ById(dlg, IDC_UPGRADE)->isEnabled());
  QCOMPARE(ById<QLineEdit>(dlg, IDC_PATH)->text(), QString::fromStdString(image));
  // The bar's maximum is the file's size, set once the file is read.
  QTRY_COMPARE(ById<QProgressBar>(dlg, IDC_PROGRESS)->maximum(), int(content.size()));
  QTRY_VERIFY(dlg.StatusText().contains(QStringLiteral("Waiting for the box")));
}

void WindowTest::cancellingTheChooserOnlyDisablesUpgrade() {
  QTemporaryDir dir;
  // Channel data needs no trailer, so plain bytes serve; the bar's maximum comes out at exactly
  // 5000.
  std::string image = WriteFile(dir, "first.tvu", Bytes(5000, 1));
  std::optional<std::string> choice = image;
  CTavLoaderDlg dlg;
  dlg.SetFileChooser([&](const QString&) { return choice; });
  ById<QRadioButton>(dlg, IDC_RADIO_CHANNEL)->click();
  // OnLoad is called directly with no port open; the attempt still reads the file and sizes the
  // bar before it ends.
  dlg.OnLoad();
  auto* bar = ById<QProgressBar>(dlg, IDC_PROGRESS);
  QTRY_COMPARE(bar->maximum(), 5000);
  QVERIFY(ById(dlg, IDC_UPGRADE)->isEnabled());
  // Not connected: the attempt ends before anything is announced.
  QTRY_VERIFY(!dlg.OutcomeText().isEmpty());
  // Status and Load's state after the first attempt are kept so the cancelled second one can be
  // shown to leave them alone.
  const QString status = dlg.StatusText();
  const bool loadWas = ById(dlg, IDC_LOAD)->isEnabled();

  // An empty choice stands for cancelling the dialog.
  choice.reset();
  dlg.OnLoad();
  // A fixed wait, since the claim is that nothing changes and there is no condition to wait for.
  QTest::qWait(100);
  // Cancelling only turns Upgrade off; path, bar, mode, Load and status keep what the first
  // attempt left.
  QVERIFY(!ById(dlg, IDC_UPGRADE)->isEnabled());
  QCOMPARE(ById<QLineEdit>(dlg, IDC_PATH)->text(), QString::fromStdString(image));
  QCOMPARE(bar->maximum(), 5000);
  QCOMPARE(bar->value(), 0);
  QCOMPARE(dlg.Mode(), 4);
  QCOMPARE(ById(dlg, IDC_LOAD)->isEnabled(), loadWas);
  QCOMPARE(dlg.StatusText(), status);
}

void WindowTest::aSecondLoadDuringARunStartsANewOneAtOnce() {
  sim::BoxPty pty;
  QVERIFY(pty.ok());
  QTemporaryDir dir;
  // 3 * kBlock = 24576 bytes, so the module run is still going when the second Load arrives.
  std::string choice = WriteFile(dir, "a.exx", Bytes(3 * kBlock, 1));
  CTavLoaderDlg dlg;
  dlg.SetFileChooser([&](const QString&) { return choice; });
  Connect(dlg, pty.slavePath());
  QTRY_VERIFY(ById(dlg, IDC_LOAD)->isEnabled());
  ById<QRadioButton>(dlg, IDC_RADIO_MODULE)->click();
  ById<QPushButton>(dlg, IDC_LOAD)->click();
  Bytes first = ReadLine(pty.master(), 24, 3000);
  QCOMPARE(first.size(), size_t{24});
  // The mode changed during the run counts only for the next Load.
  ById<QRadioButton>(dlg, IDC_RADIO_CHANNEL)->click();
  // The chooser captured choice by reference, so the next Load takes b.tvu.
  choice = WriteFile(dir, "b.tvu", Bytes(777, 2));
  ById<QPushButton>(dlg, IDC_LOAD)->click();
  Bytes second = ReadLine(pty.master(), 24, 3000);
  QCOMPARE(second.size(), size_t{24});
  QCOMPARE(int(first[2] | first[3] << 8), 0x1040);
  QCOMPARE(int(second[2] | second[3] << 8), 0x1042);
  // 777 fits in two bytes, so bytes 16 and 17 hold the whole size.
  QCOMPARE(int(second[16] | second[17] << 8), 777);
  auto* bar = ById<QProgressBar>(dlg, IDC_PROGRESS);
  // The new run resets the bar to its own size and to zero.
  QTRY_COMPARE(bar->maximum(), 777);
  QCOMPARE(bar->value(), 0);
}

void WindowTest::aFileThatCannotBeReadStartsNothingAndSaysWhy() {
  QTemporaryDir dir;
  // 3000 - 68 makes the finished file exactly 3000 bytes once the 64-byte head and 4-byte trailer
  // are added.
  const Bytes image = Tav(Bytes(3000 - 68, 1));
  std::string first = WriteFile(dir, "first.tav", image);
  std::string missing = dir.path().toStdString() + "/gone.tav";
  std::string choice = first;
  CTavLoaderDlg dlg;
  dlg.SetFileChooser([&](const QString&) { return choice; });
  dlg.OnLoad();
  auto* bar = ById<QProgressBar>(dlg, IDC_PROGRESS);
  QTRY_COMPARE(bar->maximum(), 3000);
  // Not connected: the run is not started, and the window says so.
  QTRY_VERIFY(dlg.StatusText().contains(QStringLiteral("the port is not open")));
  // When nothing is started, the outcome line and the status line carry the same words.
  QCOMPARE(dlg.OutcomeText(), dlg.StatusText());

  choice = missing;
  dlg.OnLoad();
  // The system's error text follows the path, so a missing file is named in words, not as an error
  // code.
  QTRY_VERIFY(dlg.StatusText().contains(
      QString::fromStdString("No upgrade started: " + missing + ": No such file or directory")));
  // The path field shows the file that failed, while the bar keeps the size of the last file that
  // could be read.
  QCOMPARE(ById<QLineEdit>(dlg, IDC_PATH)->text(), QString::fromStdString(missing));
  QVERIFY(ById(dlg, IDC_UPGRADE)->isEnabled());
  QCOMPARE(bar->maximum(), 3000);
}

void WindowTest::aWholeRunAgainstTheSimulatedBoxKeepsTheWindowLive() {
  sim::BoxPty pty;
  QVERIFY(pty.ok());
  // Three blocks of channel data: two with data, one blank. The second data block keeps the
  // first one's progress on screen for a whole block.
  Bytes content(3 * kBlock, 0xFF);
  // The first two blocks get bytes that vary; the third stays all 0xFF, which the box counts as
  // its one blank block.
  for (int i = 0; i < 2 * kBlock; ++i) {
    content[i] = static_cast<uint8_t>(i * 7 + 3);
  }
  QTemporaryDir dir;
  std::string image = WriteFile(dir, "channels.tvu", content);

  sim::BoxResult box;
  std::stop_source stopBox;
  sim::BoxOptions options;
  options.answerTimeoutMs = 10000;
  // The box's result is written on its own thread and read only after boxThread.join(), so the
  // checks never race with it.
  std::thread boxThread([&] { box = sim::RunBox(pty.master(), options, stopBox.get_token()); });

  CTavLoaderDlg dlg;
  dlg.SetFileChooser([&](const QString&) { return image; });
  dlg.show();
  auto* bar = ById<QProgressBar>(dlg, IDC_PROGRESS);
  int highest = 0;
  // Records the highest value the bar reached, since by the time the run ends the bar is back at
  // 0.
  connect(bar, &QProgressBar::valueChanged, [&](int v) { highest = std::max(highest, v); });
  int ticks = 0;
  std::chrono::steady_clock::duration longestGap{};
  auto lastTick = std::chrono::steady_clock::now();
  QTimer ticker;
  QStringList barTexts;
  // Every 20 ms: notes each new progress text and the longest gap between ticks, which shows
  // whether the window's thread was ever held up.
  connect(&ticker, &QTimer::timeout, [&] {
    if (!barTexts.contains(dlg.ProgressText())) {
      barTexts << dlg.ProgressText();
    }
    ++ticks;
    auto now = std::chrono::steady_clock::now();
    longestGap = std::max(longestGap, now - lastTick);
    lastTick = now;
  });

  Connect(dlg, pty.slavePath());
  QTRY_VERIFY(ById(dlg, IDC_LOAD)->isEnabled());
  ById<QRadioButton>(dlg, IDC_RADIO_CHANNEL)->click();
  auto started = std::chrono::steady_clock::now();
  // Gaps are measured from the moment the ticker starts, not from when the window was built.
  lastTick = started;
  ticker.start(20);
  ById<QPushButton>(dlg, IDC_LOAD)->click();
  // The About box opens and closes while the block is being written; the run goes on meanwhile.
  bool aboutOpened = false;
  // Opens About 400 ms into the run; the check waits 300 ms inside the box, so the run must keep
  // going while a modal loop is running.
  QTimer::singleShot(400, &dlg, [&] {
    OnNextModal([&](QWidget& about) {
      aboutOpened = about.objectName() == QString::number(IDD_ABOUT);
      QTest::qWait(300);
    });
    dlg.OnSysCommand(ID_ABOUT_CMD, 0);
  });
  QTRY_VERIFY_WITH_TIMEOUT(dlg.OutcomeText().startsWith(QStringLiteral("Upgrade done")), 30000);
  ticker.stop();
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - started)
                     .count();
  // The box ends on its own after the run, so joining is enough and stopBox is never used.
  boxThread.join();

  QVERIFY2(box.ok, box.failure.c_str());
  QCOMPARE(box.blocks, 3);
  QCOMPARE(box.blanks, 1);
  QVERIFY(box.image == content);
  QVERIFY(aboutOpened);
  // Once the run is done the bar goes back to 0 and keeps the file's size as its maximum.
  QTRY_COMPARE(bar->value(), 0);
  QCOMPARE(bar->maximum(), int(content.size()));
  // The bar's words: share, block and time left while the run goes on, its ending afterwards
  // (later progress does not take its place).
  const QRegularExpression running(
      QStringLiteral("^33 %  \u00b7  block 1 of 3  \u00b7  0:0\\d left$"));
  QVERIFY2(barTexts.indexOf(running) >= 0, qPrintable(barTexts.join(" | ")));
  QVERIFY(QRegularExpression(QStringLiteral("^Done  \u00b7  3 of 3 blocks in 0:0\\d$"))
              .match(dlg.ProgressText())
              .hasMatch());
  QVERIFY(highest >= kBlock);
  // A 20 ms timer on the window's thread keeps firing while the block (over a second) goes out.
  const auto gapMs = std::chrono::duration_cast<std::chrono::milliseconds>(longestGap).count();
  // At least half the ticks a free 20 ms timer would give, and no gap of 400 ms or more: a run of
  // 1600 ms needs 1600 / 20 / 2 = 40 ticks.
  QVERIFY2(elapsed > 1000 && ticks >= elapsed / 20 / 2 && gapMs < 400,
           qPrintable(QStringLiteral("%1 ticks in %2 ms, longest gap %3 ms")
                          .arg(ticks)
                          .arg(elapsed)
                          .arg(gapMs)));
  const QString log = dlg.LogText();
  QVERIFY(log.contains(QStringLiteral("Block 1 of 3 sent (CRC 0x")));
  QVERIFY(log.contains(QStringLiteral("Block 3 of 3 is blank: skipped.")));
  // The CRC is written as 8 hex digits in capitals after a lowercase "0x"; toUpper turns the
  // prefix into "0X", so it is put back: 0xab gives "0x000000AB".
  QVERIFY(dlg.OutcomeText().contains(QStringLiteral("0x%1")
                                         .arg(box.receivedCrc, 8, 16, QLatin1Char('0'))
                                         .toUpper()
                                         .replace("0X", "0x")));
  // The box closes its side after the run: a note in the status line, and the outcome stays.
  const QString outcome = dlg.OutcomeText();
  // Vanish closes the box's side after a finished run, so the line is lost only once the outcome
  // has been set.
  pty.Vanish();
  QTRY_VERIFY_WITH_TIMEOUT(dlg.StatusText().startsWith(QStringLiteral("Note: the line to ")), 5000);
  QCOMPARE(dlg.OutcomeText(), outcome);
  QVERIFY(dlg.findChild<QLabel*>(QStringLiteral("outcome"))->isVisible());
}

void WindowTest::aRefusedImageIsShownInWords() {
  sim::BoxPty pty;
  QVERIFY(pty.ok());
  // A head-and-trailer image whose stored CRC is wrong.
  Bytes file(64 + kBlock, 0x42);
  uint32_t computed = Crc32(file.data(), static_cast<uint32_t>(file.size()));
  for (int i = 0; i < 4; ++i) {
    // Trailer bytes 0x10, 0x20, 0x30, 0x40, read lowest first, make the stored value 0x40302010,
    // which cannot match the computed one.
    file.push_back(static_cast<uint8_t>(0x10 * (i + 1)));
  }
  QTemporaryDir dir;
  std::string image = WriteFile(dir, "bad.tav", file);

  CTavLoaderDlg dlg;
  dlg.SetFileChooser([&](const QString&) { return image; });
  Connect(dlg, pty.slavePath());
  QTRY_VERIFY(ById(dlg, IDC_LOAD)->isEnabled());
  ById<QRadioButton>(dlg, IDC_RADIO_BOOT)->click();
  ById<QPushButton>(dlg, IDC_LOAD)->click();
  // The computed CRC is written here as 8 lowercase hex digits.
  QString expected = QStringLiteral("image CRC mismatch: stored 0x40302010, computed 0x%1")
                         .arg(computed, 8, 16, QLatin1Char('0'));
  QTRY_VERIFY_WITH_TIMEOUT(dlg.OutcomeText().contains(expected), 10000);
  QVERIFY(dlg.OutcomeText().startsWith(QStringLiteral("No upgrade started: ")));
  QCOMPARE(dlg.StatusText(), dlg.OutcomeText());
  // The check comes before the announcement: the box is never told to start.
  QCOMPARE(ReadLine(pty.master(), 24, 500).size(), size_t{0});
  QVERIFY(!dlg.RunActive());
}

void WindowTest::aSilentBoxAndALostLineAreShownInWords() {
  sim::BoxPty pty;
  QVERIFY(pty.ok());
  QTemporaryDir dir;
  std::string image = WriteFile(dir, "quiet.tvu", Bytes(kBlock, 1));
  std::stop_source stopBox;
  sim::BoxOptions options;
  options.silent = true;
  options.answerTimeoutMs = 0;
  std::thread boxThread([&] { sim::RunBox(pty.master(), options, stopBox.get_token()); });

  CTavLoaderDlg dlg;
  dlg.SetFileChooser([&](const QString&) { return image; });
  // A 1000 ms silence limit, so the failure comes in about a second and its words say "1 s".
  dlg.SetSilenceLimit(1000);
  Connect(dlg, pty.slavePath());
  QTRY_VERIFY(ById(dlg, IDC_LOAD)->isEnabled());
  ById<QRadioButton>(dlg, IDC_RADIO_CHANNEL)->click();
  ById<QPushButton>(dlg, IDC_LOAD)->click();
  QTRY_VERIFY(dlg.StatusText().contains(QStringLiteral("Waiting for the box")));
  QTRY_COMPARE_WITH_TIMEOUT(
      dlg.OutcomeText(),
      QStringLiteral("Upgrade failed: the box went silent for 1 s after the announcement. Check "
                     "the cable and that the box waits for an upgrade."),
      5000);
  QVERIFY(!dlg.RunActive());
  // The box is stopped and joined before its line is closed, so the note about the closed line
  // follows a failed run.
  stopBox.request_stop();
  boxThread.join();
  pty.Vanish();
  QTRY_VERIFY_WITH_TIMEOUT(
      dlg.StatusText().startsWith(QStringLiteral("Note: the line to %1 closed after the run")
                                      .arg(QString::fromStdString(pty.slavePath()))),
      5000);
  // Load on a lost line announces nothing and says what to do.
  ById<QPushButton>(dlg, IDC_LOAD)->click();
  // Load on a line that is gone does not announce; its words tell the operator to press Connect.
  QTRY_VERIFY(dlg.OutcomeText().startsWith(QStringLiteral("No upgrade started: the line to ")));
  QVERIFY(dlg.OutcomeText().contains(QStringLiteral("is lost; press Connect")));
  QVERIFY(!dlg.StatusText().contains(QStringLiteral("Waiting for the box")));
}

void WindowTest::aLineUnpluggedMidBlockIsShownAndTheWindowStaysUsable() {
  // Counted before the window exists, so the final check shows the window's threads went away with
  // it.
  const int threadsBefore = ThreadCount();
  QTemporaryDir dir;
  Bytes content(3 * kBlock);
  for (size_t i = 0; i < content.size(); ++i) {
    // i % 251 gives bytes that repeat every 251, out of step with the 8192-byte blocks, so a
    // misplaced block would show in the image compare.
    content[i] = static_cast<uint8_t>(i % 251);
  }
  std::string image = WriteFile(dir, "channels.tvu", content);
  {
    CTavLoaderDlg dlg;
    dlg.SetFileChooser([&](const QString&) { return image; });
    dlg.show();

    // The first box's line goes halfway through the first block.
    sim::BoxPty first;
    QVERIFY(first.ok());
    sim::BoxOptions unplug;
    unplug.vanishMidBlock = 0;
    unplug.answerTimeoutMs = 10000;
    // No stop token: with this option the box ends by itself once it has dropped the line.
    std::thread firstBox([&] { sim::RunBox(first.master(), unplug); });
    Connect(dlg, first.slavePath());
    QTRY_VERIFY(ById(dlg, IDC_LOAD)->isEnabled());
    ById<QRadioButton>(dlg, IDC_RADIO_CHANNEL)->click();
    ById<QPushButton>(dlg, IDC_LOAD)->click();
    QTRY_VERIFY_WITH_TIMEOUT(
        dlg.OutcomeText().startsWith(
            QStringLiteral("Upgrade failed: the line to the box was lost (Input/output error)")),
        10000);
    QVERIFY(dlg.LogText().contains(QStringLiteral("The line to %1 was lost: ")
                                       .arg(QString::fromStdString(first.slavePath()))));
    // Joined before the second box starts, so each simulated box has a line of its own.
    firstBox.join();

    // The operator plugs in another box and goes on, without restarting the program.
    sim::BoxPty second;
    QVERIFY(second.ok());
    sim::BoxResult box;
    sim::BoxOptions options;
    options.answerTimeoutMs = 10000;
    std::thread secondBox([&] { box = sim::RunBox(second.master(), options); });
    // A fresh Connect after a lost line opens the new port at once instead of answering "Still
    // connected".
    Connect(dlg, second.slavePath());
    QTRY_VERIFY_WITH_TIMEOUT(
        dlg.StatusText().startsWith(
            QStringLiteral("Connected to %1").arg(QString::fromStdString(second.slavePath()))),
        5000);
    // Load reuses the chooser's image and the channel radio, still checked from the first run.
    ById<QPushButton>(dlg, IDC_LOAD)->click();
    QTRY_VERIFY_WITH_TIMEOUT(dlg.OutcomeText().startsWith(QStringLiteral("Upgrade done")), 30000);
    secondBox.join();
    QVERIFY2(box.ok, box.failure.c_str());
    // The whole image, unchanged, reaches the second box after the first run failed mid-block.
    QVERIFY(box.image == content);
  }
  // The window's protocol thread and receive threads are gone with it.
  QTRY_COMPARE_WITH_TIMEOUT(ThreadCount(), threadsBefore, 5000);
}

void WindowTest::thePortListFollowsAdaptersAndSaysWhenALostOneIsBack() {
  // An adapter stood in for by a link, in a folder the window watches, to a pseudo-terminal.
  QTemporaryDir dir;
  const std::string dev = dir.path().toStdString() + "/dev";
  std::filesystem::create_directories(dev);
  const std::string name = dev + "/ttyUSB7";
  CTavLoaderDlg dlg;
  // The by-id folder is never made, so only links in dev show up in the list.
  dlg.SetPortFolders({.dev = dev, .byId = dir.path().toStdString() + "/by-id"});
  auto* port = ById<QComboBox>(dlg, IDC_PORT);
  const QString item = QString::fromStdString(name);

  sim::BoxPty first;
  QVERIFY(first.ok());
  std::filesystem::create_symlink(first.slavePath(), name);
  // The window watches the folder, so the new link appears in the list without any click.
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
  // A new pseudo-terminal behind the same name, so only the name ties the two adapters together.
  std::filesystem::create_symlink(second.slavePath(), name);
  QTRY_VERIFY(dlg.StatusText().startsWith(QStringLiteral("The adapter of %1 is back").arg(item)));
  // Connect uses the name still in the field from the first Connect.
  ById<QPushButton>(dlg, IDC_CONNECT)->click();
  QTRY_VERIFY(dlg.StatusText().startsWith(QStringLiteral("Connected to %1").arg(item)));
  QVERIFY(ById(dlg, IDC_LOAD)->isEnabled());

  // Another adapter that comes and goes joins the list and leaves it.
  const std::string other = dev + "/ttyACM3";
  std::filesystem::create_symlink(second.slavePath(), other);
  QTRY_VERIFY(port->findText(QString::fromStdString(other)) >= 0);
  // Removing the link takes the entry off the list again.
  std::filesystem::remove(other);
  QTRY_VERIFY(port->findText(QString::fromStdString(other)) < 0);
}

void WindowTest::theAboutBoxOpensFromTheMenuF1AndSystemCommands() {
  CTavLoaderDlg dlg;
  dlg.show();
  QVERIFY(QTest::qWaitForWindowExposed(&dlg));
  int opened = 0;
  // Modals other than About are left alone by returning early; each About is counted and its
  // title, version and default OK button checked.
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
  for (auto [id, opens] : commands) {
    opened = 0;
    OnNextModal(expectAbout, 300);
    dlg.OnSysCommand(id, 0);
    // When About opens, its modal loop holds OnSysCommand until the poller closes it, so no wait
    // is needed; otherwise 350 ms outlasts the 300 ms limit, so that poller is gone before the
    // next row starts its own.
    QTest::qWait(opens ? 0 : 350);
    QVERIFY2(opened == (opens ? 1 : 0), qPrintable(QString::number(id, 16)));
  }

  opened = 0;
  OnNextModal(expectAbout);
  // F1 opens About modally, so by the time keyClick returns the box has been checked and closed.
  QTest::keyClick(&dlg, Qt::Key_F1);
  QCOMPARE(opened, 1);

  // The context menu: pick its About item as the operator would.
  opened = 0;
  QString itemText;
  // Runs inside the context menu's own loop, which sendEvent below enters and does not leave until
  // an item is picked.
  QTimer::singleShot(50, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QVERIFY(menu != nullptr);
    for (QAction* a : menu->actions()) {
      // The item is found by its command id in the action's data, not by its text, and it arms the
      // modal check before Return picks it.
      if (a->data().toUInt() == ID_ABOUT_CMD) {
        itemText = a->text();
        OnNextModal(expectAbout);
        menu->setActiveAction(a);
        QTest::keyClick(menu, Qt::Key_Return);
      }
    }
  });
  QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10),
                          dlg.mapToGlobal(QPoint(10, 10)));
  QApplication::sendEvent(&dlg, &event);
  // Both values were set inside the menu's loop, before sendEvent returned.
  QCOMPARE(itemText, QStringLiteral("&About ..."));
  QCOMPARE(opened, 1);
  QVERIFY(dlg.isVisible());
}

void WindowTest::leavingARunningRunAsksFirst() {
  QTemporaryDir dir;
  const std::string image = WriteFile(dir, "quiet.tvu", Bytes(kBlock, 1));
  int asked = 0;
  QString question;
  bool leave = false;
  // Stands in for the question box: counts calls, keeps the words asked, and answers with leave.
  auto confirm = [&](const QString& q) {
    ++asked;
    question = q;
    return leave;
  };

  // Without a run, the window closes at once.
  {
    CTavLoaderDlg idle;
    idle.SetLeaveConfirm(confirm);
    idle.show();
    QVERIFY(QTest::qWaitForWindowExposed(&idle));
    // With no run, closing never asks.
    idle.close();
    QVERIFY(!idle.isVisible());
    QCOMPARE(asked, 0);
  }

  QuietBox box;
  QVERIFY(box.pty.ok());
  CTavLoaderDlg dlg;
  dlg.SetLeaveConfirm(confirm);
  dlg.show();
  QVERIFY(QTest::qWaitForWindowExposed(&dlg));
  StartQuietRun(dlg, box, image);

  // Every way out asks; "Stay" keeps the window and the run.
  const std::pair<const char*, std::function<void()>> waysOut[] = {
      {"close button", [&] { dlg.close(); }},
      {"Esc", [&] { QTest::keyClick(&dlg, Qt::Key_Escape); }},
      {"Close", [&] { ById<QPushButton>(dlg, IDCANCEL)->click(); }},
      {"menu's Close", [&] { dlg.OnSysCommand(0xF060, 0); }},
  };
  for (const auto& [name, leaveBy] : waysOut) {
    const int before = asked;
    leaveBy();
    QVERIFY2(asked == before + 1, name);
    // Answering Stay leaves both the window and the run as they were.
    QVERIFY2(dlg.isVisible() && dlg.RunActive(), name);
  }
  // The box was only told to start, so the question speaks of "no block yet".
  QCOMPARE(question,
           QStringLiteral("The box has been told to start an upgrade and has no block yet. Leaving "
                          "now stops the upgrade, and the box is left without a whole image."));

  // "Stop and leave": the window goes and the run ends in words.
  leave = true;
  dlg.close();
  QVERIFY(!dlg.isVisible());
  // After Stop and leave the run ends on the event loop, so this waits for it; the outcome names
  // block 0 of 0.
  QTRY_VERIFY(!dlg.RunActive());
  QVERIFY2(dlg.OutcomeText().startsWith(
               QStringLiteral("Upgrade failed: the window was closed at block 0 of 0")),
           qPrintable(dlg.OutcomeText()));
}

void WindowTest::theDefaultQuestionKeepsTheRunOnEnterAndEsc() {
  QTemporaryDir dir;
  QuietBox box;
  QVERIFY(box.pty.ok());
  CTavLoaderDlg dlg;
  dlg.show();
  QVERIFY(QTest::qWaitForWindowExposed(&dlg));
  // No confirm hook is set, so the window's real message box asks.
  StartQuietRun(dlg, box, WriteFile(dir, "quiet.tvu", Bytes(kBlock, 1)));

  // A stray Enter or Esc in the question answers "Stay".
  for (Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
    QStringList buttons;
    QString defaultButton;
    QString escapeButton;
    // Notes the buttons, the default and the Esc button, then presses the key in the box itself.
    OnNextModal([&](QWidget& w) {
      auto* question = qobject_cast<QMessageBox*>(&w);
      QVERIFY(question != nullptr);
      for (QAbstractButton* b : question->buttons()) {
        buttons << b->text();
      }
      defaultButton = question->defaultButton()->text();
      escapeButton = question->escapeButton()->text();
      QVERIFY(question->text().contains(QStringLiteral("Leaving now stops the upgrade")));
      QTest::keyClick(question, key);
    });
    // close() returns only after the question box is answered, since it runs modally.
    dlg.close();
    // Sorted so the compare does not depend on the order the box lays out its buttons.
    buttons.sort();
    QCOMPARE(buttons, (QStringList{"Stay", "Stop and leave"}));
    QCOMPARE(defaultButton, QStringLiteral("Stay"));
    QCOMPARE(escapeButton, QStringLiteral("Stay"));
    QVERIFY(dlg.isVisible());
    QVERIFY(dlg.RunActive());
  }
}

void WindowTest::labelsButtonsAndAWidePortField() {
  CTavLoaderDlg dlg;
  dlg.resize(1000, 640);
  dlg.show();
  QVERIFY(QTest::qWaitForWindowExposed(&dlg));
  // Before any run the bar shows no words.
  QCOMPARE(dlg.ProgressText(), QString());

  const std::pair<QString, int> labels[] = {
      {"&Port", IDC_PORT}, {"&Image", IDC_PATH}, {"Progress", IDC_PROGRESS}};
  for (const auto& [text, id] : labels) {
    QLabel* found = nullptr;
    for (QLabel* label : dlg.findChildren<QLabel*>()) {
      // When two labels share a text, the last one found is kept; each must be the buddy of its
      // control.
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
  // The field must be wider than the text drawn in its own font, so a long by-id name shows whole.
  QVERIFY2(port->lineEdit()->width() > port->lineEdit()->fontMetrics().horizontalAdvance(byId),
           qPrintable(QString::number(port->lineEdit()->width())));

  // Close at the bottom right, About at the bottom left, both under the log.
  const QRect log = dlg.findChild<QWidget*>(QStringLiteral("log"))->geometry();
  const QRect close = ById(dlg, IDCANCEL)->geometry();
  auto* about = dlg.findChild<QToolButton*>(QStringLiteral("about"));
  QVERIFY(about != nullptr && about->isVisible());
  // Within 30 px of the right edge and below the log; About is within 30 px of the left edge.
  QVERIFY(close.top() > log.bottom() && close.right() > dlg.width() - 30);
  QVERIFY(about->geometry().top() > log.bottom() && about->geometry().left() < 30);
  bool opened = false;
  OnNextModal([&](QWidget& w) { opened = w.objectName() == QString::number(IDD_ABOUT); });
  about->click();
  QVERIFY(opened);
}

void WindowTest::tabStopsAtEveryRadioInTemplateOrder() {
  CTavLoaderDlg dlg;
  dlg.show();
  QVERIFY(QTest::qWaitForWindowActive(&dlg));
  // Sends the key to whatever holds focus now and returns what holds it after.
  auto focusAfter = [](Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(QApplication::focusWidget(), key, modifiers);
    return QApplication::focusWidget();
  };
  const int radios[] = {IDC_RADIO_FIRMWARE, IDC_RADIO_BOOT, IDC_RADIO_CHANNEL, IDC_RADIO_MODULE};

  ById(dlg, IDC_PORT)->setFocus();
  QTRY_VERIFY(ById(dlg, IDC_PORT)->hasFocus());
  for (int id : radios) {
    // Each radio gets its own Tab stop in template order.
    QCOMPARE(focusAfter(Qt::Key_Tab), ById(dlg, id));
  }
  QCOMPARE(focusAfter(Qt::Key_Tab)->objectName(), QStringLiteral("logToggle"));
  // Backtab goes back through the radios in reverse order from the control after them.
  QCOMPARE(focusAfter(Qt::Key_Backtab, Qt::ShiftModifier), ById(dlg, IDC_RADIO_MODULE));
  QCOMPARE(focusAfter(Qt::Key_Backtab, Qt::ShiftModifier), ById(dlg, IDC_RADIO_CHANNEL));
  // Passing over the radios checks none; Space on one does.
  QCOMPARE(dlg.Mode(), 1);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
  QVERIFY(ById<QRadioButton>(dlg, IDC_RADIO_CHANNEL)->isChecked());
  QCOMPARE(dlg.Mode(), 4);
  // Arrow keys still move the check within the set.
  QCOMPARE(focusAfter(Qt::Key_Down), ById(dlg, IDC_RADIO_MODULE));
  QVERIFY(ById<QRadioButton>(dlg, IDC_RADIO_MODULE)->isChecked());
  QVERIFY(!ById<QRadioButton>(dlg, IDC_RADIO_CHANNEL)->isChecked());
  QCOMPARE(dlg.Mode(), 3);
}

void WindowTest::theLogFollowsUnlessScrolledUp() {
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
    QCoreApplication::processEvents();
  };

  append(200);
  QTRY_VERIFY(bar->maximum() > 0);
  // With 200 lines the view starts at the end.
  QCOMPARE(bar->value(), bar->maximum());

  // Scrolled up: the view stays where the operator put it.
  bar->setValue(bar->maximum() / 2);
  const int kept = bar->value();
  append(50);
  QCOMPARE(bar->value(), kept);

  // Back at the end it follows again, also after the window has become smaller.
  bar->setValue(bar->maximum());
  // Shrinking the window must not stop the log from following once the view is back at the end.
  dlg.resize(dlg.minimumSizeHint());
  QTRY_VERIFY(log->height() < 500);
  append(5);
  QTRY_COMPARE(bar->value(), bar->maximum());
  QVERIFY(log->toPlainText().endsWith(QStringLiteral("line 4")));
}

void WindowTest::aDroppedFileChoosesItsKindAndStarts_data() {
  QTest::addColumn<QString>("file");
  QTest::addColumn<int>("checkedBefore");
  QTest::addColumn<int>("checkedAfter");
  QTest::addColumn<int>("code");  // 0: the drop is refused
  // Each row: file name, the radio checked before the drop, the one checked after, and the start
  // code announced; 0 means the drag is refused.
  QTest::newRow("channel data") << "a.tvu" << IDC_RADIO_FIRMWARE << IDC_RADIO_CHANNEL << 0x1042;
  // Upper-case .EXX is still taken as a module image.
  QTest::newRow("module") << "a.EXX" << IDC_RADIO_FIRMWARE << IDC_RADIO_MODULE << 0x1040;
  // Two kinds take .tav: the checked one stays if it is one of them, else the first.
  QTest::newRow(".tav, boot loader checked")
      << "b.tav" << IDC_RADIO_BOOT << IDC_RADIO_BOOT << 0x1004;
  // .tav with module checked: module does not take .tav, so the first kind that does, firmware, is
  // checked.
  QTest::newRow(".tav, module checked")
      << "c.tav" << IDC_RADIO_MODULE << IDC_RADIO_FIRMWARE << 0x1006;
  QTest::newRow("not an image") << "notes.txt" << IDC_RADIO_BOOT << IDC_RADIO_BOOT << 0;
}

void WindowTest::aDroppedFileChoosesItsKindAndStarts() {
  QFETCH(QString, file);
  QFETCH(int, checkedBefore);
  QFETCH(int, checkedAfter);
  QFETCH(int, code);
  sim::BoxPty pty;
  QVERIFY(pty.ok());
  QTemporaryDir dir;
  // 3000 + 68 = 3068 bytes, small enough for bytes 16 and 17 to hold the whole size.
  const Bytes content = Tav(Bytes(3000, 7));
  const std::string image = WriteFile(dir, file.toStdString(), content);
  CTavLoaderDlg dlg;
  dlg.show();
  Connect(dlg, pty.slavePath());
  QTRY_VERIFY(ById(dlg, IDC_LOAD)->isEnabled());
  ById<QRadioButton>(dlg, checkedBefore)->click();

  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(image))});
  QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&dlg, &enter);
  // The kind is decided at drag enter, so a file no kind takes is refused before any drop.
  QCOMPARE(enter.isAccepted(), code != 0);
  if (code == 0) {
    return;  // the drag shows it cannot land; nothing happens
  }
  QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&dlg, &drop);

  Bytes wire = ReadLine(pty.master(), 24, 3000);
  QCOMPARE(wire.size(), size_t{24});
  QCOMPARE(int(wire[2] | wire[3] << 8), code);
  QCOMPARE(int(wire[16] | wire[17] << 8), int(content.size()));
  QVERIFY(ById<QRadioButton>(dlg, checkedAfter)->isChecked());
  QCOMPARE(ById<QLineEdit>(dlg, IDC_PATH)->text(), QString::fromStdString(image));
  // The drop both picks the kind and starts the run, with no click on Load.
  QTRY_VERIFY(dlg.RunActive());
}

void WindowTest::aFileNamedBeforeConnectStartsAfterConnect() {
  sim::BoxPty pty;
  QVERIFY(pty.ok());
  QTemporaryDir dir;
  const Bytes content = Tav(Bytes(5000, 3));
  const std::string image = WriteFile(dir, "later.exx", content);
  CTavLoaderDlg dlg;

  // A file no kind takes is named in words and changes nothing.
  dlg.OpenImageFile(dir.path().toStdString() + "/notes.txt");
  QCOMPARE(dlg.StatusText(),
           QStringLiteral(
               "notes.txt is not an upgrade image: the window takes *.tav, *.exx, *.tvu files."));
  QCOMPARE(dlg.Mode(), 1);

  dlg.OpenImageFile(image);
  // The window keeps the file and waits for a port; the mode and path field are set at once.
  QCOMPARE(dlg.StatusText(), QStringLiteral("Connect, then the upgrade of later.exx starts."));
  QVERIFY(ById<QRadioButton>(dlg, IDC_RADIO_MODULE)->isChecked());
  QCOMPARE(dlg.Mode(), 3);
  QCOMPARE(ById<QLineEdit>(dlg, IDC_PATH)->text(), QString::fromStdString(image));

  // A Connect that fails keeps it waiting; the first one that opens the port starts it, once.
  Connect(dlg, "/dev/wickflash-no-such-port");
  QTRY_VERIFY(dlg.StatusText().startsWith(QStringLiteral("Cannot open")));
  QVERIFY(!dlg.RunActive());
  // The first Connect that opens a port starts the waiting upgrade on its own.
  Connect(dlg, pty.slavePath());
  Bytes wire = ReadLine(pty.master(), 24, 3000);
  QCOMPARE(wire.size(), size_t{24});
  QCOMPARE(int(wire[2] | wire[3] << 8), 0x1040);
  QCOMPARE(int(wire[16] | wire[17] << 8), int(content.size()));
  QTRY_VERIFY(dlg.RunActive());
  // A further Connect keeps the same port and starts nothing again, so no second announcement
  // arrives in 300 ms.
  Connect(dlg, pty.slavePath());
  QTRY_VERIFY(dlg.StatusText().startsWith(QStringLiteral("Still connected")));
  QCOMPARE(ReadLine(pty.master(), 1, 300).size(), size_t{0});
}

void WindowTest::chrome() {
  struct Origin {
    // Client width and height, icon width and height, and the position expected for the icon.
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
  // An empty item text adds nothing, not even the separator.
  QCOMPARE(AddAboutItem(menu, QString()), nullptr);
  QVERIFY(menu.actions().isEmpty());
  QAction* item = AddAboutItem(menu, LoadString(IDS_ABOUT_ITEM));
  // A separator comes first, then the item, whose data is the command id the window's system
  // command handler checks.
  QCOMPARE(menu.actions().size(), 2);
  QVERIFY(menu.actions()[0]->isSeparator());
  QCOMPARE(item->data().toUInt(), ID_ABOUT_CMD);

  QIcon icon = AppIcon();
  // The icon holds two sizes, 32 then 16, in that order.
  QCOMPARE(icon.availableSizes(), (QList<QSize>{QSize(32, 32), QSize(16, 16)}));
}

void WindowTest::statusTexts() {
  QCOMPARE(QString(FileFilterForMode(1)), QStringLiteral("upgrade File (*.tav)|*.tav|"));
  QCOMPARE(QString(FileFilterForMode(2)), QStringLiteral("upgrade File (*.tav)|*.tav|"));
  QCOMPARE(QString(FileFilterForMode(3)), QStringLiteral("user data File (*.exx)|*.exx|"));
  QCOMPARE(QString(FileFilterForMode(4)), QStringLiteral("user data File (*.tvu)|*.tvu|"));
  // Mode 0, which no radio gives, falls back to the .tav filter.
  QCOMPARE(QString(FileFilterForMode(0)), QStringLiteral("upgrade File (*.tav)|*.tav|"));
  // Turns the "desc|*.ext|" form into the "desc (*.ext)" form the chooser is offered.
  QCOMPARE(ChooserFilter("Images|*.img|"), std::string("Images (*.img)"));

  // A COM name is followed by its device in parentheses; the test's rows pair COM3 with /dev/ttyS2
  // here and COM10 with /dev/ttyS9 above.
  const std::string denied = ConnectFailedText("COM3", "/dev/ttyS2", EACCES);
  QVERIFY(denied.starts_with("Cannot open COM3 (/dev/ttyS2): Permission denied."));
  QVERIFY(denied.find("dialout") != std::string::npos);
  // When name and device are the same path, it is written only once.
  const std::string busy = ConnectFailedText("/dev/ttyUSB0", "/dev/ttyUSB0", EBUSY);
  QVERIFY(busy.starts_with("Cannot open /dev/ttyUSB0: Device or resource busy."));
  QVERIFY(busy.find("in use") != std::string::npos);
  QVERIFY(LineStateText("COM1", EIO).find("was lost: Input/output error") != std::string::npos);

  EngineEvent firmware{.kind = EngineEvent::kBlockSent,
                       .offset = 0x20000 + 2 * kBlock,
                       .imageSize = 0x1A0000,
                       .firstOffset = 0x20000,
                       .crc = 0xDEADBEEF};
  // The block number is (offset - firstOffset) / 8192 + 1 = 3, and the total is (0x1A0000 -
  // 0x20000) / 8192 = 192.
  QCOMPARE(EventText(firmware), std::string("Block 3 of 192 sent (CRC 0xDEADBEEF)."));
  firmware.resend = true;
  QCOMPARE(EventText(firmware), std::string("Block 3 of 192 sent again (CRC 0xDEADBEEF)."));
  QCOMPARE(EventText({.kind = EngineEvent::kUpgradeDone, .crc = 0x1234}),
           std::string("The final CRC 0x00001234 was sent to the box."));
  RunOutcome done{.state = RunState::kDone,
                  .ending = RunEnding::kDone,
                  .announced = true,
                  .blocksSent = 3,
                  .blanks = 1,
                  .finalCrc = 0xAB,
                  .durationMs = 65000};
  // 65000 ms is written as 1:05.
  QCOMPARE(OutcomeText(done), std::string("Upgrade done: the box got the image, final CRC "
                                          "0x000000AB (3 blocks, 1 blank, 1:05)."));
  RunOutcome lost{.state = RunState::kFailed,
                  .ending = RunEnding::kLine,
                  .announced = true,
                  .reason = "the line to the box was lost (Input/output error) at block 1 of 3"};
  QCOMPARE(OutcomeText(lost), std::string("Upgrade failed: the line to the box was lost "
                                          "(Input/output error) at block 1 of 3. Check the cable "
                                          "and the adapter, then press Connect."));

  // The bar's words: the share is the offset against the file size, as the bar's value.
  using enum RunState;
  struct Bar {
    RunOutcome run;
    const char* text;
  };
  // Each row pairs a run state with the bar's words; a failure that never announced shows no words
  // at all.
  const Bar bars[] = {
      {{.state = kFailed, .reason = "the port is not open"}, ""},
      {{.state = kAnnounced, .announced = true, .fileSize = 7 * kBlock},
       "0 %  ·  waiting for the box"},
      {{.state = kTransferring,
        .announced = true,
        .fileSize = 7 * kBlock,
        .blocksSent = 3,
        .blocksTotal = 7,
        .offset = 3 * kBlock},
       "42 %  ·  block 3 of 7  ·  0:05 left"},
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
    // fromUtf8 because the expected texts hold a middle dot in narrow string literals.
    QCOMPARE(QString::fromStdString(ProgressText(b.run)), QString::fromUtf8(b.text));
  }
  // During a transfer the question names the block the box has reached, unlike the "no block yet"
  // words before the first one.
  QCOMPARE(LeaveQuestionText({.state = kTransferring, .blocksSent = 3, .blocksTotal = 7}),
           std::string("The box has block 3 of 7. Leaving now stops the upgrade, and the box is "
                       "left without a whole image."));
}

}  // namespace wick::ui

// Builds the application object and runs every private slot of WindowTest in order, each _data
// slot feeding the test of the same name.
QTEST_MAIN(wick::ui::WindowTest)
#include "window_test.moc"
