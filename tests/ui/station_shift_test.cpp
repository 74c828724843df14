// The station through a shift at the bench, on the offscreen platform against simulated boxes on
// pseudo-terminals: box after box on a line that stays up (Next box), the lock during a batch and
// after a restart, Restore with a remembered image that differs, the card of an image that a start
// code cannot carry, a box that babbles and then closes its line, sixteen tiles on a 1280x800
// screen through a batch, and a day of twenty thousand earlier runs read once.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>

#include "platform/termios_device.h"
#include "protocol/run_record.h"
#include "protocol/upgrade_kinds.h"
#include "sim/sim_box.h"
#include "tests/support/background_box.h"
#include "tests/support/images.h"
#include "ui/station_card.h"
#include "ui/station_history.h"
#include "ui/station_settings.h"
#include "ui/station_window.h"
#include "ui/text_line.h"
#include "util/sha256.h"

namespace wick::ui {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using Box = test::BackgroundBox;

void Write(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

std::string Sha(const std::string& path) {
  std::string hex;
  std::string error;
  return Sha256OfFile(path, hex, error) ? hex : std::string();
}

// A socket wired to a fixed adapter: the line stays up between boxes (the pair is kept open, and
// the port never goes away), and each box plays on it in turn.
class FixedSocket {
 public:
  ~FixedSocket() {
    stop_.request_stop();
    if (box_.valid()) {
      box_.wait();
    }
  }
  const std::string& port() const { return pty_.slavePath(); }
  // The next box is plugged in: it waits for its announcement.
  void NextBox() {
    box_ = std::async(std::launch::async, [this] {
      // On the master as a plain descriptor: the pair's kept slave stays, so the line never
      // hangs up between boxes.
      return sim::RunBox(pty_.master().fd(), test::TestBoxOptions(), stop_.get_token());
    });
  }
  sim::BoxResult Result() {
    if (box_.wait_for(30s) != std::future_status::ready) {
      stop_.request_stop();
    }
    return box_.get();
  }

 private:
  sim::BoxPty pty_;
  std::stop_source stop_;
  std::future<sim::BoxResult> box_;
};

// Whether every tile lies wholly inside the tile area's visible part: nothing to scroll for.
bool AllTilesVisible(const StationWindow& station, QString& why) {
  const QWidget* viewport = station.TileArea();
  for (StationTile* tile : station.Tiles()) {
    const QRect at(tile->mapTo(viewport, QPoint(0, 0)), tile->size());
    if (!viewport->rect().contains(at)) {
      why = QStringLiteral("%1 at %2,%3 %4x%5 outside %6x%7")
                .arg(tile->Name())
                .arg(at.x())
                .arg(at.y())
                .arg(at.width())
                .arg(at.height())
                .arg(viewport->width())
                .arg(viewport->height());
      return false;
    }
  }
  return true;
}

}  // namespace

class StationShiftTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir dataHome_;
  QTemporaryDir settingsHome_;
  std::string small_;  // channel data of one data and one blank block: about 1.3 s a run
  std::string long_;   // five blocks: about 5 s a run
  QStringList asked_;
  bool answer_ = false;

  StationTile::Confirm Recorder() {
    return [this](const QString& question) {
      asked_ << question;
      return answer_;
    };
  }

 private slots:
  void initTestCase() {
    QVERIFY(dataHome_.isValid() && settingsHome_.isValid());
    qputenv("XDG_DATA_HOME", dataHome_.path().toLocal8Bit());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsHome_.path());
    small_ = dataHome_.path().toStdString() + "/channels-v42.tvu";
    Write(small_, test::DataBlocks(2 * test::kImageBlock, {0}, 7));
    long_ = dataHome_.path().toStdString() + "/channels-v43.tvu";
    Write(long_, test::DataBlocks(5 * test::kImageBlock, {0, 1, 2, 4}, 9));
  }

  void init() {
    std::filesystem::remove(DailyRunRecordPath());
    QSettings("wickflash", "station").clear();
    asked_.clear();
    answer_ = false;
  }

  // Box after box on a socket whose port never goes away. With auto-start on, the first box is
  // upgraded at once; the next one sits under the last PASS until the operator says it is new:
  // Start all asks (No by default), Next box clears the result and upgrades it, and so does the
  // key of the tile's place.
  void nextBoxOnALineThatStaysUp() {
    FixedSocket socket;
    StationWindow station;
    station.SetConfirm(Recorder());
    station.SetImage(small_);
    StationTile* tile = station.AddPort(socket.port());
    station.show();
    socket.NextBox();
    station.SetAutoStart(true);
    QTRY_VERIFY_WITH_TIMEOUT(tile->Busy(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!tile->Busy(), 20000);
    sim::BoxResult first = socket.Result();
    QVERIFY2(first.ok, first.failure.c_str());
    QVERIFY(tile->Passed());
    QCOMPARE(tile->PresenceText(), QStringLiteral("armed: waiting for the next box"));

    socket.NextBox();
    QTest::qWait(800);
    QVERIFY(!tile->Busy());  // the port never went: nothing says a new box came
    station.StartAll();
    QCOMPARE(asked_.size(), 1);
    QVERIFY2(asked_[0].contains("no new box was said to be there (Next box)"),
             qPrintable(asked_[0]));
    QVERIFY(!tile->Busy());

    tile->findChild<QPushButton*>("nextBox")->click();
    QVERIFY(tile->Busy());
    QVERIFY(
        tile->Log().join('\n').contains("the box of the last run is gone: new box · not upgraded"));
    QTRY_VERIFY_WITH_TIMEOUT(!tile->Busy(), 20000);
    sim::BoxResult second = socket.Result();
    QVERIFY2(second.ok, second.failure.c_str());
    QVERIFY(tile->Passed());

    // The key of the tile's place, from anywhere in the station, as a foot pedal sends it; this
    // box is one known to keep up, answered with quick replies (a setting that is remembered).
    station.findChild<QCheckBox*>("quickReplies")->click();
    QTRY_VERIFY_WITH_TIMEOUT(LoadStationSession().quickReplies, 3000);
    socket.NextBox();
    QApplication::setActiveWindow(&station);
    QVERIFY(QTest::qWaitForWindowActive(&station));
    QTest::keyClick(&station, Qt::Key_F1);
    QTRY_VERIFY_WITH_TIMEOUT(tile->Busy(), 3000);
    QTRY_VERIFY_WITH_TIMEOUT(!tile->Busy(), 20000);
    sim::BoxResult third = socket.Result();
    QVERIFY2(third.ok, third.failure.c_str());

    std::vector<RunRecord> runs = ReadRunRecords(DailyRunRecordPath());
    QCOMPARE(runs.size(), size_t{3});
    for (const RunRecord& r : runs) {
      QCOMPARE(r.outcome, std::string("done"));
      QCOMPARE(r.port, socket.port());
    }
    QCOMPARE(runs[0].replies, std::string(kRecordStepped));
    QCOMPARE(runs[2].replies, std::string(kRecordQuick));
    QCOMPARE(asked_.size(), 1);
  }

  // Where the line has no modem signals (a pseudo-terminal), the tile says so and points to Next
  // box instead of waiting for DSR or DCD for ever, and lets the port go.
  void aLineWithoutModemSignalsIsSaid() {
    Box box;
    StationWindow station;
    station.SetImage(small_);
    StationTile* tile = station.AddPort(box.port());
    station.SetLineStart(true);
    QTRY_COMPARE_WITH_TIMEOUT(tile->PresenceText(),
                              QStringLiteral("no DSR or DCD on this line: use Next box"), 3000);
    QCOMPARE(tile->ModemLines(), StationTile::Lines::kNone);
    QVERIFY(!tile->Busy());
    // Opened only to read the lines: let go again, so another program may have the port.
    QTRY_VERIFY_WITH_TIMEOUT(platform::OpenTermiosDevice(box.port())->IsValid(), 3000);
  }

  // During a batch the lock holds: unlocking asks (No keeps it), and whatever the lock says, the
  // image and the kind stay while boxes run. The lock is kept: the next start comes back locked,
  // starting empty asks to unlock, and with a PIN in the settings only the PIN unlocks.
  void theLockDuringABatchAndAfterARestart() {
    {
      Box one;
      Box two;
      StationWindow station;
      station.SetConfirm(Recorder());
      station.SetImage(long_);
      station.AddPort(one.port());
      station.AddPort(two.port());
      auto* lock = station.findChild<QCheckBox*>("lock");
      lock->click();
      QVERIFY(station.Locked());
      QVERIFY(asked_.isEmpty());  // locking asks nothing
      station.StartAll();
      QTRY_VERIFY_WITH_TIMEOUT(station.Tiles()[0]->Busy() && station.Tiles()[1]->Busy(), 5000);

      lock->click();
      QCOMPARE(asked_.size(), 1);
      QVERIFY2(asked_[0].startsWith("Unlock the station?"), qPrintable(asked_[0]));
      QVERIFY(station.Locked() && lock->isChecked());

      answer_ = true;
      lock->click();
      QVERIFY(!station.Locked() && !lock->isChecked());
      QVERIFY(!station.findChild<QPushButton*>("choose")->isEnabled());
      QVERIFY(!station.findChild<QWidget*>("kind")->isEnabled());
      station.SetImage(small_);
      QCOMPARE(station.Image(), long_);
      QVERIFY2(station.Message().contains("Boxes are being upgraded"),
               qPrintable(station.Message()));
      QTRY_VERIFY_WITH_TIMEOUT(!station.Tiles()[0]->Busy() && !station.Tiles()[1]->Busy(), 30000);
      QVERIFY(station.findChild<QPushButton*>("choose")->isEnabled());
      lock->click();
      QVERIFY(station.Locked());
    }

    StationWindow next;
    next.SetConfirm(Recorder());
    QVERIFY(next.RestoreOffered());
    QVERIFY(next.Locked());
    answer_ = false;
    auto* empty = next.findChild<QPushButton*>("dismissRestore");
    empty->click();
    QVERIFY(next.RestoreOffered() && next.Locked());
    QVERIFY2(next.Message().contains("unlock it to start empty"), qPrintable(next.Message()));

    Sha256 pin;
    pin.Update(std::string_view("2468"));
    QSettings("wickflash", "station")
        .setValue("lockPinSha256", QString::fromStdString(pin.FinishHex()));
    QString typed = QStringLiteral("1111");
    next.SetPinAsker([&typed](const QString&) { return std::optional<QString>(typed); });
    empty->click();
    QVERIFY(next.Locked());
    QCOMPARE(next.Message(), QStringLiteral("Wrong PIN: the station stays locked."));
    typed = QStringLiteral("2468");
    empty->click();
    QVERIFY(!next.Locked());
    QVERIFY(!next.RestoreOffered());
  }

  // Retry failed gives the failed tiles the image they failed with; when the card shows another,
  // it asks first.
  void retryFailedRunsTheImageOfTheFailedRuns() {
    sim::BoxOptions silent;
    silent.silent = true;
    auto quiet = std::make_unique<Box>(silent);
    QTemporaryDir links;
    const std::string port = links.path().toStdString() + "/bench-1";
    QCOMPARE(symlink(quiet->port().c_str(), port.c_str()), 0);
    StationWindow station;
    station.SetConfirm(Recorder());
    station.SetSilenceLimit(1000);
    station.SetImage(small_);
    StationTile* tile = station.AddPort(port);
    station.StartAll();
    QTRY_VERIFY_WITH_TIMEOUT(tile->FailedLast(), 10000);

    quiet.reset();
    Box good;
    std::filesystem::remove(port);
    QCOMPARE(symlink(good.port().c_str(), port.c_str()), 0);
    station.SetImage(long_);
    station.RetryFailed();
    QCOMPARE(asked_.size(), 1);
    QVERIFY2(asked_[0].startsWith("The failed runs were of channels-v42.tvu (channel); the card "
                                  "shows channels-v43.tvu (channel). Retry them with "
                                  "channels-v42.tvu (channel)?"),
             qPrintable(asked_[0]));
    QVERIFY(!tile->Busy());
    answer_ = true;
    station.RetryFailed();
    QTRY_VERIFY_WITH_TIMEOUT(tile->Busy(), 3000);
    QTRY_VERIFY_WITH_TIMEOUT(!tile->Busy(), 20000);
    QVERIFY(tile->Passed());
    QCOMPARE(tile->RunImage(), small_);
  }

  // Restore names the remembered image with its digest, keeps an image given on the command line
  // (and says so), never starts a box by itself, and re-arms auto-start only when ticked.
  void restoreWithARememberedImageThatDiffers() {
    Box box;
    StationSession last;
    last.ports << QString::fromStdString(box.port());
    last.image = long_;
    last.imageSha256 = Sha(long_);
    last.mode = kModeChannel;
    last.autoStart = true;
    SaveStationSession(last);

    StationWindow station;
    QVERIFY(station.RestoreOffered());
    station.SetImage(small_);  // as from the command line
    const QString offer = station.findChild<QLabel*>("restoreText")->text();
    QVERIFY2(offer.contains("image channels-v43.tvu (SHA-256 " +
                            QString::fromStdString(last.imageSha256.substr(0, 12)) + ")") &&
                 offer.contains("The command line gave channels-v42.tvu: Restore keeps it.") &&
                 offer.contains("Nothing starts by itself."),
             qPrintable(offer));
    station.RestoreLastSession();
    QCOMPARE(station.Image(), small_);
    QCOMPARE(station.Tiles().size(), size_t{1});
    QVERIFY2(station.Message().contains(
                 "Kept channels-v42.tvu from the command line, not channels-v43.tvu") &&
                 station.Message().contains("Nothing starts by itself until"),
             qPrintable(station.Message()));
    QVERIFY(!station.findChild<QCheckBox*>("autoStart")->isChecked());
    QTest::qWait(1000);
    StationTile* tile = station.Tiles()[0];
    QVERIFY(!tile->Busy());
    station.findChild<QCheckBox*>("autoStart")->click();
    QTRY_VERIFY_WITH_TIMEOUT(tile->Busy(), 3000);
    QTRY_VERIFY_WITH_TIMEOUT(!tile->Busy(), 20000);
    QVERIFY(tile->Passed());

    // The remembered image itself changed on disk since: Restore says so once it is read.
    const std::string changed = dataHome_.path().toStdString() + "/changed.tvu";
    Write(changed, test::DataBlocks(test::kImageBlock, {0}, 1));
    last.ports.clear();
    last.image = changed;
    last.imageSha256 = Sha(changed);
    last.autoStart = false;
    SaveStationSession(last);
    Write(changed, test::DataBlocks(test::kImageBlock, {0}, 2));
    StationWindow other;
    other.RestoreLastSession();
    QTRY_VERIFY2_WITH_TIMEOUT(
        other.Message().contains("changed.tvu has changed since the last "
                                 "session: its SHA-256 was " +
                                 QString::fromStdString(last.imageSha256.substr(0, 12))),
        qPrintable(other.Message()), 3000);
  }

  // An image that one start code of its kind cannot carry: an amber card naming the code, a mark
  // that stays in compact mode, and Start all asks when that code is the kind's usual one. An
  // image no code of its kind can carry: a red card, and Start all starts nothing.
  void theCardOfAnImageTooShortForOneCode() {
    const std::string tav = dataHome_.path().toStdString() + "/small.tav";
    Write(tav, test::TavImage(test::DataBlocks(2 * test::kImageBlock, {0}, 3)));
    Box box;
    StationWindow station;
    station.SetConfirm(Recorder());
    station.SetImage(tav);
    QCOMPARE(station.Mode(), kModeFirmware);
    StationTile* tile = station.AddPort(box.port());
    QTRY_COMPARE_WITH_TIMEOUT(station.Card().verdict(), ImageCard::Verdict::kWarning, 3000);
    QVERIFY2(station.CardText().startsWith(QString::fromUtf8("\u26a0 small.tav\n")) &&
                 station.CardText().contains("cannot be sent for 0x1007"),
             qPrintable(station.CardText()));
    station.SetCompact(true);
    QVERIFY(station.CardText().startsWith(QString::fromUtf8("\u26a0 small.tav")));
    QVERIFY(!station.findChild<QLabel*>("cardChecks")->isVisible());

    station.StartAll();
    QCOMPARE(asked_.size(), 1);
    QVERIFY2(asked_[0].startsWith("small.tav cannot be sent if the box asks for 0x1007, the usual "
                                  "start code of a firmware upgrade:") &&
                 asked_[0].endsWith("Start all the same?"),
             qPrintable(asked_[0]));
    QTest::qWait(200);
    QVERIFY(!tile->Busy());

    // For a boot loader and firmware upgrade 0x1005 is the usual code: amber, and no question.
    station.SetMode(kModeBootAndFirmware);
    QTRY_COMPARE_WITH_TIMEOUT(station.Card().verdict(), ImageCard::Verdict::kWarning, 3000);
    station.StartAll();
    QCOMPARE(asked_.size(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(tile->Busy(), 3000);
    QTRY_VERIFY_WITH_TIMEOUT(!tile->Busy(), 20000);
    QVERIFY2(tile->Passed(), qPrintable(tile->StateText()));

    const std::string exx = dataHome_.path().toStdString() + "/small.exx";
    Write(exx, test::DataBlocks(test::kImageBlock, {0}, 4));
    station.SetImage(exx);
    QTRY_COMPARE_WITH_TIMEOUT(station.Card().verdict(), ImageCard::Verdict::kRefused, 3000);
    QVERIFY(station.CardText().startsWith(QString::fromUtf8("\u26a0 small.exx")));
    station.StartAll();
    QVERIFY2(station.Message().contains("no start code of a module upgrade can carry it"),
             qPrintable(station.Message()));
    QTest::qWait(200);
    QVERIFY(!tile->Busy());
  }

  // A box that sends only what is no request: while it babbles the tile says so with the count,
  // and when it then closes its line the run ends in words that do not blame the cable alone.
  void garbageThenAClosedLine() {
    sim::BoxPty pty;
    QVERIFY(pty.ok());
    std::stop_source stop;
    auto box = std::async(std::launch::async, [&] {
      sim::BoxOptions options;
      options.garbageOnly = true;
      options.answerTimeoutMs = 3000;
      sim::BoxResult result = sim::RunBox(pty.master(), options, stop.get_token());
      pty.Vanish();
      return result;
    });
    StationWindow station;
    station.SetImage(small_);
    StationTile* tile = station.AddPort(pty.slavePath());
    station.StartAll();
    QTRY_VERIFY2_WITH_TIMEOUT(
        tile->StateText().startsWith("the box answers with bytes the tool does not understand ("),
        qPrintable(tile->StateText()), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!tile->Busy(), 15000);
    // The ending as the tile took it (its words may since have turned to a new box's, when the
    // closed pseudo-terminal's number went to another pair).
    const QString ended = TileStateText(*tile->LastOutcome());
    QVERIFY2(QRegularExpression("^failed: the box sent [0-9,]+ bytes that are no request, then the "
                                "line closed: a box of another kind or speed, or a bad cable$")
                 .match(ended)
                 .hasMatch(),
             qPrintable(ended));
    QCOMPARE(LookOfEnding(*tile->LastOutcome()), TileLook::kFailed);
    std::vector<RunRecord> runs = ReadRunRecords(DailyRunRecordPath());
    QCOMPARE(runs.size(), size_t{1});
    QCOMPARE(runs[0].outcome, std::string("box failed"));
    stop.request_stop();
    box.wait();
  }

  // Sixteen tiles on a 1280x800 screen, with long by-id names: every tile stays wholly in view
  // before, during and after a batch, the banner included, in compact mode and out of it (the
  // day's table gives up rows); a name too long for its tile is cut in the middle and whole in its
  // tooltip.
  void sixteenTilesAt1280x800_data() {
    QTest::addColumn<bool>("compact");
    QTest::newRow("compact") << true;
    QTest::newRow("large") << false;
  }

  void sixteenTilesAt1280x800() {
    QFETCH(bool, compact);
    QTemporaryDir root;
    const std::string byId = root.path().toStdString() + "/by-id";
    std::filesystem::create_directory(byId);
    std::vector<std::unique_ptr<Box>> boxes;
    StationWindow station;
    station.SetImage(small_);
    station.SetCompact(compact);
    for (int i = 0; i < 16; ++i) {
      boxes.push_back(std::make_unique<Box>());
      const std::string link =
          byId + "/usb-Silicon_Labs_CP2102N_USB_to_UART_Bridge_Controller_7c2f1e3a9b" +
          std::to_string(10 + i) + "-if00-port0";
      QCOMPARE(symlink(boxes.back()->port().c_str(), link.c_str()), 0);
      QVERIFY(station.AddPort(link) != nullptr);
    }
    station.resize(1280, 800);
    station.show();
    QVERIFY(QTest::qWaitForWindowExposed(&station));
    QString why;
    QTRY_VERIFY2_WITH_TIMEOUT(AllTilesVisible(station, why), qPrintable("before: " + why), 2000);
    auto* name = station.Tiles()[0]->findChild<TextLine*>("name");
    QVERIFY(name->toolTip().startsWith(QString::fromStdString(station.Tiles()[0]->Port())));
    QVERIFY(name->fontMetrics().horizontalAdvance(name->text()) > name->width());

    const std::vector<StationTile*> tiles = station.Tiles();
    station.StartAll();
    QTRY_VERIFY_WITH_TIMEOUT(
        std::all_of(tiles.begin(), tiles.end(), [](StationTile* t) { return t->Busy(); }), 10000);
    QTRY_VERIFY2_WITH_TIMEOUT(AllTilesVisible(station, why), qPrintable("during: " + why), 2000);
    QTRY_VERIFY_WITH_TIMEOUT(!station.BannerText().isEmpty(), 30000);
    QTRY_VERIFY2_WITH_TIMEOUT(AllTilesVisible(station, why), qPrintable("after: " + why), 2000);
    QCOMPARE(station.BannerText(), QStringLiteral("Batch done: 16 pass, 0 fail"));
  }

  // A day of twenty thousand earlier runs: read once when the station opens, and a run's end adds
  // its row without reading the file again.
  void aDayOfTwentyThousandRunsIsReadOnce() {
    const std::string path = DailyRunRecordPath();
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    {
      std::ofstream out(path, std::ios::trunc);
      RunRecord r;
      r.started = "2026-01-01T06:00:00.000Z";
      r.ended = "2026-01-01T06:00:09.500Z";
      r.port = "/dev/ttyUSB0";
      r.image = long_;
      r.kind = "channel";
      r.outcome = "done";
      r.finalCrc = "0x032c1e7a";
      for (int i = 0; i < 20000; ++i) {
        r.id = "earlier-" + std::to_string(i);
        out << RunRecordLine(r);
      }
    }
    Box box;
    StationWindow station;
    StationTile* tile = station.AddPort(box.port());
    station.SetImage(small_);
    QTRY_COMPARE_WITH_TIMEOUT(station.History().Reads(), 1, 30000);
    QCOMPARE(station.History().rowCount(), 20000);
    tile->findChild<QPushButton*>("start")->click();
    QTRY_VERIFY_WITH_TIMEOUT(!tile->Busy() && tile->LastOutcome(), 20000);
    QVERIFY(tile->Passed());
    const QStringList rows = station.HistoryRows();
    QCOMPARE(rows.size(), 20001);
    QVERIFY2(rows.front().contains("| done |") && rows.front().contains("channels-v42.tvu"),
             qPrintable(rows.front()));
    QTRY_COMPARE_WITH_TIMEOUT(station.History().rowCount(), 20001, 3000);
    QCOMPARE(station.History().Reads(), 1);
  }

  // Small things of the bench: Enter in the port field adds the port, Remove and Reset shift ask
  // first (No keeps what is there).
  void enterAddsAPortRemoveAndResetShiftAsk() {
    QTemporaryDir links;
    const std::string port = links.path().toStdString() + "/bench-7";
    StationWindow station;
    station.SetConfirm(Recorder());
    auto* field = station.findChild<QComboBox*>("port");
    field->setCurrentText(QString::fromStdString(port));
    QTest::keyClick(field->lineEdit(), Qt::Key_Return);
    QCOMPARE(station.Tiles().size(), size_t{1});
    QCOMPARE(station.Tiles()[0]->Port(), port);
    station.Tiles()[0]->findChild<QPushButton*>("remove")->click();
    QCOMPARE(asked_.size(), 1);
    QVERIFY2(asked_[0].startsWith("Remove the tile of bench-7"), qPrintable(asked_[0]));
    QCOMPARE(station.Tiles().size(), size_t{1});

    station.findChild<QPushButton*>("resetShift")->click();
    QCOMPARE(asked_.size(), 2);
    QVERIFY2(asked_[1].startsWith("Start a new shift?"), qPrintable(asked_[1]));
    answer_ = true;
    station.findChild<QPushButton*>("resetShift")->click();
    QCOMPARE(station.Shift().done + station.Shift().failed + station.Shift().stopped, 0);
    station.Tiles()[0]->findChild<QPushButton*>("remove")->click();
    QVERIFY(station.Tiles().empty());
  }
};

}  // namespace wick::ui

QTEST_MAIN(wick::ui::StationShiftTest)
#include "station_shift_test.moc"
