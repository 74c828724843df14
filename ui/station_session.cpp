// The station window's session: what it keeps between sessions (station_settings.h), offered back
// at the next start. Restore brings back the tiles, their names, the image (named with its SHA-256)
// and kind, the lock and the options, and never starts a box by itself: the options that would
// (a box's port appearing, its DSR or DCD rising) come back only when the operator ticks them.
#include <QCheckBox>
#include <QFrame>
#include <QLabel>

#include "ui/station_autostart.h"
#include "ui/station_card.h"
#include "ui/station_window.h"
#include "ui/station_words.h"

namespace wick::ui {

void StationWindow::SaveSettings() {
  // The shift's counts are kept whatever the session; the session only once the last one has
  // been answered.
  if (!saveTimer_.isActive()) {
    saveTimer_.start();  // changes that come together (64 tiles restored) are written once
  }
}

void StationWindow::WriteSettings() {
  saveTimer_.stop();
  SaveShiftCounts(tally_.Shift());
  if (restorePending_) {
    return;  // the last session stays until the operator has answered
  }
  StationSession s;
  for (StationTile* tile : tiles_) {
    s.ports << QString::fromStdString(tile->Port());
  }
  s.image = image_;
  const ImageCheck* check = c_.card->Check();
  s.imageSha256 = check != nullptr && c_.card->Path() == image_ ? check->sha256 : std::string();
  s.mode = Mode();
  s.autoStart = autoStart_->On();
  s.lineStart = autoStart_->LineStart();
  s.compact = compact_;
  s.sound = c_.sound->isChecked();
  s.quickReplies = quickReplies_;
  s.locked = Locked();
  SaveStationSession(s);
}

void StationWindow::OfferRestore() {
  offered_ = LoadStationSession();
  if (offered_.Empty()) {
    restorePending_ = false;
    return;
  }
  ShowRestoreOffer();
  c_.restoreBar->show();
  // A station left locked comes back locked: nothing changes until Restore or an unlocking.
  if (offered_.locked) {
    SetLocked(true);
  }
}

void StationWindow::ShowRestoreOffer() {
  const StationSession& s = offered_;
  QString text = QStringLiteral("Last session: %1").arg(Count(s.ports.size(), "port", "ports"));
  if (!s.image.empty()) {
    text += QStringLiteral(", image %1").arg(FileName(s.image));
    if (!s.imageSha256.empty()) {
      text += QStringLiteral(" (SHA-256 %1)").arg(ShortSha(s.imageSha256));
    }
  }
  text += s.locked ? QStringLiteral(", locked.") : QStringLiteral(".");
  if (!image_.empty() && image_ != s.image) {
    text += QStringLiteral(" The command line gave %1: Restore keeps it.").arg(FileName(image_));
  }
  text += QStringLiteral(" Restore it? Nothing starts by itself.");
  c_.restoreText->setText(text);
  c_.restoreText->setToolTip(QString::fromStdString(s.image) +
                             (s.imageSha256.empty() ? QString()
                                                    : QStringLiteral("\nSHA-256 ") +
                                                          QString::fromStdString(s.imageSha256)));
}

void StationWindow::RestoreLastSession() {
  const StationSession s = offered_;
  restorePending_ = false;
  c_.restoreBar->hide();
  QStringList said;
  // An image given on the command line stays; the one remembered is named, with its digest.
  SetLocked(false);
  if (image_.empty() && !s.image.empty()) {
    SetImage(s.image);
    if (s.mode != 0) {
      SetMode(s.mode);
    }
    restoredSha256_ = s.imageSha256;
    said << QStringLiteral("Restored %1%2.")
                .arg(FileName(s.image),
                     s.imageSha256.empty()
                         ? QString()
                         : QStringLiteral(" (SHA-256 %1)").arg(ShortSha(s.imageSha256)));
  } else if (!s.image.empty() && s.image != image_) {
    said << QStringLiteral("Kept %1 from the command line, not %2 of the last session.")
                .arg(FileName(image_), FileName(s.image));
  }
  SetCompact(s.compact);
  SetSound(s.sound);
  SetQuickReplies(s.quickReplies);
  for (const QString& port : s.ports) {
    AddPort(port.toStdString());
  }
  if (s.autoStart || s.lineStart) {
    said << QStringLiteral("Nothing starts by itself until \"%1\" is ticked again.")
                .arg(s.autoStart ? c_.autoStart->text() : c_.lineStart->text());
  }
  SetLocked(s.locked);
  SaveSettings();
  ShowMessage(said.join(QLatin1Char(' ')));
}

}  // namespace wick::ui
