#include "app/autostart.hpp"

#include <cstdlib>
#include <sstream>
#include <system_error>

#include "app/dotenv.hpp"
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

Status check_entry_program(std::string_view path) {
  constexpr std::string_view cannot = "a desktop entry cannot start a program whose path ";
  if (!is_valid_utf8(path)) return error(std::string(cannot) + "is not valid UTF-8");
  for (char c : path) {
    auto byte = static_cast<unsigned char>(c);
    // Line feed, tab and carriage return have escapes; no other control
    // character may stand in an entry.
    bool escaped = c == '\n' || c == '\t' || c == '\r';
    if ((byte < 0x20 || byte == 0x7F) && !escaped) return error(std::string(cannot) + "holds a control character");
  }
  // GLib looks the program up before it turns %% into %, and a single %
  // starts a field code: either way the session would not start it.
  if (path.find('%') != std::string_view::npos) return error(std::string(cannot) + "holds a %");
  return ok_status();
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

Result<std::string> Autostart::entry_text() const {
  std::string program = entry_.executable.string();
  WEXLY_TRY(check_entry_program(program));
  // TryExec is a plain string: once the program is gone, the session skips
  // the entry instead of failing at every login.
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.0\n"
         "Name=" + escape_entry_value(entry_.name) + "\n"
         "Comment=" + escape_entry_value(entry_.comment) + "\n"
         "TryExec=" + escape_entry_value(program) + "\n"
         "Exec=" + quote_exec_argument(program) + "\n"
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
  // Checked first: an entry that cannot be written leaves what is there.
  std::string text = WEXLY_TRY(entry_text());
  std::filesystem::path path = WEXLY_TRY(entry_path());
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return error("cannot create " + path.parent_path().string() + ": " + ec.message());
  return util::write_file_atomically(path, text, 0644);
}

Status Autostart::disable() const {
  std::filesystem::path path = WEXLY_TRY(entry_path());
  std::error_code ec;
  std::filesystem::remove(path, ec);
  if (ec) return error("cannot remove " + path.string() + ": " + ec.message());
  return ok_status();
}

}  // namespace wexly::app
