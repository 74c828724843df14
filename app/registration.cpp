#include "app/registration.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "app/desktop_files.h"
#include "app/desktop_tool.h"
#include "platform/system_reason.h"
#include "util/write_whole.h"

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

// A literal % in the Exec key is written %%, so that it is not read as a field code.
std::string EscapePercent(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    escaped += c;
    if (c == '%') {
      escaped += '%';
    }
  }
  return escaped;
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

// What to do about a file registration cannot write or remove, by the system's reason.
std::string WhatToDo(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
      return "register as the user whose desktop it is, or set XDG_DATA_HOME to a folder that user "
             "can write";
    case ENOSPC:
    case EDQUOT:
      return "free space on its disk";
    default:
      return "check the file and its folder";
  }
}

std::string Failure(const std::string& what, const std::string& path, int error) {
  return what + " " + path + ": " + platform::SystemReason(error) + "; " + WhatToDo(error);
}

// Written beside its place and renamed over it, so that a reader never sees half an entry.
bool WriteFile(const std::string& path, const std::string& text, std::string& error) {
  const fs::path folder = fs::path(path).parent_path();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    error = Failure("cannot make the folder", folder.string(), ec.value());
    return false;
  }
  const std::string temp = path + ".new";
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = Failure("cannot write", path, errno);
    return false;
  }
  int failure = WriteWhole(fd, text.data(), text.size());
  if (close(fd) != 0 && failure == 0) {
    failure = errno;
  }
  if (failure == 0 && rename(temp.c_str(), path.c_str()) != 0) {
    error = Failure("cannot write", path, errno);
    unlink(temp.c_str());
    return false;
  }
  if (failure != 0) {
    error = Failure("cannot write", path, failure);
    unlink(temp.c_str());
    return false;
  }
  return true;
}

bool RemoveFile(const std::string& path, std::string& error) {
  // A file that is not there, nor its folder, counts as removed.
  if (unlink(path.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) {
    error = Failure("cannot remove", path, errno);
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
  return EscapeStringValue(EscapePercent(QuoteExecArgument(programPath)));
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
  // Every file is tried; the first failure is the one told.
  for (const std::string& file : files) {
    std::string failure;
    if (!RemoveFile(file, failure)) {
      if (removed) {
        error = failure;
      }
      removed = false;
    }
  }
  UpdateCaches();
  return removed;
}

}  // namespace wick::app
