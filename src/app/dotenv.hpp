// The optional .env file: KEY=VALUE lines applied to the process
// environment at start-up, before anything reads it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wexly::app {

struct EnvEntry {
  std::string key;
  std::string value;
  bool operator==(const EnvEntry&) const = default;
};

// The entries of a .env text, in file order. No quoting, escapes, `export`
// or expansion: a line is trimmed, skipped when empty or a comment, split at
// its first "=", and key and value are trimmed. A byte-order mark at the very
// start of the text is skipped. `text` must be valid UTF-8.
std::vector<EnvEntry> parse_dotenv(std::string_view text);

bool is_valid_utf8(std::string_view text);

// The candidates in order: ./.env, then .env beside the running executable.
std::vector<std::filesystem::path> dotenv_candidates();

// Applies the first candidate that exists. Every failure (unreadable file,
// text that is not UTF-8) is silent and sets nothing; a later line for the
// same key wins, and existing variables are overwritten.
void load_dotenv();

// The running executable, symbolic links resolved.
std::optional<std::filesystem::path> executable_path();

}  // namespace wexly::app
