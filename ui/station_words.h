// Small texts the station's parts share: a file's name, a kind's, a short digest, a list of names.
#pragma once

#include <QString>
#include <QStringList>
#include <filesystem>
#include <string>
#include <vector>

#include "protocol/upgrade_kinds.h"

namespace wick::ui {

inline constexpr int kShortSha = 12;

inline QString FileName(const std::string& path) {
  return QString::fromStdString(std::filesystem::path(path).filename().string());
}

// The kind's name, or its mode's number where no kind has it.
inline QString KindName(int32_t mode) {
  const UpgradeKind* kind = KindOfMode(mode);
  return kind != nullptr ? QString::fromUtf8(kind->name) : QString::number(mode);
}

inline QString ShortSha(const std::string& sha) {
  return QString::fromStdString(sha.substr(0, kShortSha));
}

// "p01, p02, p03".
inline QString Names(const std::vector<QString>& names) {
  return QStringList(names.begin(), names.end()).join(QStringLiteral(", "));
}

// "1 tile", "3 tiles".
inline QString Count(size_t n, const char* one, const char* many) {
  return n == 1 ? QStringLiteral("1 %1").arg(QLatin1String(one))
                : QStringLiteral("%1 %2").arg(n).arg(QLatin1String(many));
}

}  // namespace wick::ui
