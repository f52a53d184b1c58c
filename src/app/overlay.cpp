/*
 * Creates, places, shows, hides and reloads the single window labelled `overlay`, keeping the
 * shared visible flag, the tray item's text and the pages in step. show_sequence and hide_sequence
 * hold the real steps, and one Failures value decides which failed step ends a call and which is
 * passed over. The public forms choose that value: strict for page commands, lenient or quiet for
 * the shell's own handlers. A show walks ensure, configure, place, show, focus, record; a hide
 * walks find, hide, record; record_visibility sets the flag only after the steps a form lets
 * through.
 */
#include "app/overlay.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace wexly::app {
namespace {

// Which failures stop a sequence: every one (page commands), only a window
// that cannot be made or configured (lenient), or none, a missing window
// changing nothing (quiet).
enum class Failures { strict, lenient, quiet };

// Narrows a 64-bit coordinate to the int32 range, so a position past either end lands on that end
// instead of wrapping.
std::int32_t to_pixels(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

// The flag, then the tray text, then the event. The item's handle is taken
// out of its lock first: changing the text may wait for the main thread.
void record_visibility(platform::Shell& shell, const AppState& state, bool visible) {
  {
    auto flag = state.overlay_visible.lock();
    *flag = visible;
  }
  std::shared_ptr<platform::TrayMenuItem> item;
  {
    auto held = state.toggle_item.lock();
    item = *held;
  }
  // A failed text change is not reported; the flag and the event below still go out.
  if (item) (void)item->set_text(visible ? "Hide Widget" : "Show Widget");
  shell.emit("overlay-visibility-changed", visible ? R"({"visible":true})" : R"({"visible":false})");
}

// Takes the flag's lock only for the read, so callers never hold it while record_visibility takes
// it again.
bool read_visible(const AppState& state) {
  auto flag = state.overlay_visible.lock();
  return *flag;
}

Status show_sequence(platform::Shell& shell, const AppState& state, Failures failures) {
  auto window = ensure_overlay_window(shell);
  // Quiet turns a window that cannot be made into a success that records nothing, so the flag
  // stays as it was.
  if (!window) {
    if (failures == Failures::quiet) return ok_status();
    return error(window.error());
  }
  platform::Window& overlay = **window;
  // Lenient and strict both stop on a failed configure; quiet goes on and still places and shows
  // the window.
  if (auto configured = configure_overlay_window(overlay); !configured && failures != Failures::quiet) {
    return configured;
  }
  place_overlay_window(overlay);
  // Only strict stops at show or focus; lenient and quiet go on and count the overlay visible
  // anyway.
  if (auto shown = overlay.show(); !shown && failures == Failures::strict) return shown;
  if (auto focused = overlay.focus(); !focused && failures == Failures::strict) return focused;
  record_visibility(shell, state, true);
  return ok_status();
}

Status hide_sequence(platform::Shell& shell, const AppState& state, Failures failures) {
  auto window = shell.find_window(kOverlayLabel);
  // A missing window is still recorded as hidden under strict and lenient; only quiet returns
  // without touching the flag.
  if (!window) {
    if (failures == Failures::quiet) return ok_status();
  } else if (auto hidden = window->hide(); !hidden && failures == Failures::strict) {
    return hidden;
  }
  record_visibility(shell, state, false);
  return ok_status();
}

}  // namespace

platform::WindowOptions overlay_window_options() {
  platform::WindowOptions options;
  options.label = std::string(kOverlayLabel);
  options.page = "overlay.html";
  options.title = "Wexly Rankings";
  options.width = 380;
  options.height = 620;
  options.visible = false;
  options.decorations = false;
  options.shadow = false;
  options.transparent = true;
  options.always_on_top = true;
  options.resizable = true;
  return options;
}

// A window found by its label is returned as it is, never rebuilt, so its options apply only on
// first creation.
Result<std::shared_ptr<platform::Window>> ensure_overlay_window(platform::Shell& shell) {
  if (auto existing = shell.find_window(kOverlayLabel)) return existing;
  auto created = shell.create_window(overlay_window_options());
  if (!created) return error("Failed to create overlay window: " + created.error());
  return created;
}

Status configure_overlay_window(platform::Window& window) {
  if (auto configured = window.configure(); !configured) {
    return error("Failed to configure overlay: " + configured.error());
  }
  return ok_status();
}

void place_overlay_window(platform::Window& window) {
  auto monitor = window.current_monitor();
  if (!monitor || !monitor.value()) return;
  auto size = window.outer_size();
  if (!size) return;
  const platform::Monitor& frame = *monitor.value();
  // The sum is taken in 64 bits. For a monitor at x 0 and 1920 wide and a window 380 wide, x is
  // 1540, putting the window's right edge on the monitor's.
  std::int64_t x = std::int64_t{frame.x} + frame.width - size->width;
  std::int64_t y = std::int64_t{frame.y} + frame.height - size->height;
  (void)window.move_to(to_pixels(x), to_pixels(y));
}

Status show_overlay_leniently(platform::Shell& shell, const AppState& state) {
  return show_sequence(shell, state, Failures::lenient);
}

// Runs as lenient: a missing window or a failed hide still records hidden, and any error is
// dropped.
void hide_overlay_quietly(platform::Shell& shell, const AppState& state) {
  (void)hide_sequence(shell, state, Failures::lenient);
}

void toggle_overlay_quietly(platform::Shell& shell, const AppState& state) {
  if (read_visible(state)) {
    (void)hide_sequence(shell, state, Failures::quiet);
  } else {
    (void)show_sequence(shell, state, Failures::quiet);
  }
}

void show_overlay_quietly(platform::Shell& shell, const AppState& state) {
  (void)show_sequence(shell, state, Failures::quiet);
}

Status show_overlay(platform::Shell& shell, const AppState& state) {
  return show_sequence(shell, state, Failures::strict);
}

Status hide_overlay(platform::Shell& shell, const AppState& state) {
  return hide_sequence(shell, state, Failures::strict);
}

Result<bool> toggle_overlay(platform::Shell& shell, const AppState& state) {
  bool hide = read_visible(state);
  // The flag is read once before the step; the result is the opposite of that reading, and a
  // failed step returns its error instead.
  WEXLY_TRY(hide ? hide_sequence(shell, state, Failures::strict) : show_sequence(shell, state, Failures::strict));
  return !hide;
}

bool get_overlay_visible(const AppState& state) { return read_visible(state); }

Status reload_overlay(platform::Shell& shell) {
  auto window = shell.find_window(kOverlayLabel);
  // With no window there is nothing to reload, which counts as success.
  if (!window) return ok_status();
  if (auto reloaded = window->eval("location.reload()"); !reloaded) {
    return error("Failed to reload overlay: " + reloaded.error());
  }
  return ok_status();
}

Status open_overlay_devtools(platform::Shell& shell) {
  auto window = shell.find_window(kOverlayLabel);
  // Unlike reload, a missing window is an error here; the devtools call's own result is ignored.
  if (!window) return error("Overlay window not found");
  (void)window->open_devtools();
  return ok_status();
}

}  // namespace wexly::app
