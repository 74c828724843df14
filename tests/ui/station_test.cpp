// The station on the offscreen platform against simulated boxes on pseudo-terminals, each box on
// its own thread: tiles ending in the right states, a tile restarted while the others run, the
// counts, the record lines read back from the day's file, Stop asking first, a tile that starts by
// itself when its port appears (in /dev's folders and on a link anywhere), closing with runs going,
// one tile a device, batches (absent ports, retrying the failed, the banner), the lock and the
// image card, and the settings brought back.
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>

#include "protocol/run_record.h"
#include "protocol/upgrade_kinds.h"
#include "sim/sim_box.h"
#include "tests/support/background_box.h"
#include "tests/support/ser2net.h"
#include "ui/port_identity.h"
#include "ui/station_window.h"
#include "util/sha256.h"

namespace wick::ui {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr size_t kBlock = 8192;

// Channel data of five blocks, the fourth blank: about five seconds a run.
Bytes Channel() {
  Bytes out(5 * kBlock, 0xFF);
  for (size_t i = 0; i < out.size(); ++i) {
    if (i / kBlock != 3) {
      out[i] = static_cast<uint8_t>((i * 131 + 7) % 251);
    }
  }
  return out;
}

using Box = test::BackgroundBox;

// As the record keeps it, and a tile shows it the same way.
std::string RecordCrc(uint32_t crc) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", crc);
  return text;
}
QString Crc(uint32_t crc) {
  return QString::fromStdString(RecordCrc(crc));
}

}  // namespace

class StationTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir dataHome_;
  QTemporaryDir settingsHome_;
  std::string image_;

  // A station that stops on quit signals, with one tile for port started (the test waits for its
  // blocks).
  StationTile* StartOneOnQuitSignals(StationWindow& station, const std::string& port) {
    station.SetImage(image_);
    station.StopOnQuitSignals();
    StationTile* tile = station.AddPort(port);
    station.show();
    tile->findChild<QPushButton*>("start")->click();
    return tile;
  }

  // The records of the day's file, by port.
  static std::map<std::string, std::vector<RunRecord>> RecordsByPort() {
    std::map<std::string, std::vector<RunRecord>> out;
    for (const RunRecord& r : ReadRunRecords(DailyRunRecordPath())) {
      out[r.port].push_back(r);
    }
    return out;
  }

 private slots:
  void initTestCase() {
    QVERIFY(dataHome_.isValid());
    // The day's record file goes under a folder of the test's own.
    qputenv("XDG_DATA_HOME", dataHome_.path().toLocal8Bit());
    QVERIFY(settingsHome_.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsHome_.path());
    image_ = dataHome_.path().toStdString() + "/channels.tvu";
    Bytes content = Channel();
    std::ofstream(image_, std::ios::binary)
        .write(reinterpret_cast<const char*>(content.data()),
               static_cast<std::streamsize>(content.size()));
  }

  void init() {
    std::filesystem::remove(DailyRunRecordPath());
    QSettings("wickflash", "station").clear();
  }

  // Four boxes at once: a good one, one whose blocks arrive corrupted now and then (still done),
  // a silent one (failed when the step limit passes) and one that vanishes after a block (failed,
  // line lost). The silent box's port then gets a good box, and its tile is started again while
  // the others still run.
  void fourBoxesEndInTheirStatesAndTheRecordHasEveryRun() {
    sim::BoxOptions corrupt;
    corrupt.corruptEvery = 2;
    sim::BoxOptions silent;
    silent.silent = true;
    sim::BoxOptions vanishing;
    vanishing.vanishAfterBlocks = 1;
    Box good;
    Box faulty(corrupt);
    auto quiet = std::make_unique<Box>(silent);
    Box lost(vanishing);
    QVERIFY(good.ok() && faulty.ok() && quiet->ok() && lost.ok());
    // The silent box's port is a link, as a by-id name is: the next box is put behind it.
    QTemporaryDir links;
    const std::string swapped = links.path().toStdString() + "/ttyBox3";
    QCOMPARE(symlink(quiet->port().c_str(), swapped.c_str()), 0);

    StationWindow station;
    station.SetSilenceLimit(1500);
    station.SetImage(image_);
    QCOMPARE(station.Mode(), kModeChannel);  // from the extension
    StationTile* a = station.AddPort(good.port());
    StationTile* b = station.AddPort(faulty.port());
    StationTile* c = station.AddPort(swapped);
    StationTile* d = station.AddPort(lost.port());
    QCOMPARE(station.AddPort(good.port()), a);  // one tile a port
    QCOMPARE(station.Tiles().size(), size_t{4});
    station.show();

    station.StartAll();
    QTRY_VERIFY_WITH_TIMEOUT(a->StateText().startsWith("block"), 10000);
    QVERIFY(a->Busy() && b->Busy());

    // The silent box fails on the step limit, the vanishing one with its line.
    QTRY_VERIFY_WITH_TIMEOUT(!c->Busy() && !d->Busy(), 10000);
    QVERIFY2(c->StateText().startsWith("failed: the box went silent for 1.5 s"),
             qPrintable(c->StateText()));
    // The vanished box's tile keeps its result until its port comes back with another box: a
    // pseudo-terminal's number is given again to the next one made, by this test or any other
    // process on the machine.
    const auto lostOrANewBox = [d] {
      return d->StateText().contains("failed: the line to the box was lost") ||
             d->StateText() == "new box · not upgraded";
    };
    QVERIFY2(lostOrANewBox(), qPrintable(d->StateText()));
    QVERIFY(d->LastOutcome()->reason.find("line to the box was lost") != std::string::npos);
    QCOMPARE(station.FailedCount(), 2);

    // The next box on the silent one's port, started while the first two still run.
    quiet.reset();
    Box next;
    QVERIFY(std::filesystem::remove(swapped));
    QCOMPARE(symlink(next.port().c_str(), swapped.c_str()), 0);
    QVERIFY(a->Busy() && b->Busy());
    QTest::mouseClick(c->findChild<QPushButton*>("start"), Qt::LeftButton);
    QVERIFY(c->Busy());
    QCOMPARE(c->StateText(), QStringLiteral("connecting"));

    QTRY_VERIFY_WITH_TIMEOUT(!a->Busy() && !b->Busy() && !c->Busy(), 30000);
    sim::BoxResult goodBox = good.Result();
    sim::BoxResult faultyBox = faulty.Result();
    sim::BoxResult nextBox = next.Result();
    QVERIFY2(goodBox.ok, goodBox.failure.c_str());
    QVERIFY2(faultyBox.ok, faultyBox.failure.c_str());
    QVERIFY2(nextBox.ok, nextBox.failure.c_str());
    QCOMPARE(a->StateText(), "done, final CRC " + Crc(goodBox.expectedCrc));
    QCOMPARE(b->StateText(), "done, final CRC " + Crc(faultyBox.expectedCrc));
    QCOMPARE(c->StateText(), "done, final CRC " + Crc(nextBox.expectedCrc));
    QCOMPARE(a->Percent(), 100);
    QVERIFY(!a->TimeText().isEmpty());
    QVERIFY2(lostOrANewBox(), qPrintable(d->StateText()));
    QVERIFY(d->LastOutcome()->reason.find("line to the box was lost") != std::string::npos);
    QCOMPARE(station.DoneCount(), 3);
    QCOMPARE(station.FailedCount(), 2);

    // Five runs in the day's file, each with its final line; the history shows them.
    std::vector<RunRecord> runs = ReadRunRecords(DailyRunRecordPath());
    QCOMPARE(runs.size(), size_t{5});
    std::map<std::string, std::vector<RunRecord>> byPort;
    for (const RunRecord& r : runs) {
      QVERIFY(r.Ended());
      QCOMPARE(r.kind, std::string("channel"));
      QCOMPARE(r.image, image_);
      QCOMPARE(r.size, static_cast<int64_t>(5 * kBlock));
      QCOMPARE(r.sha256.size(), size_t{64});
      byPort[r.port].push_back(r);
    }
    const RunRecord& ra = byPort[good.port()].at(0);
    QCOMPARE(ra.outcome, std::string("done"));
    QCOMPARE(ra.blocks, 5);
    QCOMPARE(ra.blanks, 1);
    QCOMPARE(ra.finalCrc, RecordCrc(goodBox.expectedCrc));
    const RunRecord& rb = byPort[faulty.port()].at(0);
    QCOMPARE(rb.outcome, std::string("done"));
    QVERIFY(rb.resends >= 1);
    QCOMPARE(byPort[swapped].size(), size_t{2});
    QCOMPARE(byPort[swapped][0].outcome, std::string("box failed"));
    QCOMPARE(byPort[swapped][0].startCode, std::string());
    QCOMPARE(byPort[swapped][1].outcome, std::string("done"));
    const RunRecord& rd = byPort[lost.port()].at(0);
    QCOMPARE(rd.outcome, std::string("line lost"));
    QCOMPARE(rd.exitCode, 4);
    QCOMPARE(rd.blocks, 1);
    QCOMPARE(rd.finalCrc, std::string());
    QTRY_COMPARE_WITH_TIMEOUT(station.HistoryRows().size(), 5, 3000);
    QVERIFY2(station.HistoryRows().front().contains("| done |"),
             qPrintable(station.HistoryRows().front()));
  }

  // Stop asks first; no stops nothing, yes ends the run as interrupted, in the record too.
  void stopAsksFirst() {
    Box box;
    StationWindow station;
    station.SetImage(image_);
    QStringList asked;
    bool answer = false;
    station.SetConfirm([&](const QString& question) {
      asked << question;
      return answer;
    });
    StationTile* tile = station.AddPort(box.port());
    tile->findChild<QPushButton*>("start")->click();
    QTRY_VERIFY2_WITH_TIMEOUT(tile->StateText().startsWith("block 1"),
                              qPrintable(tile->StateText()), 10000);
    QPushButton* stop = tile->findChild<QPushButton*>("stop");
    stop->click();
    QCOMPARE(asked.size(), 1);
    QTest::qWait(300);
    QVERIFY(tile->Busy());
    answer = true;
    stop->click();
    QTRY_VERIFY_WITH_TIMEOUT(!tile->Busy(), 5000);
    QVERIFY2(tile->StateText().startsWith("stopped by the operator at block"),
             qPrintable(tile->StateText()));
    QCOMPARE(tile->Look(), QStringLiteral("stopped"));
    QVERIFY(!tile->FailedLast() && !tile->Passed());
    QCOMPARE(station.Shift().stopped, 1);
    QCOMPARE(station.FailedCount(), 0);
    QVERIFY(!box.Result().ok);
    std::vector<RunRecord> runs = ReadRunRecords(DailyRunRecordPath());
    QCOMPARE(runs.size(), size_t{1});
    QCOMPARE(runs[0].outcome, std::string("interrupted"));
    QCOMPARE(runs[0].exitCode, 130);
  }

  // With the option on, a tile whose port is absent waits, and starts when the device appears
  // (a link made in the watched by-id folder, as udev makes one when an adapter is plugged in).
  void aTileStartsWhenItsPortAppears() {
    QTemporaryDir dev;
    const std::string byId = dev.path().toStdString() + "/by-id";
    std::filesystem::create_directory(byId);
    const std::string port = byId + "/usb-Box_Serial_0042-if00-port0";
    StationWindow station(nullptr, {.dev = dev.path().toStdString(), .byId = byId});
    station.SetImage(image_);
    StationTile* tile = station.AddPort(port);
    station.findChild<QCheckBox*>("autoStart")->setChecked(true);
    QCOMPARE(tile->PresenceText(), QStringLiteral("armed: waiting for the port"));
    QTest::qWait(300);
    QVERIFY(!tile->Busy());

    Box box;
    QCOMPARE(symlink(box.port().c_str(), port.c_str()), 0);
    QTRY_VERIFY_WITH_TIMEOUT(tile->Busy(), 3000);
    QTRY_VERIFY_WITH_TIMEOUT(!tile->Busy(), 20000);
    sim::BoxResult result = box.Result();
    QVERIFY2(result.ok, result.failure.c_str());
    QVERIFY(tile->StateText().startsWith("done"));
    std::vector<RunRecord> runs = ReadRunRecords(DailyRunRecordPath());
    QCOMPARE(runs.size(), size_t{1});
    QCOMPARE(runs[0].stablePort, port);
    // Unplugged: the tile waits for the next box's port.
    std::filesystem::remove(port);
    QTRY_COMPARE_WITH_TIMEOUT(tile->PresenceText(), QStringLiteral("armed: waiting for the port"),
                              3000);
  }

  // A port outside /dev and its by-id folder (a line's own link, as `wickbox --pty --link` makes
  // one): its folder is watched, and the tile starts when the link appears. After the run the box
  // is still there: the tile waits for the next one instead of upgrading it again.
  void aTileOnALinkAnywhereStartsWhenItAppears() {
    QTemporaryDir dev;
    QTemporaryDir line;
    const std::string rack = line.path().toStdString() + "/rack";
    std::filesystem::create_directory(rack);
    const std::string port = rack + "/bench-3";
    StationWindow station(
        nullptr, {.dev = dev.path().toStdString(), .byId = dev.path().toStdString() + "/by-id"});
    station.SetImage(image_);
    StationTile* tile = station.AddPort(port);
    QCOMPARE(tile->Name(), QStringLiteral("bench-3"));
    QCOMPARE(tile->PresenceText(), QStringLiteral("no port"));
    station.SetAutoStart(true);
    QCOMPARE(tile->PresenceText(), QStringLiteral("armed: waiting for the port"));
    QTest::qWait(300);
    QVERIFY(!tile->Busy());

    Box box;
    QCOMPARE(symlink(box.port().c_str(), port.c_str()), 0);
    QTRY_VERIFY_WITH_TIMEOUT(tile->Busy(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!tile->Busy(), 20000);
    sim::BoxResult result = box.Result();
    QVERIFY2(result.ok, result.failure.c_str());
    QCOMPARE(tile->Look(), QStringLiteral("done"));
    QCOMPARE(tile->PresenceText(), QStringLiteral("armed: waiting for the next box"));
    QTest::qWait(1000);
    QVERIFY(!tile->Busy());
    QCOMPARE(ReadRunRecords(DailyRunRecordPath()).size(), size_t{1});
  }

  // A tile armed while its port is present starts at once.
  void aTileArmedWhileItsPortIsPresentStarts() {
    Box box;
    StationWindow station;
    station.SetImage(image_);
    StationTile* tile = station.AddPort(box.port());
    QCOMPARE(tile->PresenceText(), QString());
    station.SetAutoStart(true);
    QTRY_VERIFY_WITH_TIMEOUT(tile->Busy(), 3000);
    QTRY_VERIFY_WITH_TIMEOUT(!tile->Busy(), 20000);
    QVERIFY(tile->Passed());
  }

  // One device, whatever its name: a link to a device that has a tile is refused, naming the
  // tile; the names tiles get.
  void aSecondTileForTheSameDeviceIsRefused() {
    Box box;
    QTemporaryDir links;
    const std::string link = links.path().toStdString() + "/box-a";
    QCOMPARE(symlink(box.port().c_str(), link.c_str()), 0);
    StationWindow station;
    StationTile* first = station.AddPort(box.port());
    QVERIFY(first != nullptr);
    QVERIFY(first->Name().startsWith("pts/"));
    QCOMPARE(station.AddPort(link), nullptr);
    QCOMPARE(station.Tiles().size(), size_t{1});
    QVERIFY2(station.Message().contains(first->Name()) &&
                 station.Message().contains(QString::fromStdString(box.port())),
             qPrintable(station.Message()));
    QVERIFY(SamePort(link, box.port()));
    // Names resolve as the session's: COMn and bare names are devices of /dev.
    QVERIFY(SamePort("COM1", "/dev/ttyS0") && SamePort("ttyS0", "COM1"));
    QVERIFY(!SamePort("COM1", "COM2"));
    QCOMPARE(PortPresent("COM1"), PortPresent("/dev/ttyS0"));
    StationTile* com = station.AddPort("COM1");
    QVERIFY(com != nullptr);
    QCOMPARE(station.AddPort("/dev/ttyS0"), nullptr);
    station.SetConfirm([](const QString&) { return true; });
    station.RemoveTile(*com);

    const std::pair<const char*, const char*> names[] = {
        {"/dev/serial/by-path/pci-0000:00:14.0-usb-0:1.4:1.0-port0", "usb 1.4"},
        {"/dev/serial/by-path/pci-0000:00:14.0-usb-0:2.3.1:1.2-port0", "usb 2.3.1:1.2"},
        {"/dev/serial/by-path/platform-3f201000.serial", "platform-3f201000.serial"},
        {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3Z-if00-port0",
         "FTDI FT232R USB UART A10K3Z"},
        {"/dev/serial/by-id/usb-FTDI_FT4232H_RACK1-if02-port0", "FTDI FT4232H RACK1 if02"},
        {"/dev/pts/3", "pts/3"},
        {"/tmp/line/bench-3", "bench-3"},
        {"rfc2217://rack-3.lab:2001", "rack-3.lab:2001"},
        {"tcp://[fd00::7]:4001/", "[fd00::7]:4001"},
    };
    for (const auto& [port, name] : names) {
      QCOMPARE(TileName(port), QString::fromLatin1(name));
    }
  }

  // Tiles on device servers' ports, raw and RFC 2217, behind ser2net: each runs its box to the
  // end; a second tile on the same server port is refused whichever way it is named.
  void tilesOnDeviceServersPortsRun() {
    Box raw;
    Box telnet;
    test::Ser2net server({raw.port(), telnet.port()});
    QVERIFY2(server.ok(), server.error().c_str());
    StationWindow station;
    station.SetImage(image_);
    StationTile* a = station.AddPort(server.Raw(0));
    StationTile* b = station.AddPort(server.Rfc2217(1));
    QVERIFY(a != nullptr && b != nullptr);
    QCOMPARE(a->Name(), QStringLiteral("127.0.0.1:%1").arg(server.RawPort(0)));
    QCOMPARE(station.AddPort("rfc2217://127.0.0.1:" + std::to_string(server.RawPort(0))), nullptr);
    station.SetAutoStart(true);
    QTRY_VERIFY_WITH_TIMEOUT(a->Busy() && b->Busy(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!a->Busy() && !b->Busy(), 30000);
    QVERIFY(a->Passed());
    QVERIFY(b->Passed());
    QVERIFY(raw.Result().ok);
    QVERIFY(telnet.Result().ok);
  }

  // Start all passes absent ports by (grey, no failure); the batch's banner names the failed;
  // Retry failed starts the failed tile alone; Start all asks before upgrading again what passed.
  void batchesSkipAbsentPortsAndRetryOnlyTheFailed() {
    sim::BoxOptions silent;
    silent.silent = true;
    Box good;
    auto quiet = std::make_unique<Box>(silent);
    QTemporaryDir links;
    const std::string flaky = links.path().toStdString() + "/flaky";
    const std::string absent = links.path().toStdString() + "/nothing-here";
    QCOMPARE(symlink(quiet->port().c_str(), flaky.c_str()), 0);

    StationWindow station;
    station.SetSilenceLimit(1500);
    station.SetImage(image_);
    QStringList asked;
    station.SetConfirm([&](const QString& q) {
      asked << q;
      return false;
    });
    StationTile* a = station.AddPort(good.port());
    StationTile* b = station.AddPort(flaky);
    StationTile* c = station.AddPort(absent);
    station.show();
    station.StartAll();
    QCOMPARE(c->Look(), QStringLiteral("nobox"));
    QCOMPARE(c->StateText(), QStringLiteral("no box"));
    QTRY_VERIFY_WITH_TIMEOUT(a->Busy() && b->Busy(), 3000);
    QVERIFY(!c->Busy());
    QTRY_VERIFY_WITH_TIMEOUT(!a->Busy() && !b->Busy(), 30000);
    QVERIFY(a->Passed() && b->FailedLast());
    QCOMPARE(a->Look(), QStringLiteral("done"));
    QCOMPARE(b->Look(), QStringLiteral("failed"));
    QCOMPARE(c->Look(), QStringLiteral("nobox"));
    QCOMPARE(station.DoneCount(), 1);
    QCOMPARE(station.FailedCount(), 1);
    QCOMPARE(station.BannerText(), QStringLiteral("Batch done: 1 pass, 1 fail (port flaky)"));
    // The batch's figures are in its banner; the counts line keeps the shift's.
    QCOMPARE(station.CountsText(),
             QStringLiteral("shift: done 1  failed 1  stopped 0  yield 50.0 %"));
    // A click on the tile opens its log: the states it went through and its record line.
    QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(5, 5));
    auto* log = station.findChild<QDialog*>("tileLog");
    QVERIFY(log != nullptr && log->isVisible());
    const QString logText = log->findChild<QPlainTextEdit*>()->toPlainText();
    QVERIFY2(logText.contains("start: " + QString::fromStdString(image_)) &&
                 logText.contains("failed: the box went silent") && logText.contains("record: {"),
             qPrintable(logText));
    log->close();

    // A good box behind the failed tile's link; only that tile runs again.
    quiet.reset();
    Box next;
    QVERIFY(std::filesystem::remove(flaky));
    QCOMPARE(symlink(next.port().c_str(), flaky.c_str()), 0);
    const std::string aRun = a->LastRecord()->id;
    station.findChild<QPushButton*>("retryFailed")->click();
    QTRY_VERIFY_WITH_TIMEOUT(b->Busy(), 3000);
    QVERIFY(!a->Busy() && !c->Busy());
    QVERIFY(station.BannerText().isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(!b->Busy(), 20000);
    QVERIFY(b->Passed());
    QCOMPARE(a->LastRecord()->id, aRun);
    QCOMPARE(station.BannerText(), QStringLiteral("Batch done: 1 pass, 0 fail"));
    QCOMPARE(station.DoneCount(), 2);
    QCOMPARE(station.FailedCount(), 1);
    auto records = RecordsByPort();
    QCOMPARE(records[good.port()].size(), size_t{1});
    QCOMPARE(records[flaky].size(), size_t{2});
    QCOMPARE(records.count(absent), size_t{0});

    // Both present tiles passed with this image: Start all asks, and No starts nothing.
    QVERIFY(asked.isEmpty());
    station.StartAll();
    QCOMPARE(asked.size(), 1);
    QVERIFY2(asked[0].startsWith("2 tiles passed with this image already"), qPrintable(asked[0]));
    QTest::qWait(200);
    QVERIFY(!a->Busy() && !b->Busy() && !c->Busy());
  }

  // Closing with runs going asks; Stay keeps them running; leaving ends each run as interrupted,
  // in the record, before the window is gone. SIGTERM does the same without asking.
  void closingWithRunsGoingAsksFirst() {
    Box one;
    Box two;
    StationWindow station;
    station.SetImage(image_);
    QStringList asked;
    bool leave = false;
    station.SetConfirm([&](const QString& q) {
      asked << q;
      return leave;
    });
    StationTile* a = station.AddPort(one.port());
    StationTile* b = station.AddPort(two.port());
    station.show();
    station.StartAll();
    QTRY_VERIFY_WITH_TIMEOUT(
        a->StateText().startsWith("block") && b->StateText().startsWith("block"), 10000);
    QVERIFY(!station.close());
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked[0], QStringLiteral("2 boxes are being upgraded (ports %1, %2). Stop them and "
                                      "leave?")
                           .arg(a->Name(), b->Name()));
    QTest::qWait(500);
    QVERIFY(a->Busy() && b->Busy());
    QVERIFY(station.isVisible());

    leave = true;
    QVERIFY(station.close());
    // The lines are on disk when close returns.
    std::vector<RunRecord> runs = ReadRunRecords(DailyRunRecordPath());
    QCOMPARE(runs.size(), size_t{2});
    for (const RunRecord& r : runs) {
      QCOMPARE(r.outcome, std::string("interrupted"));
      QVERIFY2(r.reason.starts_with("stopped because the station was closed at block"),
               r.reason.c_str());
    }
    QVERIFY(!one.Result().ok && !two.Result().ok);

    // A quit signal: no question, the same ending.
    std::filesystem::remove(DailyRunRecordPath());
    Box three;
    StationWindow other;
    other.SetConfirm([&](const QString& q) {
      asked << q;
      return false;
    });
    StationTile* t = StartOneOnQuitSignals(other, three.port());
    QTRY_VERIFY_WITH_TIMEOUT(t->StateText().startsWith("block"), 10000);
    raise(SIGTERM);
    QTRY_VERIFY_WITH_TIMEOUT(!other.isVisible(), 3000);
    QCOMPARE(asked.size(), 2);  // the two closes above, none more
    runs = ReadRunRecords(DailyRunRecordPath());
    QCOMPARE(runs.size(), size_t{1});
    QCOMPARE(runs[0].outcome, std::string("interrupted"));
    QVERIFY2(runs[0].reason.starts_with("stopped because the station was told to quit"),
             runs[0].reason.c_str());
  }

  // A quit signal while the question to leave is open, the operator answering Leave after it:
  // the station closes once (the tiles were deleted under the question), the run told to quit.
  void aQuitSignalWhileTheQuestionIsOpen() {
    std::filesystem::remove(DailyRunRecordPath());
    Box four;
    StationWindow asking;
    int questions = 0;
    asking.SetConfirm([&](const QString&) {
      ++questions;
      raise(SIGTERM);
      QTest::qWait(300);  // the question's own loop, in which the signal comes
      return true;
    });
    StationTile* f = StartOneOnQuitSignals(asking, four.port());
    QTRY_VERIFY_WITH_TIMEOUT(f->StateText().startsWith("block"), 10000);
    asking.close();
    QTRY_VERIFY_WITH_TIMEOUT(!asking.isVisible(), 3000);
    QCOMPARE(questions, 1);
    const std::vector<RunRecord> runs = ReadRunRecords(DailyRunRecordPath());
    QCOMPARE(runs.size(), size_t{1});
    QVERIFY2(runs[0].reason.starts_with("stopped because the station was told to quit"),
             runs[0].reason.c_str());
  }

  // The card shows the image; the lock freezes image, kind and tiles; the field is never typed in.
  void theImageCardAndTheLock() {
    StationWindow station;
    auto* field = station.findChild<QLineEdit*>("image");
    QVERIFY(field->isReadOnly());
    QCOMPARE(field->focusPolicy(), Qt::NoFocus);
    station.SetImage(image_);
    std::string sha;
    std::string error;
    QVERIFY(Sha256OfFile(image_, sha, error));
    QTRY_VERIFY_WITH_TIMEOUT(station.CardText().contains(QString::fromStdString(sha.substr(0, 12))),
                             3000);
    const QString card = station.CardText();
    QVERIFY2(card.startsWith("channels.tvu\n"), qPrintable(card));
    QVERIFY2(card.contains("40.0 KiB (40960 bytes)") && card.contains("kind channel"),
             qPrintable(card));
    QVERIFY2(card.contains("0x1043: prepared 40960 bytes, 5 blocks from offset 0x0, 1 blank"),
             qPrintable(card));

    QTemporaryDir links;
    const std::string port = links.path().toStdString() + "/bench-1";
    StationTile* tile = station.AddPort(port);
    station.findChild<QCheckBox*>("lock")->setChecked(true);
    QVERIFY(station.Locked());
    const std::string other = links.path().toStdString() + "/other.tav";
    station.SetImage(other);
    QCOMPARE(station.Image(), image_);
    station.SetMode(kModeFirmware);
    QCOMPARE(station.Mode(), kModeChannel);
    QCOMPARE(station.AddPort(links.path().toStdString() + "/bench-2"), nullptr);
    QVERIFY(!tile->findChild<QPushButton*>("remove")->isEnabled());
    station.RemoveTile(*tile);
    QCOMPARE(station.Tiles().size(), size_t{1});
    for (const char* name : {"choose", "add", "addAll"}) {
      QVERIFY2(!station.findChild<QPushButton*>(name)->isEnabled(), name);
    }
    QVERIFY(!station.findChild<QComboBox*>("kind")->isEnabled());

    station.SetLocked(false);
    QVERIFY(tile->findChild<QPushButton*>("remove")->isEnabled());
    station.SetImage(other);
    QCOMPARE(station.Image(), other);
    QCOMPARE(station.Mode(), kModeFirmware);
  }

  // The tiles, image, kind and options come back at the next start, when the operator says so.
  void theLastSessionIsOfferedBack() {
    QTemporaryDir links;
    const std::string p1 = links.path().toStdString() + "/bench-1";
    const std::string p2 = links.path().toStdString() + "/bench-2";
    {
      StationWindow station;
      QVERIFY(!station.RestoreOffered());
      station.SetImage(image_);
      station.SetMode(kModeFirmware);
      station.AddPort(p1);
      station.AddPort(p2);
      station.SetCompact(true);
      station.SetSound(true);
      station.SetAutoStart(true);
    }
    StationWindow station;
    QVERIFY(station.RestoreOffered());
    QVERIFY(station.Tiles().empty());
    station.RestoreLastSession();
    QVERIFY(!station.RestoreOffered());
    QCOMPARE(station.Tiles().size(), size_t{2});
    QCOMPARE(station.Tiles()[0]->Port(), p1);
    QCOMPARE(station.Tiles()[1]->Port(), p2);
    QCOMPARE(station.Image(), image_);
    QCOMPARE(station.Mode(), kModeFirmware);
    QVERIFY(station.findChild<QCheckBox*>("compact")->isChecked());
    QVERIFY(station.findChild<QCheckBox*>("sound")->isChecked());
    // Never started by itself: auto-start comes back only when ticked again.
    QVERIFY(!station.findChild<QCheckBox*>("autoStart")->isChecked());
    QCOMPARE(station.Tiles()[0]->PresenceText(), QStringLiteral("no port"));
    QVERIFY2(station.Message().contains("Nothing starts by itself until"),
             qPrintable(station.Message()));
  }
};

}  // namespace wick::ui

QTEST_MAIN(wick::ui::StationTest)
#include "station_test.moc"
