/*
 * Stores the station's session and shift counts in one QSettings store under
 * "wickflash"/"station". Each key is declared once as a Key, with its type and the value a read
 * gives when the key is absent. The session and the shift counts are loaded and saved apart, and
 * each call opens its own QSettings, so the shift counts can be written while the session is left
 * as it was. The lock PIN digest is only read here: no save writes that key.
 */
#include "ui/station_settings.h"

#include <QSettings>

namespace wick::ui {

namespace {

// One key of the settings: its name, its type and its value when the settings have none.
template <typename T>
struct Key {
  const char* name;
  T fallback;

  T Read(const QSettings& s) const {
    // A missing key gives fallback; a stored one is converted to T through QVariant, so a value of
    // the wrong kind becomes whatever that conversion yields.
    return s.value(QLatin1String(name), fallback).template value<T>();
  }
  void Write(QSettings& s, const T& value) const { s.setValue(QLatin1String(name), value); }
};

const Key<QStringList> kTiles{"tiles", {}};
const Key<QString> kImage{"image", {}};
const Key<QString> kImageSha256{"imageSha256", {}};
const Key<int> kMode{"mode", 0};
const Key<bool> kAutoStart{"autoStart", false};
const Key<bool> kLineStart{"lineStart", false};
const Key<bool> kCompact{"compact", false};
const Key<bool> kSound{"sound", false};
const Key<bool> kQuickReplies{"quickReplies", false};
const Key<bool> kLocked{"locked", false};
const Key<QString> kLockPinSha256{"lockPinSha256", {}};
// The shift keys sit under a "shift/" prefix, apart from the session keys, and are written by
// SaveShiftCounts alone.
const Key<int> kShiftDone{"shift/done", 0};
const Key<int> kShiftFailed{"shift/failed", 0};
const Key<int> kShiftStopped{"shift/stopped", 0};
const Key<QDateTime> kShiftSince{"shift/since", {}};

QSettings Settings() {
  return QSettings(QStringLiteral("wickflash"), QStringLiteral("station"));
}

}  // namespace

StationSession LoadStationSession() {
  const QSettings s = Settings();
  StationSession out;
  out.ports = kTiles.Read(s);
  out.image = kImage.Read(s).toStdString();
  out.imageSha256 = kImageSha256.Read(s).toStdString();
  out.mode = kMode.Read(s);
  out.autoStart = kAutoStart.Read(s);
  out.lineStart = kLineStart.Read(s);
  out.compact = kCompact.Read(s);
  out.sound = kSound.Read(s);
  out.quickReplies = kQuickReplies.Read(s);
  out.locked = kLocked.Read(s);
  return out;
}

void SaveStationSession(const StationSession& session) {
  QSettings s = Settings();
  kTiles.Write(s, session.ports);
  kImage.Write(s, QString::fromStdString(session.image));
  kImageSha256.Write(s, QString::fromStdString(session.imageSha256));
  kMode.Write(s, session.mode);
  kAutoStart.Write(s, session.autoStart);
  kLineStart.Write(s, session.lineStart);
  kCompact.Write(s, session.compact);
  kSound.Write(s, session.sound);
  kQuickReplies.Write(s, session.quickReplies);
  kLocked.Write(s, session.locked);
}

ShiftCounts LoadShiftCounts() {
  const QSettings s = Settings();
  ShiftCounts out;
  out.done = kShiftDone.Read(s);
  out.failed = kShiftFailed.Read(s);
  out.stopped = kShiftStopped.Read(s);
  out.since = kShiftSince.Read(s);
  // A shift never saved has no valid time, so it starts now, and the next SaveShiftCounts keeps
  // that moment as its start.
  if (!out.since.isValid()) {
    out.since = QDateTime::currentDateTime();
  }
  return out;
}

void SaveShiftCounts(const ShiftCounts& counts) {
  QSettings s = Settings();
  kShiftDone.Write(s, counts.done);
  kShiftFailed.Write(s, counts.failed);
  kShiftStopped.Write(s, counts.stopped);
  kShiftSince.Write(s, counts.since);
}

std::string LockPinSha256() {
  // Trimmed and lower-cased, so a digest typed by hand with stray spaces or capital hex digits
  // still compares; a missing key gives an empty string.
  return kLockPinSha256.Read(Settings()).trimmed().toLower().toStdString();
}

}  // namespace wick::ui
