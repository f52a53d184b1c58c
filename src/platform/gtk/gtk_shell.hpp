// The desktop shell: GTK 3 with WebKitGTK, an ayatana tray icon and a
// keybinder global shortcut.
#pragma once

#include <memory>

#include "context/context.hpp"
#include "platform/shell.hpp"

namespace wexly::platform::gtk {

class SingleInstance;

// Opens the display (X11 first, XWayland being X11 too) on the calling
// thread, which becomes the main thread. Fails with a text for the user:
// what the widget needs and which of DISPLAY and WAYLAND_DISPLAY is unset
// or names a display that does not answer. Calling it again once it has
// succeeded does nothing.
Status open_display(const app::Identity& identity);

// Builds the shell on the calling thread, opening the display first if
// open_display has not. Returns nullptr (after a line on standard error)
// when no display can be opened. With `instance`, later starts that hand
// over to this process reach the `another_start` handler once the event
// loop's ready step has run.
std::unique_ptr<Shell> make_gtk_shell(const app::AppContext& context, SingleInstance* instance = nullptr);

}  // namespace wexly::platform::gtk
