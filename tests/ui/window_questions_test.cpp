// What the window asks before it stops a run (leaving, or a file chosen during the run), and files
// named from outside: dropped on the window or given before Connect.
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
#include "tests/ui/window_support.h"
#include "ui/about_dlg.h"
#include "ui/chrome.h"
#include "ui/status_text.h"
#include "util/crc32.h"

namespace wick::ui::window_test {

class QuestionTests : public QObject {
  Q_OBJECT

 private slots:
  void leavingARunningRunAsksFirst();
  void theDefaultQuestionKeepsTheRunOnEnterAndEsc();
  void aFileChosenDuringARunAsksFirst();
  void aDroppedFileChoosesItsKindAndStarts_data();
  void aDroppedFileChoosesItsKindAndStarts();
  void aFileNamedBeforeConnectStartsAfterConnect();
};

void QuestionTests::leavingARunningRunAsksFirst() {
  QTemporaryDir dir;
  const std::string image = WriteFile(dir, "quiet.tvu", Bytes(kBlock, 1));
  int asked = 0;
  QString question;
  bool leave = false;
  // The callback counts how often the window asks and keeps the last question's text; it answers
  // with `leave`, where false means Stay and true means Stop and leave.
  auto confirm = [&](const QString& q) {
    ++asked;
    question = q;
    return leave;
  };

  // Without a run, the window closes at once.
  {
    // The idle window lives in its own scope and is gone before the running window is built, so
    // `asked` staying 0 shows that closing without a run never calls the callback.
    CTavLoaderDlg idle;
    idle.SetLeaveConfirm(confirm);
    idle.show();
    QVERIFY(QTest::qWaitForWindowExposed(&idle));
    idle.close();
    QVERIFY(!idle.isVisible());
    QCOMPARE(asked, 0);
  }

  // The Quiet() box leaves the run waiting with no block asked for; the expected question and
  // outcome below both describe that state.
  Box box(Quiet());
  QVERIFY(box.ok());
  CTavLoaderDlg dlg;
  dlg.SetLeaveConfirm(confirm);
  dlg.show();
  QVERIFY(QTest::qWaitForWindowExposed(&dlg));
  LoadOn(dlg, box.port(), IDC_RADIO_CHANNEL, image);
  // The run starts asynchronously after LoadOn, so the check polls until RunActive turns true.
  QTRY_VERIFY(dlg.RunActive());

  // Every way out asks; "Stay" keeps the window and the run.
  const std::pair<const char*, std::function<void()>> waysOut[] = {
      {"close button", [&] { dlg.close(); }},
      {"Esc", [&] { QTest::keyClick(&dlg, Qt::Key_Escape); }},
      {"Close", [&] { ById<QPushButton>(dlg, IDCANCEL)->click(); }},
      {"menu's Close", [&] { dlg.OnSysCommand(0xF060, 0); }},
  };
  // Each way out must raise the count by exactly one and leave both the window and the run alive;
  // `name` labels whichever way failed.
  for (const auto& [name, leaveBy] : waysOut) {
    const int before = asked;
    leaveBy();
    QVERIFY2(asked == before + 1, name);
    QVERIFY2(dlg.isVisible() && dlg.RunActive(), name);
  }
  // Only the last question asked is compared; it was raised while the box had still asked for no
  // block.
  QCOMPARE(question,
           QStringLiteral("The box has been told to start an upgrade and has no block yet. Leaving "
                          "now stops the upgrade, and the box is left without a whole image."));

  // "Stop and leave": the window goes and the run ends in words.
  leave = true;
  // With `leave` now true the same close is accepted: the window hides at once, and the run is
  // seen to end only afterwards, hence the polling check.
  dlg.close();
  QVERIFY(!dlg.isVisible());
  QTRY_VERIFY(!dlg.RunActive());
  QCOMPARE(dlg.OutcomeText(),
           QStringLiteral("Upgrade stopped: the window was closed before the box asked for any "
                          "block; the box has not got the whole image."));
}

// No confirm callback is set here, so the window shows its own QMessageBox, and OnNextModal
// answers it from inside the modal loop.
void QuestionTests::theDefaultQuestionKeepsTheRunOnEnterAndEsc() {
  QTemporaryDir dir;
  Box box(Quiet());
  QVERIFY(box.ok());
  CTavLoaderDlg dlg;
  dlg.show();
  QVERIFY(QTest::qWaitForWindowExposed(&dlg));
  LoadOn(dlg, box.port(), IDC_RADIO_CHANNEL, WriteFile(dir, "quiet.tvu", Bytes(kBlock, 1)));
  QTRY_VERIFY(dlg.RunActive());

  // Leaving, Stop, and a file chosen during the run: a stray Enter or Esc in the question answers
  // "Stay".
  const std::string other = WriteFile(dir, "other.tvu", Bytes(kBlock, 2));
  // `stop` is the text of the button that is not Stay, `says` a fragment the question must
  // contain, and `ask` the action that raises it.
  struct Question {
    const char* stop;
    const char* says;
    std::function<void()> ask;
  };
  const Question questions[] = {
      {"Stop and leave", "Leaving now stops the upgrade", [&] { dlg.close(); }},
      {"Stop", "Stop the upgrade? The box is left without a whole image",
       [&] { dlg.findChild<QPushButton*>(QStringLiteral("stop"))->click(); }},
      {"Stop", "Stop this upgrade for other.tvu?",
       [&] {
         // The third question comes from Load: the chooser now returns other.tvu, so Load offers a
         // new file while the quiet.tvu run goes on.
         dlg.SetFileChooser([&](const QString&) { return other; });
         ById<QPushButton>(dlg, IDC_LOAD)->click();
       }},
  };
  // Three questions times two keys gives six rounds; after every round the run must still be
  // active with quiet.tvu in the path field.
  for (const Question& q : questions)
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
      QStringList buttons;
      QString defaultButton;
      QString escapeButton;
      // The handler is registered before the question is raised, so it is ready for the modal box
      // when it appears.
      OnNextModal([&](QWidget& w) {
        auto* question = qobject_cast<QMessageBox*>(&w);
        QVERIFY(question != nullptr);
        for (QAbstractButton* b : question->buttons()) {
          buttons << b->text();
        }
        defaultButton = question->defaultButton()->text();
        escapeButton = question->escapeButton()->text();
        QVERIFY(question->text().contains(QString::fromUtf8(q.says)));
        // The key goes to the question box itself: Return picks its default button and Escape its
        // escape button, and both must be Stay.
        QTest::keyClick(question, key);
      });
      q.ask();
      // Sorted, so the check does not depend on the order buttons() gives; "Stay" sorts before
      // "Stop" and before "Stop and leave", matching the expected list.
      buttons.sort();
      QCOMPARE(buttons, (QStringList{"Stay", QString::fromUtf8(q.stop)}));
      QCOMPARE(defaultButton, QStringLiteral("Stay"));
      QCOMPARE(escapeButton, QStringLiteral("Stay"));
      QVERIFY(dlg.isVisible());
      QVERIFY(dlg.RunActive());
      QCOMPARE(ById<QLineEdit>(dlg, IDC_PATH)->text(),
               QString::fromStdString(dir.path().toStdString() + "/quiet.tvu"));
    }
}

void QuestionTests::aFileChosenDuringARunAsksFirst() {
  // Only the pty is used, with no simulated box behind it; the test reads the wire itself, so the
  // run stays waiting after its announcement.
  sim::BoxPty pty;
  QVERIFY(pty.ok());
  QTemporaryDir dir;
  // The chooser lambda reads `choice` by reference, so assigning it later changes what Load picks.
  std::string choice = WriteFile(dir, "a.exx", Bytes(kModuleMinimum, 1));
  const Bytes firmware = test::TavImage(Bytes(kModuleMinimum, 4));
  const std::string dropped = WriteFile(dir, "c.tav", firmware);
  int asked = 0;
  QString question;
  bool stop = false;
  CTavLoaderDlg dlg;
  dlg.SetReplaceConfirm([&](const QString& q) {
    ++asked;
    question = q;
    return stop;
  });
  dlg.show();
  QVERIFY(QTest::qWaitForWindowExposed(&dlg));
  LoadOn(dlg, pty.slavePath(), IDC_RADIO_MODULE, choice);
  // The first line on the wire is the announcement, and it must carry the start code the data rows
  // below give for a module run.
  Bytes first = ReadLine(pty.master(), 24, 3000);
  QCOMPARE(StartCode(first), 0x1040);
  dlg.SetFileChooser([&](const QString&) { return choice; });
  QTRY_VERIFY(dlg.RunActive());
  // The status text is kept so that each Stay below can be shown to change nothing on screen.
  const QString status = dlg.StatusText();

  // The kind of the run cannot change while it goes on; Stay changes nothing, whether the file
  // comes from Load, the desktop or a drop.
  for (int id : {IDC_RADIO_FIRMWARE, IDC_RADIO_BOOT, IDC_RADIO_CHANNEL, IDC_RADIO_MODULE}) {
    QVERIFY(!ById(dlg, id)->isEnabled());
  }
  // All four kind buttons are disabled, so this click must leave the module button checked.
  ById<QRadioButton>(dlg, IDC_RADIO_CHANNEL)->click();
  choice = WriteFile(dir, "b.exx", Bytes(kModuleMinimum, 2));
  const std::pair<const char*, std::function<void()>> choices[] = {
      {"Load", [&] { ById<QPushButton>(dlg, IDC_LOAD)->click(); }},
      {"the desktop", [&] { dlg.OpenImageFile(dropped); }},
      {"a drop",
       [&] {
         // A drop is sent as a drag-enter followed by the drop, both carrying c.tav as a local
         // file URL.
         QMimeData mime;
         mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(dropped))});
         QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &mime, Qt::LeftButton,
                               Qt::NoModifier);
         QApplication::sendEvent(&dlg, &enter);
         QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
         QApplication::sendEvent(&dlg, &drop);
       }},
  };
  for (const auto& [name, choose] : choices) {
    const int before = asked;
    choose();
    QVERIFY2(asked == before + 1, name);
    // A short read finds nothing on the wire: Stay sent nothing to the box.
    QVERIFY2(ReadLine(pty.master(), 1, 400).empty(), name);
    QVERIFY2(dlg.RunActive(), name);
    QCOMPARE(ById<QLineEdit>(dlg, IDC_PATH)->text(),
             QString::fromStdString(dir.path().toStdString() + "/a.exx"));
    QVERIFY2(ById<QRadioButton>(dlg, IDC_RADIO_MODULE)->isChecked(), name);
    QCOMPARE(dlg.StatusText(), status);
  }
  // The last question came from the drop, so it names c.tav, not the b.exx that Load would pick.
  QCOMPARE(question, QStringLiteral("The box has been told to start an upgrade and has no block "
                                    "yet. Stop this upgrade for c.tav? c.tav goes to the box once "
                                    "it has been restarted."));

  // Stop: the run ends as stopped, and nothing goes to a box that waits for blocks; the file waits
  // for the operator to restart the box and press Next box.
  stop = true;
  // With `stop` true, Load picks b.exx and ends the run, but nothing is written to the box; the
  // file only waits in the path field and status line.
  ById<QPushButton>(dlg, IDC_LOAD)->click();
  QTRY_VERIFY(!dlg.RunActive());
  QCOMPARE(dlg.OutcomeText(),
           QStringLiteral("Upgrade stopped: the operator chose b.exx before the box asked for any "
                          "block; the box has not got the whole image."));
  QVERIFY2(dlg.StatusText().endsWith(
               QStringLiteral("Restart the box, then press Next box (F5): b.exx goes to it then.")),
           qPrintable(dlg.StatusText()));
  QCOMPARE(ById<QLineEdit>(dlg, IDC_PATH)->text(),
           QString::fromStdString(dir.path().toStdString() + "/b.exx"));
  QCOMPARE(ReadLine(pty.master(), 1, 1500).size(), size_t{0});
  // A file named later waits too, with the kind its extension takes.
  dlg.OpenImageFile(dropped);
  QCOMPARE(dlg.StatusText(),
           QStringLiteral("Restart the box, then press Next box (F5): c.tav goes to it then."));
  QVERIFY(ById<QRadioButton>(dlg, IDC_RADIO_FIRMWARE)->isChecked());
  QCOMPARE(ReadLine(pty.master(), 1, 300).size(), size_t{0});

  // The box has been restarted: Next box announces the file to it.
  QTest::keyClick(&dlg, Qt::Key_F5);
  Bytes second = ReadLine(pty.master(), 24, 3000);
  QCOMPARE(StartCode(second), 0x1006);
  QCOMPARE(AnnouncedSize(second), uint32_t(firmware.size()));
  QTRY_VERIFY(dlg.RunActive());
  QVERIFY(dlg.StatusText().contains(QStringLiteral("firmware upgrade with c.tav")));
}

// Each row gives the file name, the button clicked before the drop, the button expected
// afterwards, and the expected start code; a.EXX shows that upper-case extensions are taken too.
void QuestionTests::aDroppedFileChoosesItsKindAndStarts_data() {
  QTest::addColumn<QString>("file");
  QTest::addColumn<int>("checkedBefore");
  QTest::addColumn<int>("checkedAfter");
  QTest::addColumn<int>("code");  // 0: the drop is refused
  QTest::newRow("channel data") << "a.tvu" << IDC_RADIO_FIRMWARE << IDC_RADIO_CHANNEL << 0x1042;
  QTest::newRow("module") << "a.EXX" << IDC_RADIO_FIRMWARE << IDC_RADIO_MODULE << 0x1040;
  // Two kinds take .tav: the checked one stays if it is one of them, else the first.
  QTest::newRow(".tav, boot loader checked")
      << "b.tav" << IDC_RADIO_BOOT << IDC_RADIO_BOOT << 0x1004;
  QTest::newRow(".tav, module checked")
      << "c.tav" << IDC_RADIO_MODULE << IDC_RADIO_FIRMWARE << 0x1006;
  // A .txt file fits no kind: the drag-enter is refused, and the checked button stays as it was.
  QTest::newRow("not an image") << "notes.txt" << IDC_RADIO_BOOT << IDC_RADIO_BOOT << 0;
}

void QuestionTests::aDroppedFileChoosesItsKindAndStarts() {
  QFETCH(QString, file);
  QFETCH(int, checkedBefore);
  QFETCH(int, checkedAfter);
  QFETCH(int, code);
  sim::BoxPty pty;
  QVERIFY(pty.ok());
  QTemporaryDir dir;
  // Every row writes the same content under its own name, so only the extension decides the kind.
  const Bytes content = test::TavImage(Bytes(kModuleMinimum, 7));
  const std::string image = WriteFile(dir, file.toStdString(), content);
  CTavLoaderDlg dlg;
  dlg.show();
  Connect(dlg, pty.slavePath());
  // Connecting is asynchronous; the kind is clicked only once Load is enabled.
  QTRY_VERIFY(ById(dlg, IDC_LOAD)->isEnabled());
  ById<QRadioButton>(dlg, checkedBefore)->click();

  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(image))});
  QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&dlg, &enter);
  // The window accepts the drag-enter only for a name that some kind takes; refused rows end here
  // without sending a drop.
  QCOMPARE(enter.isAccepted(), code != 0);
  if (code == 0) {
    return;  // the drag shows it cannot land; nothing happens
  }
  QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&dlg, &drop);

  // The drop starts the run at once: the announcement carries the row's code and the size of the
  // whole file.
  Bytes wire = ReadLine(pty.master(), 24, 3000);
  QCOMPARE(wire.size(), size_t{24});
  QCOMPARE(StartCode(wire), code);
  QCOMPARE(AnnouncedSize(wire), uint32_t(content.size()));
  QVERIFY(ById<QRadioButton>(dlg, checkedAfter)->isChecked());
  QCOMPARE(ById<QLineEdit>(dlg, IDC_PATH)->text(), QString::fromStdString(image));
  QTRY_VERIFY(dlg.RunActive());
}

void QuestionTests::aFileNamedBeforeConnectStartsAfterConnect() {
  sim::BoxPty pty;
  QVERIFY(pty.ok());
  QTemporaryDir dir;
  const Bytes content = test::TavImage(Bytes(kModuleMinimum, 3));
  const std::string image = WriteFile(dir, "later.exx", content);
  CTavLoaderDlg dlg;

  // A file no kind takes is named in words and changes nothing.
  dlg.OpenImageFile(dir.path().toStdString() + "/notes.txt");
  QCOMPARE(dlg.StatusText(),
           QStringLiteral(
               "notes.txt is not an upgrade image: the window takes *.tav, *.exx, *.tvu files."));
  QCOMPARE(dlg.Mode(), 1);

  // An .exx name checks the module button (mode 3) and waits for a Connect instead of starting.
  dlg.OpenImageFile(image);
  QCOMPARE(dlg.StatusText(), QStringLiteral("Connect, then the upgrade of later.exx starts."));
  QVERIFY(ById<QRadioButton>(dlg, IDC_RADIO_MODULE)->isChecked());
  QCOMPARE(dlg.Mode(), 3);
  QCOMPARE(ById<QLineEdit>(dlg, IDC_PATH)->text(), QString::fromStdString(image));

  // A Connect that fails keeps it waiting; the first one that opens the port starts it, once.
  Connect(dlg, "/dev/wickflash-no-such-port");
  QTRY_VERIFY(dlg.StatusText().startsWith(QStringLiteral("Cannot open")));
  QVERIFY(!dlg.RunActive());
  Connect(dlg, pty.slavePath());
  Bytes wire = ReadLine(pty.master(), 24, 3000);
  QCOMPARE(wire.size(), size_t{24});
  QCOMPARE(StartCode(wire), 0x1040);
  QCOMPARE(AnnouncedSize(wire), uint32_t(content.size()));
  QTRY_VERIFY(dlg.RunActive());
  // A second Connect on the same port during the run only reports it is still connected, and no
  // second announcement reaches the wire.
  Connect(dlg, pty.slavePath());
  QTRY_VERIFY(dlg.StatusText().startsWith(QStringLiteral("Still connected")));
  QCOMPARE(ReadLine(pty.master(), 1, 300).size(), size_t{0});
}

// The runner in main calls this factory and takes ownership of the object in a unique_ptr.
QObject* NewQuestionTests() {
  return new QuestionTests;
}

}  // namespace wick::ui::window_test

#include "window_questions_test.moc"
