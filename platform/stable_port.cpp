#include "platform/stable_port.h"

#include <filesystem>
#include <system_error>

#include "platform/port_address.h"
#include "platform/port_list.h"

namespace wick::platform {

std::string StablePortName(const std::string& port, const std::string& byIdFolder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::string wrong;
  const std::optional<PortAddress> address = ParsePortAddress(port, wrong);
  if (!address || address->IsNetwork()) {
    return port;  // a device server's port keeps its address whatever is plugged in here
  }
  const std::string& device = address->device;
  if (fs::path(device).parent_path() == fs::path(byIdFolder)) {
    return device;
  }
  const fs::path target = fs::canonical(device, ec);
  if (ec) {
    return port;
  }
  // The folder holds a few links, one per adapter: reading them all costs nothing.
  for (const auto& entry : fs::directory_iterator(byIdFolder, ec)) {
    if (IsTemporaryLinkName(entry.path().filename().string())) {
      continue;  // udev renames it into place a moment later
    }
    std::error_code linkError;
    if (fs::canonical(entry.path(), linkError) == target && !linkError) {
      return entry.path().string();
    }
  }
  return port;
}

std::string ShortPortName(const std::string& stableName) {
  size_t slash = stableName.find_last_of('/');
  return slash == std::string::npos || slash + 1 == stableName.size()
             ? stableName
             : stableName.substr(slash + 1);
}

}  // namespace wick::platform
