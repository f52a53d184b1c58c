// The optional .env file: KEY=VALUE lines applied to the process
// environment at start-up, before anything reads it. Only the program's own
// settings are taken from it: a .env sits in whatever folder the program was
// started from, so it must not reach variables that make this process or its
// children load or run other code (LD_PRELOAD, GTK_MODULES, PATH, ...).
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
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

// Calls `visit` with the key and value of each entry of a .env text, in file
// order. No quoting, escapes, `export` or expansion: a line is trimmed,
// skipped when empty or a comment, split at its first "=", and key and value
// are trimmed. A byte-order mark at the very start of the text is skipped.
// `text` must be valid UTF-8; the views point into it.
using DotenvVisitor = std::function<void(std::string_view key, std::string_view value)>;
void for_each_dotenv_entry(std::string_view text, const DotenvVisitor& visit);

// The entries of a .env text, in file order (as for_each_dotenv_entry).
std::vector<EnvEntry> parse_dotenv(std::string_view text);

bool is_valid_utf8(std::string_view text);

// The keys a .env may set: the settings this program itself reads.
inline constexpr std::array<std::string_view, 2> kDotenvKeys = {"RANKING_API_BASE", "RANKING_WEBSITE_URL"};

// A longer value is skipped: an address of that size is no address, and
// every child process would inherit it (a huge one keeps WebKit's helpers
// from starting at all).
inline constexpr std::size_t kMaxDotenvValueBytes = 8192;

// Standard error names at most this many of the other keys, then how many
// more there are: a file of a million keys must not make a megabyte line.
inline constexpr std::size_t kMaxNamedDotenvKeys = 20;

struct DotenvChoice {
  std::vector<EnvEntry> to_set;  // in file order, so a later line wins
  // Keys the program does not read: the first kMaxNamedDotenvKeys distinct
  // ones in file order, and how many distinct ones follow.
  std::vector<std::string> other_keys;
  std::size_t more_other_keys = 0;
  // The program's own keys skipped for a value over kMaxDotenvValueBytes,
  // in file order, each once.
  std::vector<std::string> too_long_keys;
};

// Splits the entries of a .env text into those to set (a key of kDotenvKeys
// with a value of at most kMaxDotenvValueBytes) and the keys of the rest.
// A skipped line counts as if it were not there: an earlier usable line for
// the same key stays in force. Time and memory are linear in the text.
DotenvChoice choose_dotenv_entries(std::string_view text);

// The lines (each with its line feed) that name the skipped keys, never
// their values: one for the keys the program does not read, one for its own
// keys with an over-long value; empty when nothing was skipped.
std::string ignored_keys_message(const DotenvChoice& choice);

// One text per address the .env set, naming the address that holds and
// `file`, e.g. ".env: ranking service https://example.test (from
// /home/me/project/.env)": the service's address first, then the website's.
std::vector<std::string> dotenv_address_notes(const DotenvChoice& choice, const std::filesystem::path& file);

// The candidates in order: ./.env, then .env beside the running executable.
std::vector<std::filesystem::path> dotenv_candidates();

// Applies the first candidate that exists. Every failure (unreadable file,
// text that is not UTF-8) is silent and sets nothing; a later line for the
// same key wins, and existing variables are overwritten. Standard error
// gets the address notes (after "wexly-desktop: ") and the lines that name
// the skipped keys. Returns the address notes, for the log once it is up.
std::vector<std::string> load_dotenv();

// The running executable, symbolic links resolved.
std::optional<std::filesystem::path> executable_path();

}  // namespace wexly::app
