// The desktop shell: GTK 3 with WebKitGTK, a StatusNotifier (or XEmbed) tray
// icon and a keybinder global shortcut.
#pragma once

#include <memory>

#include "context/context.hpp"
#include "platform/shell.hpp"

namespace wexly::platform::gtk {

class SingleInstance;

// Fails, without connecting anywhere, when neither DISPLAY nor
// WAYLAND_DISPLAY is set: there is then no display to open. The text says
// what the widget needs and which variables are unset.
Status check_display_set();

// Opens the display (X11 first, XWayland being X11 too) and builds the shell
// on the calling thread, which becomes the main thread. When no display
// answers, the start ends (status 101) with one line on standard error that
// names the display that did not answer. With `instance`, later starts that
// hand over to this process reach the `another_start` handler once the event
// loop's ready step has run.
std::unique_ptr<Shell> make_gtk_shell(const app::AppContext& context, SingleInstance* instance = nullptr);

}  // namespace wexly::platform::gtk
