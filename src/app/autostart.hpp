// Launch at login as an XDG autostart entry:
// $XDG_CONFIG_HOME/autostart/wexly-desktop.desktop (default ~/.config).
// Launch at login is on when the entry exists and is not Hidden=true.
#pragma once

#include <filesystem>
#include <string>

#include "util/result.hpp"

namespace wexly::app {

// What the entry says: how menus and session managers name and show it,
// and the program it starts with no arguments.
struct AutostartEntry {
  std::string name;     // the product name
  std::string comment;  // the description
  std::string icon;     // an icon theme name
  std::filesystem::path executable;
};

class Autostart {
 public:
  explicit Autostart(AutostartEntry entry);

  // Where the entry lives, or why that is unknown.
  static Result<std::filesystem::path> entry_path();

  Result<bool> is_enabled() const;
  Status enable() const;   // writes the entry (again)
  Status disable() const;  // removes the entry; nothing to do when absent

  // The entry's text, or why no entry can start the program: its path must
  // be UTF-8 and hold no % and no control character but line feed, tab and
  // carriage return.
  Result<std::string> entry_text() const;

 private:
  AutostartEntry entry_;
};

// Quotes one Exec= argument as desktop entries require.
std::string quote_exec_argument(std::string_view argument);
// Escapes a string value of a desktop entry (backslash, line breaks, tabs).
std::string escape_entry_value(std::string_view value);

}  // namespace wexly::app
