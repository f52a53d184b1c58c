// The set-up step that runs once when the event loop is ready, and the
// handlers of the tray menu, the tray icon, the global shortcut, the window
// manager's close request and a later start of the program.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/services.hpp"
#include "platform/shell.hpp"
#include "util/result.hpp"

namespace wexly::app {

// Logs the start and then `start_notes` (INFO records kept from before
// logging was up), builds the tray menu and icon, registers Alt+Space, shows
// the overlay and starts the file watcher. A failed shortcut is logged and
// start-up goes on without it; a failed tray ends the step with its error.
Status run_setup(Services& services, const std::vector<std::string>& start_notes);

void handle_tray_menu(Services& services, std::string_view item_id);
void handle_tray_icon(Services& services, const platform::TrayIconEvent& event);
void handle_shortcut(Services& services, const platform::Shortcut& shortcut, platform::ShortcutState state);
// Closing the overlay from the window manager hides it as the page's hide
// does, so the tray and Alt+Space bring it back.
void handle_close_request(Services& services, std::string_view label);
// A later start shows the widget as the tray's "Show Widget" does.
void handle_another_start(Services& services);

}  // namespace wexly::app
