/*
 * Thin wrappers between the page's commands and the shell, logging and launch at login. Each turns
 * a lower-level failure into an error whose text names the step that failed. quit_app ends the
 * process without returning.
 */
#include "app/shell_commands.hpp"

#include <unistd.h>

#include <string>
#include <system_error>

#include "app/logging.hpp"
#include "ranking/ranking_service.hpp"
#include "util/log.hpp"

namespace wexly::app {

// Matching is exact and case-sensitive, so "ERROR" or "warning" are logged at INFO.
void log_from_frontend(std::string_view level, std::string_view message) {
  log::Level chosen = log::Level::info;
  if (level == "error") {
    chosen = log::Level::error;
  } else if (level == "warn") {
    chosen = log::Level::warn;
  }
  log::write(chosen, log::kApp, "[Frontend] " + std::string(message));
}

Status open_logs_folder(platform::Shell& shell, std::string_view identifier) {
  auto directory = log_directory(identifier);
  if (!directory) return error("Failed to get log directory: " + directory.error());
  std::error_code ec;
  // An existing directory is no error for create_directories, so every later call just opens the
  // folder.
  std::filesystem::create_directories(*directory, ec);
  if (ec) return error("Failed to create log directory: " + ec.message());
  if (auto opened = shell.open_folder(directory->string()); !opened) {
    return error("Failed to open log directory: " + opened.error());
  }
  return ok_status();
}

Status open_ranking_website(platform::Shell& shell) { return shell.open_url(stats::ranking_website_url()); }

Result<bool> get_autostart_enabled(const Autostart& autostart) {
  auto enabled = autostart.is_enabled();
  if (!enabled) return error("Failed to check autostart status: " + enabled.error());
  return enabled;
}

// Only the one call that is asked for runs; its error text says whether enabling or disabling
// failed.
Status set_autostart_enabled(const Autostart& autostart, bool enabled) {
  if (enabled) {
    if (auto done = autostart.enable(); !done) return error("Failed to enable autostart: " + done.error());
  } else {
    if (auto done = autostart.disable(); !done) return error("Failed to disable autostart: " + done.error());
  }
  return ok_status();
}

void quit_app(platform::Shell& shell) {
  shell.exit_now(0);
  ::_exit(0);  // not reached; keeps the promise should a shell return
}

}  // namespace wexly::app
