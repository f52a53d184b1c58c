// The one window, `overlay`: created hidden on first need, shown at the
// bottom-right corner of its monitor above other windows, hidden, toggled,
// reloaded. Every show and hide also updates the visible flag, the tray's
// toggle text and tells the pages through `overlay-visibility-changed`.
//
// The page commands report every window error. The shell's own handlers use
// the forms named after what they let pass: `_leniently` counts a show whose
// show or focus step failed (only a window that cannot be made or configured
// is an error), `_quietly` drops every failure.
#pragma once

#include <memory>
#include <string_view>

#include "app/app_state.hpp"
#include "platform/shell.hpp"
#include "util/result.hpp"

namespace wexly::app {

inline constexpr std::string_view kOverlayLabel = "overlay";

platform::WindowOptions overlay_window_options();

// The existing window, or a new one built hidden.
Result<std::shared_ptr<platform::Window>> ensure_overlay_window(platform::Shell& shell);
Status configure_overlay_window(platform::Window& window);
// Puts the window's bottom-right corner on its monitor's; any failed query
// leaves it where it is.
void place_overlay_window(platform::Window& window);

Status show_overlay_leniently(platform::Shell& shell, const AppState& state);
// Counts the overlay hidden whether or not there is a window to hide.
void hide_overlay_quietly(platform::Shell& shell, const AppState& state);
// Hides or shows by the flag; a window that cannot be made changes nothing.
void toggle_overlay_quietly(platform::Shell& shell, const AppState& state);
// The quiet toggle's show path whatever the flag says: a shown widget is
// placed, raised and focused again.
void show_overlay_quietly(platform::Shell& shell, const AppState& state);

Status show_overlay(platform::Shell& shell, const AppState& state);
Status hide_overlay(platform::Shell& shell, const AppState& state);
// The visibility after the toggle.
Result<bool> toggle_overlay(platform::Shell& shell, const AppState& state);
bool get_overlay_visible(const AppState& state);
Status reload_overlay(platform::Shell& shell);
Status open_overlay_devtools(platform::Shell& shell);

}  // namespace wexly::app
