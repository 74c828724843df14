/*
 * Stores the window's quick-replies switch in QSettings under organization "wickflash" and
 * application "window"; it is false when never set.
 */
#include "ui/window_settings.h"

#include <QSettings>

namespace wick::ui::window_settings {

namespace {

QSettings Settings() {
  return QSettings(QStringLiteral("wickflash"), QStringLiteral("window"));
}

const QString kQuickReplies = QStringLiteral("quickReplies");

}  // namespace

bool QuickReplies() {
  return Settings().value(kQuickReplies, false).toBool();
}

void SetQuickReplies(bool on) {
  Settings().setValue(kQuickReplies, on);
}

}  // namespace wick::ui::window_settings
