// The set-up step that runs once when the event loop is ready, and the
// handlers of the tray menu, the tray icon and the global shortcut.
#pragma once

#include <string_view>

#include "app/services.hpp"
#include "platform/shell.hpp"
#include "util/result.hpp"

namespace wexly::app {

// Logs the start, builds the tray menu and icon, registers Alt+Space, shows
// the overlay and starts the file watcher. A failed shortcut is logged and
// start-up goes on without it; a failed tray ends the step with its error.
Status run_setup(Services& services);

void handle_tray_menu(Services& services, std::string_view item_id);
void handle_tray_icon(Services& services, const platform::TrayIconEvent& event);
void handle_shortcut(Services& services, const platform::Shortcut& shortcut, platform::ShortcutState state);

}  // namespace wexly::app
