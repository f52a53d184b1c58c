// The desktop shell: GTK 3 with WebKitGTK, an ayatana tray icon and a
// keybinder global shortcut.
#pragma once

#include <memory>

#include "context/context.hpp"
#include "platform/shell.hpp"

namespace wexly::platform::gtk {

class SingleInstance;

// Opens the display and builds the shell on the calling thread, which
// becomes the main thread. Returns nullptr (after a line on standard error)
// when no display can be opened. With `instance`, later starts that hand
// over to this process reach the `another_start` handler once the event
// loop's ready step has run.
std::unique_ptr<Shell> make_gtk_shell(const app::AppContext& context, SingleInstance* instance = nullptr);

}  // namespace wexly::platform::gtk
