// Start-up pieces that need no window toolkit: the set-up hook and the focus attempts after a
// full-screen change.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace lumarko {

class App;

inline constexpr int kStartupFailureExit = 101;
inline constexpr std::string_view kFocusScript = "window.focus(); document.querySelector('.viewer')?.focus();";

// "Fehler beim Starten der Lumarko: <reason>"
std::string startup_failure_text(std::string_view reason);

// The settings every front end reads before its first command (the media-tools setting);
// fails only when the data folder cannot be resolved.
std::expected<void, std::string> load_startup_settings();

// The set-up hook: "main" goes full screen 250 ms later, the settings are read and the media
// tools are checked ahead of the page's first question.
std::expected<void, std::string> setup_app(App& app);

// Four focus attempts for `window` at about 0.12, 0.57, 1.47 and 2.97 s, on a thread of their own.
void start_refocus_thread(App& app, std::string window);

}  // namespace lumarko
