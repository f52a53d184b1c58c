// The shell's small page commands: logging from the page, the logs folder,
// launch at login and quitting.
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
Status open_logs_folder(platform::Shell& app, std::string_view identifier);

Result<bool> get_autostart_enabled(const Autostart& autostart);
Status set_autostart_enabled(const Autostart& autostart, bool enabled);

// Ends the process at once with status 0: no answer, no closing step.
[[noreturn]] void quit_app(platform::Shell& app);

}  // namespace wexly::app
