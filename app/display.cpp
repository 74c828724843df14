/*
 * Builds the two messages printed to stderr when no window can be shown. One is for an environment
 * that names no display or platform; the other is for a named display that the toolkit fails to
 * open. Both end with the same advice.
 */
#include "app/display.h"

namespace wick::app {

namespace {

// An empty variable counts as unset.
bool Named(const char* value) {
  return value != nullptr && *value != '\0';
}

constexpr const char* kWhatToDo =
    " Start it in a desktop session (or with ssh -X), use wickflash-cli for upgrades without a "
    "window, or set QT_QPA_PLATFORM=offscreen to run it without a screen (tests).\n";

}  // namespace

std::string NoDisplayText(const char* display, const char* wayland, const char* platform) {
  if (Named(display) || Named(wayland) || Named(platform)) {
    return {};
  }
  return std::string(
             "wickflash: no display to show the window on (neither DISPLAY nor "
             "WAYLAND_DISPLAY is set).") +
         kWhatToDo;
}

std::string UnreachableDisplayText(const char* display, const char* wayland) {
  std::string named;
  if (Named(display)) {
    named = std::string("DISPLAY=") + display;
  }
  if (Named(wayland)) {
    // Example: both set gives "DISPLAY=:0, WAYLAND_DISPLAY=wayland-0". Neither set leaves out the
    // parentheses.
    named += (named.empty() ? "" : ", ") + std::string("WAYLAND_DISPLAY=") + wayland;
  }
  return "wickflash: the window cannot be shown: no display could be opened" +
         (named.empty() ? std::string() : " (" + named + ")") + "." + kWhatToDo;
}

}  // namespace wick::app
