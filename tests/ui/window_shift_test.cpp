// A shift at the bench: box after box on a line that stays up (Next box), Stop, a box that babbles
// and then closes its line, a Connect that fails after a good box, quick replies, and the real
// program stopped by a signal or started without a display.
#include <signal.h>

#include <QContextMenuEvent>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QProgressBar>
#include <filesystem>
#include <future>
#include <memory>

#include "protocol/run_record.h"
#include "tests/ui/window_support.h"

namespace wick::ui::window_test {

namespace {

// A box played on the bare descriptor of a socket's line: the line stays up when the box is done,
// as an adapter wired to a fixed socket does, and the next box plays on the same line.
std::future<sim::BoxResult> PlayBox(const sim::BoxPty& socket) {
  return std::async(std::launch::async, [fd = socket.master().fd()] {
    sim::BoxOptions options;
    options.answerTimeoutMs = 10000;
    return sim::RunBox(fd, options);
  });
}

std::vector<RunRecord> Records() {
  return ReadRunRecords(DailyRunRecordPath());
}

QAction* MenuItem(QMenu& menu, const QString& name) {
  for (QAction* action : menu.actions()) {
    if (action->objectName() == name) {
      return action;
    }
  }
  return nullptr;
}

// The environment of the real program: offscreen, its records and settings in folder.
QProcessEnvironment ProgramEnvironment(const QString& folder) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  env.insert(QStringLiteral("XDG_DATA_HOME"), folder + QStringLiteral("/data"));
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), folder + QStringLiteral("/config"));
  return env;
}

}  // namespace

class ShiftTests : public QObject {
  Q_OBJECT

 private slots:
  void nextBoxUpgradesTheNextBoxOnALineThatStaysUp();
  void nextBoxOpensALostLineAgain();
  void stopAsksAndEndsTheRunAsStopped();
  void aBoxThatBabblesThenClosesItsLineIsSaidAsSuch();
  void aFailedConnectGreysTheLastResult();
  void quickRepliesAreRemembered();
  void sigtermEndsTheProgramsRunAsInterrupted();
  void withoutADisplayTheProgramSaysSoAndEnds();
};

void ShiftTests::nextBoxUpgradesTheNextBoxOnALineThatStaysUp() {
  sim::BoxPty socket;
  QVERIFY(socket.ok());
  QTemporaryDir dir;
  const Bytes content = test::DataBlocks(2 * kBlock, {0}, 5);
  const std::string image = WriteFile(dir, "v43.tvu", content);
  CTavLoaderDlg dlg;
  dlg.show();
  QVERIFY(QTest::qWaitForWindowActive(&dlg));
  auto* nextBox = dlg.findChild<QPushButton*>(QStringLiteral("nextBox"));
  QVERIFY(!nextBox->isEnabled());
  const size_t before = Records().size();

  std::future<sim::BoxResult> first = PlayBox(socket);
  LoadOn(dlg, socket.slavePath(), IDC_RADIO_CHANNEL, image);
  QTRY_VERIFY(dlg.RunActive());
  // Not while a run goes on.
  QVERIFY(!nextBox->isEnabled());
  QTest::keyClick(&dlg, Qt::Key_F5);
  QTRY_VERIFY_WITH_TIMEOUT(dlg.OutcomeText().startsWith(QStringLiteral("Upgrade done")), 30000);
  QVERIFY(first.get().ok);
  QVERIFY(nextBox->isEnabled());

  // The next box sits on the same line: F5 clears the last box's result at once, and the same
  // image goes to the new box.
  std::future<sim::BoxResult> second = PlayBox(socket);
  QTest::keyClick(&dlg, Qt::Key_F5);
  QCOMPARE(dlg.ProgressText(), QStringLiteral("new box  \u00b7  not upgraded"));
  // A pedal that bounces: one announcement, one run.
  QTest::keyClick(&dlg, Qt::Key_F5);
  QCOMPARE(dlg.OutcomeText(), QString());
  QTRY_VERIFY(dlg.RunActive());
  QTRY_VERIFY_WITH_TIMEOUT(dlg.OutcomeText().startsWith(QStringLiteral("Upgrade done")), 30000);
  const sim::BoxResult box = second.get();
  QVERIFY2(box.ok, box.failure.c_str());
  QVERIFY(box.image == content);

  // Two runs recorded, one for each box, on the same port with the same image.
  const std::vector<RunRecord> records = Records();
  QCOMPARE(records.size(), before + 2);
  for (size_t i = before; i < records.size(); ++i) {
    QCOMPARE(records[i].outcome, std::string("done"));
    QCOMPARE(records[i].port, socket.slavePath());
    QCOMPARE(records[i].image, image);
  }
  QVERIFY(records[before].id != records[before + 1].id);
}

void ShiftTests::nextBoxOpensALostLineAgain() {
  // The bench's name for its socket; each box brings its own line, gone with the box.
  QTemporaryDir dir;
  const std::string socket = dir.path().toStdString() + "/bench-socket";
  const std::string image = WriteFile(dir, "a.tvu", Bytes(kBlock, 1));
  auto first = std::make_unique<sim::BoxPty>();
  QVERIFY(first->ok());
  std::filesystem::create_symlink(first->slavePath(), socket);
  CTavLoaderDlg dlg;
  dlg.show();
  QVERIFY(QTest::qWaitForWindowActive(&dlg));
  LoadOn(dlg, socket, IDC_RADIO_CHANNEL, image);
  QCOMPARE(ReadLine(first->master(), 24, 3000).size(), size_t{24});
  QTRY_VERIFY(dlg.RunActive());
  first.reset();  // the box is taken away with its line
  QTRY_VERIFY(!dlg.RunActive());
  QTRY_VERIFY(dlg.LogText().contains(
      QStringLiteral("The line to %1 was lost").arg(QString::fromStdString(socket))));

  sim::BoxPty second;
  QVERIFY(second.ok());
  std::filesystem::remove(socket);
  std::filesystem::create_symlink(second.slavePath(), socket);
  QTest::keyClick(&dlg, Qt::Key_F5);
  QCOMPARE(ReadLine(second.master(), 24, 3000).size(), size_t{24});
  QTRY_VERIFY(dlg.RunActive());
  QVERIFY(ById(dlg, IDC_LOAD)->isEnabled());
}

void ShiftTests::stopAsksAndEndsTheRunAsStopped() {
  Box box(Quiet());
  QVERIFY(box.ok());
  QTemporaryDir dir;
  CTavLoaderDlg dlg;
  int asked = 0;
  bool stop = false;
  dlg.SetStopConfirm([&](const QString&) {
    ++asked;
    return stop;
  });
  LoadOn(dlg, box.port(), IDC_RADIO_CHANNEL, WriteFile(dir, "a.tvu", Bytes(kBlock, 1)));
  QTRY_VERIFY(dlg.RunActive());
  auto* stopButton = dlg.findChild<QPushButton*>(QStringLiteral("stop"));
  QVERIFY(stopButton->isEnabled());
  QVERIFY(!dlg.findChild<QPushButton*>(QStringLiteral("nextBox"))->isEnabled());

  // Stay keeps the run.
  stopButton->click();
  QCOMPARE(asked, 1);
  QTest::qWait(300);
  QVERIFY(dlg.RunActive());

  stop = true;
  stopButton->click();
  QTRY_VERIFY(!dlg.RunActive());
  QCOMPARE(dlg.OutcomeText(),
           QStringLiteral("Upgrade stopped: the operator pressed Stop before the box asked for any "
                          "block; the box has not got the whole image."));
  // Amber, not the red of a failure.
  QVERIFY(dlg.findChild<QLabel*>(QStringLiteral("outcome"))
              ->styleSheet()
              .contains(QStringLiteral("#9a5b00")));
  QCOMPARE(ById<QProgressBar>(dlg, IDC_PROGRESS)->palette().color(QPalette::Highlight),
           QColor(0xd9, 0x8c, 0x00));
  QVERIFY(dlg.ProgressText().contains(QStringLiteral("stopped before the first block")));
  QVERIFY(!stopButton->isEnabled());
  QVERIFY(ById(dlg, IDC_RADIO_MODULE)->isEnabled());
  const RunRecord last = Records().back();
  QCOMPARE(last.outcome, std::string("interrupted"));
  QCOMPARE(last.port, box.port());
  QVERIFY(last.reason.starts_with("the operator pressed Stop"));
}

void ShiftTests::aBoxThatBabblesThenClosesItsLineIsSaidAsSuch() {
  sim::BoxPty pty;
  QVERIFY(pty.ok());
  QTemporaryDir dir;
  CTavLoaderDlg dlg;
  dlg.SetSilenceLimit(20000);
  LoadOn(dlg, pty.slavePath(), IDC_RADIO_CHANNEL, WriteFile(dir, "a.tvu", Bytes(kBlock, 1)));
  QCOMPARE(ReadLine(pty.master(), 24, 3000).size(), size_t{24});
  QTRY_VERIFY(dlg.RunActive());

  // A box of another speed: false starts of headers among other bytes, never a request.
  Bytes noise;
  for (int i = 0; i < 150; ++i) {
    noise.push_back(0xFD);
    noise.push_back(static_cast<uint8_t>(i));
  }
  QCOMPARE(write(pty.master(), noise.data(), noise.size()), ssize_t(noise.size()));
  QTRY_VERIFY2(dlg.ProgressText().contains(
                   QStringLiteral("the box answers with bytes the tool does not understand (300 "
                                  "bytes)")),
               qPrintable(dlg.ProgressText()));
  // The engine's line for each false start folds into one line with a count.
  const QStringList errors =
      dlg.LogText().split(QLatin1Char('\n')).filter(QStringLiteral("packet code error"));
  QVERIFY2(errors.size() == 1 && errors[0].contains(QStringLiteral("more like it")),
           qPrintable(errors.join(QLatin1Char('\n'))));

  pty.Vanish();
  QTRY_COMPARE(dlg.OutcomeText(),
               QStringLiteral("Upgrade failed: the box sent 300 bytes that are no request, then "
                              "the line closed: a box of another kind or speed, or a bad cable."));
}

void ShiftTests::aFailedConnectGreysTheLastResult() {
  Box good;
  QVERIFY(good.ok());
  QTemporaryDir dir;
  CTavLoaderDlg dlg;
  LoadOn(dlg, good.port(), IDC_RADIO_CHANNEL, WriteFile(dir, "a.tvu", Bytes(kBlock, 1)));
  QTRY_VERIFY_WITH_TIMEOUT(dlg.OutcomeText().startsWith(QStringLiteral("Upgrade done")), 30000);
  auto* bar = ById<QProgressBar>(dlg, IDC_PROGRESS);
  const QColor green = bar->palette().color(QPalette::Highlight);

  // Whatever the Connect finds, the green result is the last box's from the moment it is pressed.
  Connect(dlg, "/dev/wickflash-no-such-port");
  const QString lastBox =
      QStringLiteral("Last box on %1: done").arg(QString::fromStdString(good.port()));
  QVERIFY2(dlg.OutcomeText().startsWith(lastBox), qPrintable(dlg.OutcomeText()));
  QTRY_VERIFY(dlg.StatusText().startsWith(QStringLiteral("Cannot open")));
  QVERIFY(dlg.OutcomeText().startsWith(lastBox));
  QVERIFY(dlg.findChild<QLabel*>(QStringLiteral("outcome"))
              ->styleSheet()
              .contains(QStringLiteral("palette(mid)")));
  QCOMPARE(dlg.ProgressText(), QStringLiteral("not connected"));
  QCOMPARE(bar->value(), 0);
  QVERIFY(bar->palette().color(QPalette::Highlight) != green);
}

void ShiftTests::quickRepliesAreRemembered() {
  auto menuItem = [](CTavLoaderDlg& dlg, const std::function<void(QMenu&, QAction*)>& use) {
    QTimer::singleShot(50, [use] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      QVERIFY(menu != nullptr);
      use(*menu, MenuItem(*menu, QStringLiteral("quickReplies")));
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10),
                            dlg.mapToGlobal(QPoint(10, 10)));
    QApplication::sendEvent(&dlg, &event);
  };
  {
    CTavLoaderDlg dlg;
    dlg.show();
    QVERIFY(!dlg.QuickReplies());
    menuItem(dlg, [](QMenu& menu, QAction* quick) {
      QVERIFY(quick != nullptr && quick->isCheckable() && !quick->isChecked());
      QVERIFY(quick->toolTip().contains(QStringLiteral("at the line's pace")));
      QVERIFY(quick->toolTip().contains(QStringLiteral("known to keep up")));
      menu.setActiveAction(quick);
      QTest::keyClick(&menu, Qt::Key_Return);
    });
    QVERIFY(dlg.QuickReplies());
  }
  // The next window starts with it, and the menu shows it.
  CTavLoaderDlg again;
  again.show();
  QVERIFY(again.QuickReplies());
  bool shown = false;
  menuItem(again, [&](QMenu& menu, QAction* quick) {
    shown = quick != nullptr && quick->isChecked();
    menu.close();
  });
  QVERIFY(shown);
  again.SetQuickReplies(false);
}

void ShiftTests::sigtermEndsTheProgramsRunAsInterrupted() {
  Box box(Quiet());
  QVERIFY(box.ok());
  QTemporaryDir home;
  const std::string image = WriteFile(home, "a.tvu", Bytes(kBlock, 1));
  QProcess program;
  program.setProcessEnvironment(ProgramEnvironment(home.path()));
  program.start(QStringLiteral(WICKFLASH_PROGRAM),
                {QStringLiteral("--port"), QString::fromStdString(box.port()),
                 QString::fromStdString(image)});
  QVERIFY(program.waitForStarted(5000));
  // Its record: the started line once the box has been told to start.
  const QString records = home.path() + QStringLiteral("/data/wickflash");
  auto runs = [&] {
    const QStringList files =
        QDir(records).entryList({QStringLiteral("runs-*.jsonl")}, QDir::Files);
    return files.isEmpty() ? std::vector<RunRecord>{}
                           : ReadRunRecords((records + "/" + files.front()).toStdString());
  };
  QTRY_VERIFY_WITH_TIMEOUT(runs().size() == 1, 15000);
  QTest::qWait(300);

  kill(static_cast<pid_t>(program.processId()), SIGTERM);
  QVERIFY(program.waitForFinished(15000));
  QCOMPARE(program.exitStatus(), QProcess::NormalExit);
  QCOMPARE(program.exitCode(), 0);
  const std::vector<RunRecord> ended = runs();
  QCOMPARE(ended.size(), size_t{1});
  QCOMPARE(ended[0].outcome, std::string("interrupted"));
  QVERIFY2(ended[0].reason.find("(SIGTERM)") != std::string::npos, ended[0].reason.c_str());
}

void ShiftTests::withoutADisplayTheProgramSaysSoAndEnds() {
  QTemporaryDir home;
  struct Case {
    const char* what;
    const char* display;  // null: unset
    const char* says;
  };
  const Case cases[] = {
      {"no display named", nullptr, "no display to show the window on"},
      {"a display that is not there", ":4095", "no display could be opened (DISPLAY=:4095)"},
  };
  for (const Case& c : cases) {
    QProcessEnvironment env = ProgramEnvironment(home.path());
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
      env.remove(QString::fromLatin1(name));
    }
    if (c.display != nullptr) {
      env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(c.display));
    }
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(WICKFLASH_PROGRAM), {});
    QVERIFY2(program.waitForFinished(15000), c.what);
    const QString err = QString::fromUtf8(program.readAllStandardError());
    QVERIFY2(program.exitStatus() == QProcess::NormalExit && program.exitCode() == 1,
             qPrintable(QString::fromLatin1(c.what) + ": " + err));
    QVERIFY2(err.contains(QString::fromLatin1(c.says)), qPrintable(err));
    QVERIFY2(err.contains(QStringLiteral("wickflash-cli")), qPrintable(err));
    QVERIFY2(!err.contains(QStringLiteral("Reinstalling")), qPrintable(err));
  }
}

QObject* NewShiftTests() {
  return new ShiftTests;
}

}  // namespace wick::ui::window_test

#include "window_shift_test.moc"
