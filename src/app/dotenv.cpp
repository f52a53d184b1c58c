#include "app/dotenv.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <unordered_set>

#include "util/file.hpp"
#include "util/text.hpp"

namespace wexly::app {
namespace {

// Unicode White_Space.
bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_start(std::string_view text) {
  while (!text.empty()) {
    std::size_t length = util::utf8_sequence_length(text);
    if (length == 0 || !is_space(util::decode_utf8_sequence(text.substr(0, length)))) break;
    text.remove_prefix(length);
  }
  return text;
}

std::string_view trim_end(std::string_view text) {
  while (!text.empty()) {
    // Step back over continuation bytes to the start of the last code point.
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    if (!is_space(util::decode_utf8_sequence(text.substr(start)))) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

bool is_dotenv_key(std::string_view key) {
  return std::find(kDotenvKeys.begin(), kDotenvKeys.end(), key) != kDotenvKeys.end();
}

// A key from the file as it may appear in a line on a terminal.
std::string shown_key(std::string_view key) { return util::escape_controls(util::cut_text(key, 256)); }

// Other text from outside (an address, a folder's name), bounded as every
// quoted text is.
std::string shown_text(std::string_view text) { return util::escape_controls(util::cut_text(text)); }

std::string key_list(const std::vector<std::string>& keys) {
  std::string list;
  for (const auto& key : keys) {
    if (!list.empty()) list += ", ";
    list += shown_key(key);
  }
  return list;
}

// 1234567 as "1,234,567", whatever the locale.
std::string with_thousands(std::size_t number) {
  std::string digits = std::to_string(number);
  std::string grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  while (!text.empty()) {
    std::size_t length = util::utf8_sequence_length(text);
    if (length == 0) return false;
    text.remove_prefix(length);
  }
  return true;
}

void for_each_dotenv_entry(std::string_view text, const DotenvVisitor& visit) {
  // Editors on some systems start a UTF-8 file with a byte-order mark; it is
  // no part of the first key.
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r' && end != std::string_view::npos) line.remove_suffix(1);

    line = trim(line);
    if (line.empty() || line.front() == '#') continue;
    std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    std::string_view key = trim(line.substr(0, equals));
    std::string_view value = trim(line.substr(equals + 1));
    if (key.empty() || key.find('\0') != std::string_view::npos || value.find('\0') != std::string_view::npos) {
      continue;
    }
    visit(key, value);
  }
}

std::vector<EnvEntry> parse_dotenv(std::string_view text) {
  std::vector<EnvEntry> entries;
  for_each_dotenv_entry(text, [&](std::string_view key, std::string_view value) {
    entries.push_back({std::string(key), std::string(value)});
  });
  return entries;
}

DotenvChoice choose_dotenv_entries(std::string_view text) {
  DotenvChoice choice;
  // A hash set keeps the cost of each line independent of how many keys
  // came before it; the views point into `text`.
  std::unordered_set<std::string_view> other_keys;
  // Room for a key per line from the start: growing the table step by step
  // costs more than the lookups themselves in a file of a million keys.
  other_keys.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  for_each_dotenv_entry(text, [&](std::string_view key, std::string_view value) {
    if (!is_dotenv_key(key)) {
      if (!other_keys.insert(key).second) return;
      if (choice.other_keys.size() < kMaxNamedDotenvKeys) {
        choice.other_keys.emplace_back(key);
      } else {
        ++choice.more_other_keys;
      }
    } else if (value.size() > kMaxDotenvValueBytes) {
      if (std::find(choice.too_long_keys.begin(), choice.too_long_keys.end(), key) == choice.too_long_keys.end()) {
        choice.too_long_keys.emplace_back(key);
      }
    } else {
      choice.to_set.push_back({std::string(key), std::string(value)});
    }
  });
  return choice;
}

std::string ignored_keys_message(const DotenvChoice& choice) {
  std::string message;
  if (!choice.other_keys.empty()) {
    message += "wexly-desktop: .env: ignored " + key_list(choice.other_keys);
    if (choice.more_other_keys > 0) message += " and " + with_thousands(choice.more_other_keys) + " more";
    message += " (only RANKING_API_BASE and RANKING_WEBSITE_URL are read from it)\n";
  }
  if (!choice.too_long_keys.empty()) {
    message += "wexly-desktop: .env: ignored " + key_list(choice.too_long_keys);
    message += choice.too_long_keys.size() == 1 ? " (its value is over " : " (their values are over ";
    message += with_thousands(kMaxDotenvValueBytes) + " bytes)\n";
  }
  return message;
}

std::vector<std::string> dotenv_address_notes(const DotenvChoice& choice, const std::filesystem::path& file) {
  struct Address {
    std::string_view key;
    std::string_view what;
  };
  constexpr Address kAddresses[] = {{"RANKING_API_BASE", "ranking service"}, {"RANKING_WEBSITE_URL", "ranking website"}};
  std::vector<std::string> notes;
  for (const Address& address : kAddresses) {
    // The last line for the key is the one that holds.
    auto last = std::find_if(choice.to_set.rbegin(), choice.to_set.rend(),
                             [&](const EnvEntry& entry) { return entry.key == address.key; });
    if (last == choice.to_set.rend()) continue;
    notes.push_back(".env: " + std::string(address.what) + " " + shown_text(last->value) + " (from " +
                    shown_text(file.native()) + ")");
  }
  return notes;
}

std::optional<std::filesystem::path> executable_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || path.empty()) return std::nullopt;
  return path;
}

std::vector<std::filesystem::path> dotenv_candidates() {
  std::vector<std::filesystem::path> candidates;
  std::error_code ec;
  if (auto cwd = std::filesystem::current_path(ec); !ec && !cwd.empty()) candidates.push_back(cwd / ".env");
  if (auto exe = executable_path(); exe && exe->has_parent_path()) candidates.push_back(exe->parent_path() / ".env");
  return candidates;
}

std::vector<std::string> load_dotenv() {
  for (const auto& candidate : dotenv_candidates()) {
    struct stat info {};
    if (::stat(candidate.c_str(), &info) != 0) continue;
    // Only the first file that exists counts, even when it cannot be used.
    auto text = util::read_file(candidate, util::kMaxSmallFileBytes);
    if (!text || !*text || !is_valid_utf8(**text)) return {};
    DotenvChoice choice = choose_dotenv_entries(**text);
    for (const auto& entry : choice.to_set) ::setenv(entry.key.c_str(), entry.value.c_str(), 1);
    // Where the user's key is sent is said, as a .env can sit in a folder
    // the user did not write.
    std::vector<std::string> notes = dotenv_address_notes(choice, candidate);
    std::string message;
    for (const auto& note : notes) message += "wexly-desktop: " + note + "\n";
    message += ignored_keys_message(choice);
    if (!message.empty()) std::fwrite(message.data(), 1, message.size(), stderr);
    return notes;
  }
  return {};
}

}  // namespace wexly::app
