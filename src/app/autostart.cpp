#include "app/autostart.hpp"

#include <cstdlib>
#include <sstream>
#include <system_error>

#include "util/atomic_file.hpp"
#include "util/file.hpp"
#include "util/paths.hpp"

namespace wexly::app {
namespace {

constexpr std::string_view kEntryName = "wexly-desktop.desktop";

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// Hidden=true in the [Desktop Entry] group turns the entry off.
bool says_hidden(const std::string& text) {
  std::istringstream lines(text);
  std::string raw;
  bool in_main_group = false;
  while (std::getline(lines, raw)) {
    std::string_view line = trim(raw);
    if (!line.empty() && line.front() == '[') {
      in_main_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_main_group) continue;
    auto equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    if (trim(line.substr(0, equals)) == "Hidden" && trim(line.substr(equals + 1)) == "true") return true;
  }
  return false;
}

}  // namespace

std::string quote_exec_argument(std::string_view argument) {
  constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#`()";
  std::string quoted;
  if (argument.find_first_of(reserved) == std::string_view::npos) {
    quoted = argument;
  } else {
    quoted += '"';
    for (char c : argument) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
      quoted += c;
    }
    quoted += '"';
  }
  // Then a literal % (not a field code), and the escapes of every value.
  std::string literal;
  for (char c : quoted) literal += c == '%' ? std::string("%%") : std::string(1, c);
  return escape_entry_value(literal);
}

std::string escape_entry_value(std::string_view text) {
  std::string value;
  for (char c : text) {
    switch (c) {
      case '\\':
        value += "\\\\";
        break;
      case '\n':
        value += "\\n";
        break;
      case '\t':
        value += "\\t";
        break;
      case '\r':
        value += "\\r";
        break;
      default:
        value += c;
    }
  }
  return value;
}

Autostart::Autostart(AutostartEntry entry) : entry_(std::move(entry)) {}

Result<std::filesystem::path> Autostart::entry_path() {
  // Relative values are ignored, as the base-directory rules say.
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/') {
    return std::filesystem::path(config) / "autostart" / kEntryName;
  }
  auto home = util::home_dir();
  if (!home) return error("the home directory is unknown");
  return *home / ".config" / "autostart" / kEntryName;
}

std::string Autostart::entry_text() const {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.0\n"
         "Name=" + escape_entry_value(entry_.name) + "\n"
         "Comment=" + escape_entry_value(entry_.comment) + "\n"
         "Exec=" + quote_exec_argument(entry_.executable.string()) + "\n"
         "Icon=" + escape_entry_value(entry_.icon) + "\n"
         "Terminal=false\n";
}

Result<bool> Autostart::is_enabled() const {
  std::filesystem::path path = WEXLY_TRY(entry_path());
  std::error_code ec;
  auto status = std::filesystem::status(path, ec);
  if (status.type() == std::filesystem::file_type::not_found) return false;
  if (ec) return error(path.string() + ": " + ec.message());
  if (status.type() == std::filesystem::file_type::directory) return error(path.string() + " is a directory");
  // Read on the main thread: a FIFO or a device in the entry's place must
  // neither block it nor fill memory.
  auto opened = util::File::open_read(path);
  if (!opened || !*opened) return error("cannot open " + path.string());
  util::File& file = **opened;
  if (!file.is_regular_file()) return error("cannot read " + path.string());
  auto text = file.read_to_end(util::kMaxSmallFileBytes);
  if (!text) return error("cannot read " + path.string());
  return !says_hidden(*text);
}

Status Autostart::enable() const {
  if (entry_.executable.empty()) return error("the program's own path is unknown");
  std::filesystem::path path = WEXLY_TRY(entry_path());
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return error("cannot create " + path.parent_path().string() + ": " + ec.message());
  return util::write_file_atomically(path, entry_text(), 0644);
}

Status Autostart::disable() const {
  std::filesystem::path path = WEXLY_TRY(entry_path());
  std::error_code ec;
  std::filesystem::remove(path, ec);
  if (ec) return error("cannot remove " + path.string() + ": " + ec.message());
  return ok_status();
}

}  // namespace wexly::app
