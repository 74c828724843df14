// Small texts the station's parts share: a file's name, a short digest, a list of names.
#pragma once

#include <QString>
#include <QStringList>
#include <filesystem>
#include <string>
#include <vector>

namespace wick::ui {

inline constexpr int kShortSha = 12;

inline QString FileName(const std::string& path) {
  return QString::fromStdString(std::filesystem::path(path).filename().string());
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
