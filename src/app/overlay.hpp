// The one window, `overlay`: created hidden on first need, shown at the
// bottom-right corner of its monitor above other windows, hidden, toggled,
// reloaded. Every show and hide also updates the visible flag, the tray's
// toggle text and tells the pages through `overlay-visibility-changed`.
//
// The *_sync forms are for the shell's own handlers on the main thread and
// drop window errors; the others are page commands and report them.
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

Status show_overlay_sync(platform::Shell& shell, const AppState& state);
void hide_overlay_sync(platform::Shell& shell, const AppState& state);
void toggle_overlay_sync(platform::Shell& shell, const AppState& state);
// The tray toggle's show path whatever the flag says: a shown widget is
// placed, raised and focused again. Drops every failure.
void show_overlay_quietly(platform::Shell& shell, const AppState& state);

Status show_overlay(platform::Shell& shell, const AppState& state);
Status hide_overlay(platform::Shell& shell, const AppState& state);
// The visibility after the toggle.
Result<bool> toggle_overlay(platform::Shell& shell, const AppState& state);
bool get_overlay_visible(const AppState& state);
Status reload_overlay(platform::Shell& shell);
Status open_overlay_devtools(platform::Shell& shell);

}  // namespace wexly::app
