// The optional .env file: KEY=VALUE lines applied to the process
// environment at start-up, before anything reads it. Only the program's own
// settings are taken from it: a .env sits in whatever folder the program was
// started from, so it must not reach variables that make this process or its
// children load or run other code (LD_PRELOAD, GTK_MODULES, PATH, ...).
#pragma once

#include <array>
#include <cstddef>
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

// The keys a .env may set: the settings this program itself reads.
inline constexpr std::array<std::string_view, 2> kDotenvKeys = {"RANKING_API_BASE", "RANKING_WEBSITE_URL"};

// A longer value is skipped: an address of that size is no address, and
// every child process would inherit it (a huge one keeps WebKit's helpers
// from starting at all).
inline constexpr std::size_t kMaxDotenvValueBytes = 8192;

struct DotenvChoice {
  std::vector<EnvEntry> to_set;      // in file order, so a later line wins
  std::vector<std::string> ignored;  // keys of the skipped lines, in file order, each once
};

// Splits parsed entries into those to set (a key of kDotenvKeys with a value
// of at most kMaxDotenvValueBytes) and the keys of the rest. A skipped line
// counts as if it were not there: an earlier usable line for the same key
// stays in force.
DotenvChoice choose_dotenv_entries(const std::vector<EnvEntry>& entries);

// The one line (with its line feed) that names the ignored keys, never their
// values; empty when nothing was ignored.
std::string ignored_keys_message(const std::vector<std::string>& ignored);

// The candidates in order: ./.env, then .env beside the running executable.
std::vector<std::filesystem::path> dotenv_candidates();

// Applies the first candidate that exists. Every failure (unreadable file,
// text that is not UTF-8) is silent and sets nothing; a later line for the
// same key wins, and existing variables are overwritten. Lines that
// choose_dotenv_entries skips are named on standard error in one line.
void load_dotenv();

// The running executable, symbolic links resolved.
std::optional<std::filesystem::path> executable_path();

}  // namespace wexly::app
