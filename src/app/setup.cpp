/*
 * Wires the shell's user-facing events to the overlay. run_setup builds the tray from kTrayMenu,
 * registers the global shortcut, shows the overlay and hands the refresh to the file watcher. The
 * handle_ functions turn tray clicks, menu choices, shortcut presses, close requests and later
 * starts into showing or hiding the overlay. The tray menu table is read both by set-up, which
 * creates one item per entry in table order, and by handle_tray_menu, which finds an entry by its
 * id.
 */
#include "app/setup.hpp"

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "app/overlay.hpp"
#include "app/shell_commands.hpp"
#include "app/watcher.hpp"
#include "util/log.hpp"

namespace wexly::app {
namespace {

// The tray menu, top to bottom: each item's id, its first text and what
// choosing it does.
struct TrayEntry {
  std::string_view id;
  std::string_view text;
  // A plain function pointer, so the captureless lambdas in the table convert to it and the table
  // can be constexpr.
  void (*choose)(Services&);
};

// The table and set-up's search both use this, so the item picked out after creation is the
// table's toggle entry.
constexpr std::string_view kToggleItem = "toggle";

constexpr std::array<TrayEntry, 2> kTrayMenu{{
    {kToggleItem, "Show Widget", [](Services& s) { toggle_overlay_quietly(s.shell, s.state); }},
    {"quit", "Quit", [](Services& s) { quit_app(s.shell); }},
}};

}  // namespace

Status run_setup(Services& services, const std::vector<std::string>& start_notes) {
  platform::Shell& shell = services.shell;
  log::info(log::kApp, "=== Wexly Rankings Widget Starting ===");
  for (const auto& note : start_notes) log::info(log::kApp, note);

  std::vector<std::shared_ptr<platform::TrayMenuItem>> items;
  // WEXLY_TRY leaves run_setup with the error of the first item that cannot be made, before any
  // tray exists.
  for (const TrayEntry& entry : kTrayMenu)
    items.push_back(WEXLY_TRY(shell.create_menu_item(std::string(entry.id), std::string(entry.text))));
  for (const auto& item : items) {
    // The overlay keeps the toggle item's text in step with the window.
    if (item->id() == kToggleItem) *services.state.toggle_item.lock() = item;
  }
  // Moving the items away is fine: state keeps its own shared pointer to the toggle item.
  WEXLY_TRY(shell.create_tray(std::move(items)));

  if (auto registered = shell.register_shortcut("Alt+Space"); registered) {
    log::info(log::kApp, "[shortcut] registered Alt/Super+Space successfully");
  } else {
    // The widget stays usable from the tray without the shortcut.
    log::error(log::kApp, "[shortcut] failed to register Alt/Super+Space: " + registered.error());
  }

  (void)show_overlay_leniently(shell, services.state);
  // The lambda holds services by reference, which holds because Services lives until the process
  // ends; the first refresh runs inside this call, on this thread.
  start_file_watcher([&services] { refresh(services.refresh); }, services.refresh_period);
  return ok_status();
}

void handle_tray_menu(Services& services, std::string_view item_id) {
  for (const TrayEntry& entry : kTrayMenu) {
    // An id that matches no entry does nothing.
    if (entry.id == item_id) return entry.choose(services);
  }
}

void handle_tray_icon(Services& services, const platform::TrayIconEvent& event) {
  // Only the release of a left click toggles, so one click does not toggle twice on press and
  // release.
  if (event.kind == platform::TrayIconEventKind::click && event.button == platform::MouseButton::left &&
      event.state == platform::ButtonState::up) {
    toggle_overlay_quietly(services.shell, services.state);
  }
}

void handle_shortcut(Services& services, const platform::Shortcut& shortcut, platform::ShortcutState state) {
  if (state != platform::ShortcutState::pressed || shortcut.key != "space") return;
  // Exactly one of Alt or Super with no other modifier: Alt+Shift+Space or Alt+Super+Space do
  // nothing.
  bool only_alt = shortcut.alt && !shortcut.super && !shortcut.ctrl && !shortcut.shift;
  bool only_super = shortcut.super && !shortcut.alt && !shortcut.ctrl && !shortcut.shift;
  if (!only_alt && !only_super) return;
  bool visible = false;
  {
    // The flag's lock ends with this block, so it is not held while the overlay functions run.
    auto flag = services.state.overlay_visible.lock();
    visible = *flag;
  }
  if (visible) {
    hide_overlay_quietly(services.shell, services.state);
  } else {
    (void)show_overlay_leniently(services.shell, services.state);
  }
}

void handle_close_request(Services& services, std::string_view label) {
  // As the page's hide: a window that could not be hidden keeps its state.
  if (label == kOverlayLabel) (void)hide_overlay(services.shell, services.state);
}

void handle_another_start(Services& services) { show_overlay_quietly(services.shell, services.state); }

}  // namespace wexly::app
