// The desktop's cache tools (update-mime-database, update-desktop-database), run after
// registration changes what they index. A machine without them is no error: the desktop then
// reads the files themselves.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace wick::app {

enum class ToolOutcome { kDone, kMissing, kFailed, kTimedOut };

// Runs argv[0], looked up on PATH, with argv's arguments and no shell, its output discarded, and
// waits for it up to limit; a tool still running then is killed, so registration never hangs.
ToolOutcome RunDesktopTool(const std::vector<std::string>& argv, std::chrono::milliseconds limit);

}  // namespace wick::app
