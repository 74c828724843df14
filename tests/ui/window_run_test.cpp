// Runs: each kind of upgrade on the wire, whole runs against the simulated box with the window
// staying live, refusals and failures in words, and the record every run leaves.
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
#include <thread>

#include "platform/port_list.h"
#include "protocol/run_record.h"
#include "tests/ui/window_support.h"
#include "ui/about_dlg.h"
#include "ui/chrome.h"
#include "ui/status_text.h"
#include "util/crc32.h"

namespace wick::ui::window_test {

class RunTests : public QObject {
  Q_OBJECT

 private slots:
  void eachModeGivesItsFilterAndItsStartCode_data();
  void eachModeGivesItsFilterAndItsStartCode();
  void cancellingTheChooserOnlyDisablesUpgrade();
  void aFileThatCannotBeReadStartsNothingAndSaysWhy();
  void aWholeRunAgainstTheSimulatedBoxKeepsTheWindowLive();
  void aRefusedImageIsShownInWords();
  void aSilentBoxAndALostLineAreShownInWords();
  void aLineUnpluggedMidBlockIsShownAndTheWindowStaysUsable();
  void aGoodBoxAfterAGarbageBoxIsDoneAndTheScreenSaysWhichBoxIsWhich();
  void aRunWhoseRecordCannotBeWrittenIsNotStarted();
};

void RunTests::eachModeGivesItsFilterAndItsStartCode_data() {
  QTest::addColumn<int>("radio");
  QTest::addColumn<int>("mode");
  QTest::addColumn<QString>("filter");
  QTest::addColumn<int>("code");
  QTest::newRow("firmware") << IDC_RADIO_FIRMWARE << 1 << "upgrade File (*.tav)" << 0x1006;
  QTest::newRow("boot loader") << IDC_RADIO_BOOT << 2 << "upgrade File (*.tav)" << 0x1004;
  // The third button selects mode 4 and the fourth mode 3.
  QTest::newRow("channel data") << IDC_RADIO_CHANNEL << 4 << "user data File (*.tvu)" << 0x1042;
  QTest::newRow("module") << IDC_RADIO_MODULE << 3 << "user data File (*.exx)" << 0x1040;
}

void RunTests::eachModeGivesItsFilterAndItsStartCode() {
  QFETCH(int, radio);
  QFETCH(int, mode);
  QFETCH(QString, filter);
  QFETCH(int, code);
  sim::BoxPty pty;
  QVERIFY(pty.ok());
  QTemporaryDir dir;
  // Large enough for every kind, the module's included.
  const Bytes content = test::TavImage(Bytes(kModuleMinimum, 0x5A));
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
  QCOMPARE(offered, filter);

  Bytes wire = ReadLine(pty.master(), 24, 3000);
  QCOMPARE(wire.size(), size_t{24});
  QCOMPARE(StartCode(wire), code);
  QCOMPARE(AnnouncedSize(wire), uint32_t(content.size()));
  QVERIFY(ById(dlg, IDC_UPGRADE)->isEnabled());
  QCOMPARE(ById<QLineEdit>(dlg, IDC_PATH)->text(), QString::fromStdString(image));
  QTRY_COMPARE(ById<QProgressBar>(dlg, IDC_PROGRESS)->maximum(), int(content.size()));
  QTRY_VERIFY(dlg.StatusText().contains(QStringLiteral("Waiting for the box")));
  // The status names the port and the kind of the run, whatever the controls say meanwhile.
  QVERIFY2(dlg.StatusText().startsWith(QStringLiteral("Asked the box on %1 for a %2 upgrade")
                                           .arg(QString::fromStdString(pty.slavePath()))
                                           .arg(QString::fromLatin1(ModeTitle(mode)))),
           qPrintable(dlg.StatusText()));
}

void RunTests::cancellingTheChooserOnlyDisablesUpgrade() {
  QTemporaryDir dir;
  std::string image = WriteFile(dir, "first.tvu", Bytes(5000, 1));
  std::optional<std::string> choice = image;
  CTavLoaderDlg dlg;
  dlg.SetFileChooser([&](const QString&) { return choice; });
  ById<QRadioButton>(dlg, IDC_RADIO_CHANNEL)->click();
  dlg.OnLoad();
  auto* bar = ById<QProgressBar>(dlg, IDC_PROGRESS);
  QVERIFY(ById(dlg, IDC_UPGRADE)->isEnabled());
  // Not connected: the attempt ends before anything is announced.
  QTRY_VERIFY(!dlg.OutcomeText().isEmpty());
  const QString barWas = dlg.ProgressText();
  const QString status = dlg.StatusText();
  const bool loadWas = ById(dlg, IDC_LOAD)->isEnabled();

  choice.reset();
  dlg.OnLoad();
  QTest::qWait(100);
  QVERIFY(!ById(dlg, IDC_UPGRADE)->isEnabled());
  QCOMPARE(ById<QLineEdit>(dlg, IDC_PATH)->text(), QString::fromStdString(image));
  QCOMPARE(dlg.ProgressText(), barWas);
  QCOMPARE(bar->value(), 0);
  QCOMPARE(dlg.Mode(), 4);
  QCOMPARE(ById(dlg, IDC_LOAD)->isEnabled(), loadWas);
  QCOMPARE(dlg.StatusText(), status);
}

void RunTests::aFileThatCannotBeReadStartsNothingAndSaysWhy() {
  QTemporaryDir dir;
  const Bytes image = test::TavImage(Bytes(3000 - 68, 1));
  std::string first = WriteFile(dir, "first.tav", image);
  std::string missing = dir.path().toStdString() + "/gone.tav";
  std::string choice = first;
  CTavLoaderDlg dlg;
  dlg.SetFileChooser([&](const QString&) { return choice; });
  dlg.OnLoad();
  // Not connected: the image passes its check, then the run is refused, and the window says so.
  QTRY_VERIFY(dlg.StatusText().contains(QStringLiteral("no port is open; press Connect first")));
  QCOMPARE(dlg.OutcomeText(), dlg.StatusText());
  QCOMPARE(dlg.ProgressText(), QString());

  choice = missing;
  dlg.OnLoad();
  QTRY_VERIFY(dlg.StatusText().contains(
      QString::fromStdString("No upgrade started: " + missing + ": No such file or directory")));
  QCOMPARE(ById<QLineEdit>(dlg, IDC_PATH)->text(), QString::fromStdString(missing));
  QVERIFY(ById(dlg, IDC_UPGRADE)->isEnabled());
}

void RunTests::aWholeRunAgainstTheSimulatedBoxKeepsTheWindowLive() {
  sim::BoxPty pty;
  QVERIFY(pty.ok());
  // Three blocks of channel data: two with data, one blank. The second data block keeps the
  // first one's progress on screen for a whole block.
  Bytes content(3 * kBlock, 0xFF);
  for (int i = 0; i < 2 * kBlock; ++i) {
    content[i] = static_cast<uint8_t>(i * 7 + 3);
  }
  QTemporaryDir dir;
  std::string image = WriteFile(dir, "channels.tvu", content);

  sim::BoxResult box;
  sim::BoxOptions options;
  options.answerTimeoutMs = 10000;
  // Stopped and joined however the test ends.
  std::jthread boxThread(
      [&](std::stop_token stop) { box = sim::RunBox(pty.master(), options, stop); });

  CTavLoaderDlg dlg;
  dlg.SetFileChooser([&](const QString&) { return image; });
  dlg.show();
  auto* bar = ById<QProgressBar>(dlg, IDC_PROGRESS);
  int highest = 0;
  connect(bar, &QProgressBar::valueChanged, [&](int v) { highest = std::max(highest, v); });
  int ticks = 0;
  std::chrono::steady_clock::duration longestGap{};
  auto lastTick = std::chrono::steady_clock::now();
  QTimer ticker;
  QStringList barTexts;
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
  lastTick = started;
  ticker.start(20);
  ById<QPushButton>(dlg, IDC_LOAD)->click();
  // The About box opens and closes while the block is being written; the run goes on meanwhile.
  bool aboutOpened = false;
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
  boxThread.join();

  QVERIFY2(box.ok, box.failure.c_str());
  QCOMPARE(box.blocks, 3);
  QCOMPARE(box.blanks, 1);
  QVERIFY(box.image == content);
  QVERIFY(aboutOpened);
  // Done: the bar is full, in the colour of success.
  QCOMPARE(bar->maximum(), int(content.size()));
  QTRY_COMPARE(bar->value(), bar->maximum());
  QCOMPARE(bar->palette().color(QPalette::Highlight), QColor(0x2e, 0x8b, 0x3a));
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
  QVERIFY2(elapsed > 1000 && ticks >= elapsed / 20 / 2 && gapMs < 400,
           qPrintable(QStringLiteral("%1 ticks in %2 ms, longest gap %3 ms")
                          .arg(ticks)
                          .arg(elapsed)
                          .arg(gapMs)));
  const QString log = dlg.LogText();
  QVERIFY(log.contains(QStringLiteral("Block 1 of 3 sent (CRC 0x")));
  QVERIFY(log.contains(QStringLiteral("Block 3 of 3 is blank: skipped.")));
  QVERIFY(dlg.OutcomeText().contains(
      QStringLiteral("0x%1").arg(box.receivedCrc, 8, 16, QLatin1Char('0'))));
  // The box closes its side after the run: a note in the status line, and the outcome stays.
  const QString outcome = dlg.OutcomeText();
  pty.Vanish();
  QTRY_VERIFY_WITH_TIMEOUT(dlg.StatusText().startsWith(QStringLiteral("Note: the line to ")), 5000);
  QCOMPARE(dlg.OutcomeText(), outcome);
  QVERIFY(dlg.findChild<QLabel*>(QStringLiteral("outcome"))->isVisible());
}

void RunTests::aRefusedImageIsShownInWords() {
  sim::BoxPty pty;
  QVERIFY(pty.ok());
  // A head-and-trailer image whose stored CRC is wrong.
  Bytes file(64 + kBlock, 0x42);
  uint32_t computed = Crc32(file.data(), static_cast<uint32_t>(file.size()));
  for (int i = 0; i < 4; ++i) {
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
  QString expected = QStringLiteral("image CRC mismatch: stored 0x40302010, computed 0x%1")
                         .arg(computed, 8, 16, QLatin1Char('0'));
  QTRY_VERIFY_WITH_TIMEOUT(dlg.OutcomeText().contains(expected), 10000);
  QVERIFY(dlg.OutcomeText().startsWith(QStringLiteral("No upgrade started: ")));
  QCOMPARE(dlg.StatusText(), dlg.OutcomeText());
  // The check comes before the announcement: the box is never told to start.
  QCOMPARE(ReadLine(pty.master(), 24, 500).size(), size_t{0});
  QVERIFY(!dlg.RunActive());
}

void RunTests::aSilentBoxAndALostLineAreShownInWords() {
  sim::BoxPty pty;
  QVERIFY(pty.ok());
  QTemporaryDir dir;
  std::string image = WriteFile(dir, "quiet.tvu", Bytes(kBlock, 1));
  sim::BoxOptions options = Quiet();
  options.answerTimeoutMs = 0;
  std::jthread boxThread([&](std::stop_token stop) { sim::RunBox(pty.master(), options, stop); });

  CTavLoaderDlg dlg;
  dlg.SetFileChooser([&](const QString&) { return image; });
  dlg.SetSilenceLimit(1000);
  Connect(dlg, pty.slavePath());
  QTRY_VERIFY(ById(dlg, IDC_LOAD)->isEnabled());
  ById<QRadioButton>(dlg, IDC_RADIO_CHANNEL)->click();
  ById<QPushButton>(dlg, IDC_LOAD)->click();
  QTRY_VERIFY(dlg.StatusText().contains(QStringLiteral("Waiting for the box")));
  // The bar counts the seconds of the limit while the box says nothing.
  QTRY_VERIFY(dlg.ProgressText().endsWith(QStringLiteral("waiting for the box  \u00b7  0 s of 1")));
  QTRY_COMPARE_WITH_TIMEOUT(
      dlg.OutcomeText(),
      QStringLiteral("Upgrade failed: the box went silent for 1 s after the announcement. Check "
                     "the cable and that the box waits for an upgrade."),
      5000);
  QVERIFY(!dlg.RunActive());
  boxThread.request_stop();
  boxThread.join();
  pty.Vanish();
  QTRY_VERIFY_WITH_TIMEOUT(
      dlg.StatusText().startsWith(QStringLiteral("Note: the line to %1 closed after the run")
                                      .arg(QString::fromStdString(pty.slavePath()))),
      5000);
  // Load on a lost line announces nothing and says what to do.
  ById<QPushButton>(dlg, IDC_LOAD)->click();
  QTRY_VERIFY(dlg.OutcomeText().startsWith(QStringLiteral("No upgrade started: the line to ")));
  QVERIFY(dlg.OutcomeText().contains(QStringLiteral("is lost; press Connect")));
  QVERIFY(!dlg.StatusText().contains(QStringLiteral("Waiting for the box")));
}

void RunTests::aLineUnpluggedMidBlockIsShownAndTheWindowStaysUsable() {
  const int threadsBefore = ThreadCount();
  QTemporaryDir dir;
  Bytes content(3 * kBlock);
  for (size_t i = 0; i < content.size(); ++i) {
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
    std::jthread firstBox([&](std::stop_token stop) { sim::RunBox(first.master(), unplug, stop); });
    Connect(dlg, first.slavePath());
    QTRY_VERIFY(ById(dlg, IDC_LOAD)->isEnabled());
    ById<QRadioButton>(dlg, IDC_RADIO_CHANNEL)->click();
    ById<QPushButton>(dlg, IDC_LOAD)->click();
    // Either the block's writes fail first, or the receive side notices the loss first.
    const QRegularExpression lost(QStringLiteral(
        "^Upgrade failed: (the line to the box was lost|block 1 of 3 could not be written to the "
        "port) \\(Input/output error\\)"));
    QTRY_VERIFY_WITH_TIMEOUT(lost.match(dlg.OutcomeText()).hasMatch(), 10000);
    const QRegularExpression lineGone(
        QStringLiteral("The line to %1 was lost: ")
            .arg(QRegularExpression::escape(QString::fromStdString(first.slavePath()))));
    QVERIFY(!dlg.LogText().contains(QStringLiteral("Block 1 of 3 sent")));
    QTRY_VERIFY2(lineGone.match(dlg.LogText()).hasMatch(), qPrintable(dlg.LogText()));
    firstBox.join();

    // The operator plugs in another box and goes on, without restarting the program.
    sim::BoxPty second;
    QVERIFY(second.ok());
    sim::BoxResult box;
    sim::BoxOptions options;
    options.answerTimeoutMs = 10000;
    std::jthread secondBox(
        [&](std::stop_token stop) { box = sim::RunBox(second.master(), options, stop); });
    Connect(dlg, second.slavePath());
    QTRY_VERIFY_WITH_TIMEOUT(
        dlg.StatusText().startsWith(
            QStringLiteral("Connected to %1").arg(QString::fromStdString(second.slavePath()))),
        5000);
    ById<QPushButton>(dlg, IDC_LOAD)->click();
    QTRY_VERIFY_WITH_TIMEOUT(dlg.OutcomeText().startsWith(QStringLiteral("Upgrade done")), 30000);
    secondBox.join();
    QVERIFY2(box.ok, box.failure.c_str());
    QVERIFY(box.image == content);
  }
  // The window's protocol thread and receive threads are gone with it.
  QTRY_COMPARE_WITH_TIMEOUT(ThreadCount(), threadsBefore, 5000);
}

void RunTests::aGoodBoxAfterAGarbageBoxIsDoneAndTheScreenSaysWhichBoxIsWhich() {
  QTemporaryDir dir;
  const Bytes content = test::DataBlocks(3 * kBlock, {0, 2}, 9);
  const std::string image = WriteFile(dir, "channels.tvu", content);
  CTavLoaderDlg dlg;
  dlg.SetSilenceLimit(1500);
  auto* bar = ById<QProgressBar>(dlg, IDC_PROGRESS);
  auto* outcome = dlg.findChild<QLabel*>(QStringLiteral("outcome"));

  // A box that sends only garbage: its run fails, the bar keeps its place in red.
  sim::BoxPty bad;
  QVERIFY(bad.ok());
  sim::BoxOptions garbage;
  garbage.garbageOnly = true;
  std::jthread badBox([&](std::stop_token stop) { sim::RunBox(bad.master(), garbage, stop); });
  LoadOn(dlg, bad.slavePath(), IDC_RADIO_CHANNEL, image);
  QTRY_VERIFY_WITH_TIMEOUT(dlg.OutcomeText().startsWith(QStringLiteral("Upgrade failed: ")), 10000);
  // The operator unplugs it.
  badBox.request_stop();
  badBox.join();
  bad.Vanish();
  QTRY_VERIFY(dlg.StatusText().startsWith(QStringLiteral("Note: the line to ")));
  QCOMPARE(bar->palette().color(QPalette::Highlight), QColor(0xc0, 0x39, 0x2b));
  QVERIFY(dlg.ProgressText().startsWith(QStringLiteral("0 %  \u00b7  stopped")));
  const QString badEnding = dlg.OutcomeText();

  // The next box on another port: the last outcome is the last box's, and this one is not
  // upgraded yet.
  Box good;
  QVERIFY(good.ok());
  Connect(dlg, good.port());
  QTRY_VERIFY(dlg.StatusText().startsWith(QStringLiteral("Connected to ")));
  QVERIFY2(
      dlg.OutcomeText().startsWith(
          QStringLiteral("Last box on %1: failed: ").arg(QString::fromStdString(bad.slavePath()))),
      qPrintable(dlg.OutcomeText() + " / " + badEnding));
  QVERIFY(outcome->styleSheet().contains(QStringLiteral("palette(mid)")));
  QCOMPARE(dlg.ProgressText(), QStringLiteral("not upgraded yet"));
  QCOMPARE(bar->value(), 0);

  // Nothing of the garbage reaches the good box's run: it is done.
  ById<QPushButton>(dlg, IDC_LOAD)->click();
  QTRY_VERIFY_WITH_TIMEOUT(dlg.OutcomeText().startsWith(QStringLiteral("Upgrade done")), 30000);
  const sim::BoxResult result = good.Result();
  QVERIFY2(result.ok, result.failure.c_str());
  QVERIFY(result.image == content);
  QCOMPARE(bar->value(), bar->maximum());

  // Both runs are in the day's record, as the station's are.
  std::ifstream record(DailyRunRecordPath());
  std::string text((std::istreambuf_iterator<char>(record)), std::istreambuf_iterator<char>());
  for (const std::string& port : {bad.slavePath(), good.port()}) {
    QVERIFY2(text.find("\"port\":\"" + port + "\"") != std::string::npos, text.c_str());
  }
  QVERIFY2(text.find("\"outcome\":\"done\"") != std::string::npos, text.c_str());
}

void RunTests::aRunWhoseRecordCannotBeWrittenIsNotStarted() {
  // The record's folder cannot be made: a file stands where it would be.
  QTemporaryDir home;
  std::ofstream(home.path().toStdString() + "/wickflash") << "not a folder";
  const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
  qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
  struct Restore {
    QByteArray value;
    ~Restore() { qputenv("XDG_DATA_HOME", value); }
  } restore{dataHome};

  sim::BoxPty pty;
  QVERIFY(pty.ok());
  QTemporaryDir dir;
  CTavLoaderDlg dlg;
  LoadOn(dlg, pty.slavePath(), IDC_RADIO_CHANNEL, WriteFile(dir, "a.tvu", Bytes(kBlock, 3)));
  QTRY_VERIFY(!dlg.OutcomeText().isEmpty());
  QVERIFY2(dlg.OutcomeText().startsWith(
               QStringLiteral("No upgrade started: the run's record could not be written (")),
           qPrintable(dlg.OutcomeText()));
  QVERIFY(dlg.OutcomeText().endsWith(QStringLiteral("then press Load again.")));
  QCOMPARE(ReadLine(pty.master(), 1, 500).size(), size_t{0});
  QVERIFY(!dlg.RunActive());
}

QObject* NewRunTests() {
  return new RunTests;
}

}  // namespace wick::ui::window_test

#include "window_run_test.moc"
