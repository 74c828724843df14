#include "platform/paths.h"

#include <filesystem>
#include <system_error>

namespace wick::platform {

std::string AbsolutePath(const std::string& path) {
  if (path.empty() || path.front() == '/') {
    return path;
  }
  std::error_code ec;
  const std::filesystem::path cwd = std::filesystem::current_path(ec);
  // Without a current folder (it was removed) the path stays relative: opening it fails in words.
  return ec ? path : (cwd / path).string();
}

}  // namespace wick::platform
