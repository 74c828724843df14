// The station window's runs: a tile started, Next box, the batches of Start all and Retry failed
// with their questions, a run's end, the banner and the counts. (The window itself, its controls
// and its tiles are in station_window.cpp; what it keeps between sessions in station_session.cpp.)
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPalette>
#include <algorithm>
#include <map>

#include "protocol/upgrade_kinds.h"
#include "ui/paced_queue.h"
#include "ui/port_identity.h"
#include "ui/station_autostart.h"
#include "ui/station_card.h"
#include "ui/station_history.h"
#include "ui/station_window.h"
#include "ui/station_words.h"
#include "ui/text_line.h"
#include "ui/tile_look.h"

namespace wick::ui {

namespace {

// "v42.tav (firmware)".
QString ImageAndKind(const std::string& image, int32_t mode) {
  return QStringLiteral("%1 (%2)").arg(FileName(image), KindName(mode));
}

}  // namespace

bool StationWindow::StartTile(StationTile& tile, const std::string& image, int32_t mode) {
  if (tile.Busy()) {
    return false;
  }
  if (image.empty()) {
    ShowMessage(QStringLiteral("Choose the image first."));
    return false;
  }
  // Names can change what they lead to between adds: the device is looked at again.
  for (StationTile* other : tiles_) {
    if (other != &tile && other->Busy() && SamePort(other->Port(), tile.Port())) {
      ShowMessage(
          QStringLiteral("%1 now leads to the device tile %2 (%3) is upgrading: not started.")
              .arg(QString::fromStdString(tile.Port()), other->Name(),
                   QString::fromStdString(other->Port())));
      return false;
    }
  }
  autoStart_->Starting(tile);
  // A run starts: the last batch's banner and the last error have had their time.
  if (!tally_.BatchGoing() && c_.banner->isVisibleTo(this)) {
    c_.banner->hide();
    ShowCounts();
  }
  ShowMessage({});
  // The file of the day the run starts on holds both of its lines; a new day, a new table.
  const std::string recordPath = DailyRunRecordPath();
  history_->Load(recordPath);
  tile.Start(image, mode, recordPath);
  UpdateFrozen();
  return true;
}

void StationWindow::NextBox(StationTile& tile) {
  if (tile.Busy()) {
    return;
  }
  tile.ForgetBox(QStringLiteral("new box · not upgraded"));
  // The box before got the image of the tile's last run; the card says what the next one gets.
  if (!tile.RunImage().empty() && (tile.RunImage() != image_ || tile.RunMode() != Mode())) {
    const QString question = QStringLiteral(
                                 "The last box on %1 got %2; the card shows %3. "
                                 "Upgrade the new box with %3?")
                                 .arg(tile.Name(), ImageAndKind(tile.RunImage(), tile.RunMode()),
                                      ImageAndKind(image_, Mode()));
    if (!Ask(question, true)) {
      return;
    }
  }
  StartTile(tile, image_, Mode());
}

void StationWindow::StartBatch(const std::vector<StationTile*>& tiles, bool withTheirOwnImage) {
  if (tiles.empty()) {
    ShowMessage(QStringLiteral("No tile to start."));
    return;
  }
  tally_.BeginBatch(tiles);
  c_.banner->hide();
  // A few starts per turn of the event loop: with many tiles, starting them all in one go would
  // hold the window up for tens of milliseconds.
  for (StationTile* tile : tiles) {
    const std::string image = withTheirOwnImage ? tile->RunImage() : image_;
    const int32_t mode = withTheirOwnImage ? tile->RunMode() : Mode();
    PacedQueue::Window().Add(tile, [this, tile, image, mode] {
      // A tile queued twice (Start all pressed again before its turn) runs once, and stays in the
      // batch: the start that finds it running is no failure to start.
      if (!tally_.InBatch(tile) || tile->Busy()) {
        return;
      }
      if (!StartTile(*tile, image, mode) && tally_.Drop(tile)) {
        ShowBanner();
      }
    });
  }
  ShowCounts();
}

void StationWindow::StartAll() {
  if (image_.empty()) {
    ShowMessage(QStringLiteral("Choose the image first."));
    return;
  }
  if (c_.card->verdict() == ImageCard::Verdict::kRefused) {
    ShowMessage(QString::fromStdString(c_.card->Check()->refusal));
    return;
  }
  // A box of this kind usually asks for a code that cannot carry the image: all would fail.
  if (const QString problem = c_.card->UsualCodeProblem(); !problem.isEmpty()) {
    if (!Ask(problem + QStringLiteral(". Start all the same?"), false)) {
      return;
    }
  }
  std::vector<StationTile*> start;
  std::vector<StationTile*> again;
  for (StationTile* tile : tiles_) {
    if (tile->Busy()) {
      continue;
    }
    if (!PortPresent(tile->Port())) {
      tile->ShowNoBox();
      continue;
    }
    (PassedHere(*tile) ? again : start).push_back(tile);
  }
  if (!again.empty()) {
    std::vector<QString> names;
    for (StationTile* tile : again) {
      names.push_back(tile->Name());
    }
    const QString question =
        QStringLiteral(
            "%1 passed with this image already (%2), and no new box was said to be "
            "there (Next box). Upgrade %3 again?")
            .arg(Count(again.size(), "tile", "tiles"), Names(names),
                 again.size() == 1 ? QStringLiteral("it") : QStringLiteral("them"));
    if (Ask(question, false)) {
      start.insert(start.end(), again.begin(), again.end());
    }
  }
  StartBatch(start);
}

void StationWindow::RetryFailed() {
  std::vector<StationTile*> start;
  std::vector<QString> others;  // the images the failed runs had, where not the card's
  for (StationTile* tile : tiles_) {
    if (tile->Busy() || !tile->FailedLast()) {
      continue;
    }
    if (!PortPresent(tile->Port())) {
      tile->ShowNoBox();
      continue;
    }
    start.push_back(tile);
    if (tile->RunImage() != image_ || tile->RunMode() != Mode()) {
      const QString what = ImageAndKind(tile->RunImage(), tile->RunMode());
      if (std::find(others.begin(), others.end(), what) == others.end()) {
        others.push_back(what);
      }
    }
  }
  // Each failed tile runs again with the image it failed with; when that is not the card's, the
  // operator says so first.
  if (!start.empty() && !others.empty()) {
    const QString question =
        QStringLiteral("The failed runs were of %1; the card shows %2. Retry them with %3?")
            .arg(Names(others),
                 image_.empty() ? QStringLiteral("no image") : ImageAndKind(image_, Mode()),
                 others.size() == 1 ? others.front() : QStringLiteral("the images they had"));
    if (!Ask(question, false)) {
      ShowMessage(QStringLiteral("Not retried: Start on a tile gives it the card's image."));
      return;
    }
  }
  StartBatch(start, true);
}

bool StationWindow::PassedHere(const StationTile& tile) const {
  return tile.Passed() && tile.RunImage() == image_ && tile.RunMode() == Mode();
}

void StationWindow::OnTileEnded(StationTile& tile, const RunOutcome& o, const RunRecord& record) {
  history_->Ended(record);
  if (tally_.Ended(&tile, LookOfEnding(o))) {
    ShowBanner();
  }
  ShowCounts();
  SaveSettings();  // the shift's counts
  autoStart_->RunEnded(tile);
  UpdateFrozen();
}

void StationWindow::ShowBanner() {
  if (!tally_.BatchRan()) {
    return;
  }
  const QString text = tally_.BannerText(tiles_);
  c_.banner->setText(text);
  c_.banner->setToolTip(text);
  // In the colours of a failed or a passed tile.
  const LookColours look = ColoursOf(tally_.BatchFailed() ? TileLook::kFailed : TileLook::kDone);
  QPalette colours = c_.banner->palette();
  colours.setColor(QPalette::Window, look.fill);
  colours.setColor(QPalette::WindowText, look.text);
  c_.banner->setPalette(colours);
  c_.banner->show();
  if (c_.sound->isChecked()) {
    QApplication::beep();
  }
  ShowCounts();
}

QString StationWindow::BannerText() const {
  return c_.banner->isVisibleTo(this) ? c_.banner->text() : QString();
}

void StationWindow::ShowCounts() {
  // The last batch's figures are in its banner while it shows.
  c_.counts->setText(tally_.CountsText(!c_.banner->isVisibleTo(this)));
  c_.counts->setToolTip(tally_.CountsToolTip());
}

QString StationWindow::CountsText() const {
  return c_.counts->text();
}

}  // namespace wick::ui
