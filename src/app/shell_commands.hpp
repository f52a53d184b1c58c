// The shell's small page commands: logging from the page, the logs folder,
// the ranking website, launch at login and quitting.
#pragma once

#include <string_view>

#include "app/autostart.hpp"
#include "platform/shell.hpp"
#include "util/result.hpp"

namespace wexly::app {

// "error" and "warn" (exactly) pick those levels; anything else is INFO.
void log_from_frontend(std::string_view level, std::string_view message);

// Creates the per-application log directory when needed and opens it in the
// file manager, without waiting for it.
Status open_logs_folder(platform::Shell& shell, std::string_view identifier);

// Opens RANKING_WEBSITE_URL (else the service's base address) in the browser
// and waits until the opener has taken it (the dispatcher runs it on a
// worker).
Status open_ranking_website(platform::Shell& shell);

Result<bool> get_autostart_enabled(const Autostart& autostart);
Status set_autostart_enabled(const Autostart& autostart, bool enabled);

// Ends the process at once with status 0: no answer, no closing step.
[[noreturn]] void quit_app(platform::Shell& shell);

}  // namespace wexly::app
