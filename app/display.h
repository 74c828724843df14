// Whether the window has a display to show on, asked before the toolkit starts: without one, Qt
// aborts with "Reinstalling the application may fix this problem", which tells an operator at a
// terminal nothing useful.
#pragma once

#include <string>

namespace wick::app {

// Why no window can be shown, in words with what to do, from the environment (display: $DISPLAY,
// wayland: $WAYLAND_DISPLAY, platform: $QT_QPA_PLATFORM, each null when unset); empty when a
// display or a platform is named.
std::string NoDisplayText(const char* display, const char* wayland, const char* platform);
// The same for a display that is named but could not be reached.
std::string UnreachableDisplayText(const char* display, const char* wayland);

}  // namespace wick::app
