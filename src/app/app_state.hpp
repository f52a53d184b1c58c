// The shell's own state: the overlay's visible flag and the tray menu's
// toggle item, each behind its own lock. Copies share the same state.
#pragma once

#include <memory>

#include "platform/shell.hpp"
#include "util/shared.hpp"

namespace wexly::app {

struct AppState {
  // True while the overlay is shown, as the last show or hide left it.
  Shared<bool> overlay_visible{false};
  // The tray menu item "toggle", once the set-up step has made it.
  Shared<std::shared_ptr<platform::TrayMenuItem>> toggle_item{nullptr};
};

}  // namespace wexly::app
