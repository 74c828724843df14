// What the upgrade window remembers between sessions, each key spelled once.
#pragma once

namespace wick::ui::window_settings {

// Quick replies (RunRequest::quickReplies) for the window's runs; off until the operator turns
// them on.
bool QuickReplies();
void SetQuickReplies(bool on);

}  // namespace wick::ui::window_settings
