#include "app/registration.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "app/desktop_files.h"
#include "app/desktop_tool.h"

namespace wick::app {

namespace fs = std::filesystem;

namespace {

template <size_t N>
std::string Text(const unsigned char (&bytes)[N]) {
  return std::string(reinterpret_cast<const char*>(bytes), N);
}

// Gives the cache tools time for a large user folder, but never lets registration hang.
constexpr std::chrono::seconds kToolLimit{20};

// The argument quoting of the Exec key: an argument with a reserved character goes in double
// quotes, with ", `, $ and \ inside them preceded by a backslash.
std::string QuoteExecArgument(const std::string& arg) {
  if (arg.find_first_of(" \t\n\"'\\<>~|&;$*?#()`") == std::string::npos) {
    return arg;
  }
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') {
      quoted += '\\';
    }
    quoted += c;
  }
  return quoted + "\"";
}

// The escapes of a string value, applied over the quoting: a reader undoes them first.
std::string EscapeStringValue(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    switch (c) {
      case '\\':
        escaped += "\\\\";
        break;
      case '\n':
        escaped += "\\n";
        break;
      case '\t':
        escaped += "\\t";
        break;
      case '\r':
        escaped += "\\r";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

void UpdateCaches() {
  RunDesktopTool({"update-mime-database", DataHome() + "/mime"}, kToolLimit);
  RunDesktopTool({"update-desktop-database", DataHome() + "/applications"}, kToolLimit);
}

// Written beside its place and renamed over it, so that a reader never sees half an entry.
bool WriteFile(const std::string& path, const std::string& text, std::string& error) {
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
  if (ec) {
    error = fs::path(path).parent_path().string() + ": " + ec.message();
    return false;
  }
  std::string temp = path + ".new";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
      error = temp + ": " + std::strerror(errno);
      fs::remove(temp, ec);
      return false;
    }
  }
  fs::rename(temp, path, ec);
  if (ec) {
    error = path + ": " + ec.message();
    fs::remove(temp, ec);
    return false;
  }
  return true;
}

bool RemoveFile(const std::string& path, std::string& error) {
  std::error_code ec;
  fs::remove(path, ec);
  if (ec) {
    error = path + ": " + ec.message();
    return false;
  }
  return true;
}

}  // namespace

std::string DataHome() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && xdg[0] == '/') {
    return xdg;
  }
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "") + "/.local/share";
}

std::string DesktopEntryPath() {
  return DataHome() + "/applications/wickflash.desktop";
}

std::string MimePackagePath() {
  return DataHome() + "/mime/packages/wickflash.xml";
}

std::vector<std::string> IconPaths() {
  return {DataHome() + "/icons/hicolor/16x16/apps/wickflash.png",
          DataHome() + "/icons/hicolor/32x32/apps/wickflash.png"};
}

std::string ExecValue(const std::string& programPath) {
  return EscapeStringValue(QuoteExecArgument(programPath));
}

std::string DesktopEntry(const std::string& programPath) {
  std::string entry = Text(embedded::kDesktopEntry);
  // The installed entry starts "wickflash %f" from PATH; a registered one its own program.
  size_t exec = entry.find("\nExec=");
  if (exec != std::string::npos) {
    exec += 6;
    size_t name = entry.find_first_of(" \n", exec);
    entry.replace(exec, name - exec, ExecValue(programPath));
  }
  return entry;
}

std::string MimePackage() {
  return Text(embedded::kMimePackage);
}

bool RegisterServer(const std::string& programPath, std::string& error) {
  std::vector<std::string> icons = IconPaths();
  bool written = WriteFile(DesktopEntryPath(), DesktopEntry(programPath), error) &&
                 WriteFile(MimePackagePath(), MimePackage(), error) &&
                 WriteFile(icons[0], Text(embedded::kIcon16), error) &&
                 WriteFile(icons[1], Text(embedded::kIcon32), error);
  UpdateCaches();
  return written;
}

bool UnregisterServer(std::string& error) {
  bool removed = true;
  std::vector<std::string> files = IconPaths();
  files.push_back(DesktopEntryPath());
  files.push_back(MimePackagePath());
  for (const std::string& file : files) {
    removed = RemoveFile(file, error) && removed;
  }
  UpdateCaches();
  return removed;
}

}  // namespace wick::app
