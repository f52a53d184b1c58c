// Launch at login as an XDG autostart entry:
// $XDG_CONFIG_HOME/autostart/wexly-desktop.desktop (default ~/.config).
// Launch at login is on when the entry exists and is not Hidden=true.
#pragma once

#include <filesystem>
#include <string>

#include "util/result.hpp"

namespace wexly::app {

class Autostart {
 public:
  // The entry for `product_name`, starting `executable` with no arguments.
  Autostart(std::string product_name, std::filesystem::path executable);

  // Where the entry lives, or why that is unknown.
  static Result<std::filesystem::path> entry_path();

  Result<bool> is_enabled() const;
  Status enable() const;   // writes the entry (again)
  Status disable() const;  // removes the entry; nothing to do when absent

  // The entry's text.
  std::string entry_text() const;

 private:
  std::string product_name_;
  std::filesystem::path executable_;
};

// Quotes one Exec= argument as desktop entries require.
std::string quote_exec_argument(std::string_view argument);

}  // namespace wexly::app
