// The station on the offscreen platform against simulated boxes on pseudo-terminals, each box on
// its own thread: tiles ending in the right states, a tile restarted while the others run, the
// counts, the record lines read back from the day's file, Stop asking first, and a tile that
// starts by itself when its port appears.
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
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
#include "ui/station_window.h"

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

// As a tile shows it, and as the record keeps it.
QString Crc(uint32_t crc) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", crc);
  return QString::fromLatin1(text);
}
std::string RecordCrc(uint32_t crc) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", crc);
  return text;
}

}  // namespace

class StationTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir dataHome_;
  std::string image_;

 private slots:
  void initTestCase() {
    QVERIFY(dataHome_.isValid());
    // The day's record file goes under a folder of the test's own.
    qputenv("XDG_DATA_HOME", dataHome_.path().toLocal8Bit());
    image_ = dataHome_.path().toStdString() + "/channels.tvu";
    Bytes content = Channel();
    std::ofstream(image_, std::ios::binary)
        .write(reinterpret_cast<const char*>(content.data()),
               static_cast<std::streamsize>(content.size()));
  }

  void init() { std::filesystem::remove(DailyRunRecordPath()); }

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
    QVERIFY2(d->StateText().contains("failed: the line to the box was lost"),
             qPrintable(d->StateText()));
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
    // The last result stays until the next run.
    QVERIFY(d->StateText().contains("line to the box was lost"));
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
    QTRY_VERIFY_WITH_TIMEOUT(tile->StateText().startsWith("block 1"), 10000);
    QPushButton* stop = tile->findChild<QPushButton*>("stop");
    stop->click();
    QCOMPARE(asked.size(), 1);
    QTest::qWait(300);
    QVERIFY(tile->Busy());
    answer = true;
    stop->click();
    QTRY_VERIFY_WITH_TIMEOUT(!tile->Busy(), 5000);
    QVERIFY2(tile->StateText().startsWith("failed: stopped by the operator at block"),
             qPrintable(tile->StateText()));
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
    QCOMPARE(tile->findChild<QLabel*>("presence")->text(), QStringLiteral("waiting for the port"));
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
    QTRY_COMPARE_WITH_TIMEOUT(tile->findChild<QLabel*>("presence")->text(),
                              QStringLiteral("waiting for the port"), 3000);
  }
};

}  // namespace wick::ui

QTEST_MAIN(wick::ui::StationTest)
#include "station_test.moc"
