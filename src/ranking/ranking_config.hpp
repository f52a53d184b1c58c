// The installation's identity towards the ranking service and its sharing
// flags, kept in ~/.mezzik/ranking.json.
//
// `user_hash` is the user's only key to their standing at the service, so
// the file is private (mode 0600), written atomically, and never replaced
// while it still holds something that could not be read.
#pragma once

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"
#include "util/shared.hpp"
#include "util/strict_json.hpp"

namespace wexly::stats {

// What the sync may share. Only tokens, daily_breakdown and hour_activity
// change the sync body; the others travel as flags.
struct SyncSettings {
  bool tokens = true;
  bool messages = true;
  bool sessions = true;
  bool tool_calls = true;
  bool prompts = false;
  bool prompt_hashes = true;
  bool daily_breakdown = true;
  bool model_names = true;
  bool hour_activity = true;
  bool operator==(const SyncSettings&) const = default;
};

struct RankingConfig {
  std::string user_hash;
  std::optional<std::string> username;
  std::optional<std::string> team_hash;
  std::optional<std::string> team_name;
  SyncSettings sync_settings;
  std::optional<std::string> last_synced;  // UTC RFC 3339, written by the sync
  bool operator==(const RankingConfig&) const = default;
};

// Compact JSON values, keys in declaration order, absent values as null.
nlohmann::ordered_json to_json(const SyncSettings& settings);
nlohmann::ordered_json to_json(const RankingConfig& config);

// The 18-line file form.
std::string to_file_text(const RankingConfig& config);

// Strict reading of the file's text.
Result<RankingConfig> read_ranking_config(std::string_view text);

// The `settings` argument of update_sync_settings, already parsed: object
// (a repeated key keeps its last value) or array of up to nine flags.
Result<SyncSettings> read_sync_settings(util::json::Element value);

// ~/.mezzik/ranking.json (./.mezzik/ranking.json without a home directory).
// Creates ~/.mezzik on every call; a failure there shows up at the write.
std::filesystem::path ranking_config_path();

// Writes the whole file atomically with mode 0600.
Status write_config(const RankingConfig& config);

// write_config, with a failure logged.
Status save_config(const RankingConfig& config);

// "abcdef12..." : how an identity appears in log lines.
std::string short_hash(std::string_view user_hash);

class RankingEngine {
 public:
  // Reads ranking.json, or makes and saves a new identity when there is
  // none. A damaged file is kept under a backup name first (see
  // recover_damaged_file).
  // Never fails.
  static RankingEngine create();
  explicit RankingEngine(RankingConfig initial) : config(std::move(initial)) {}

  // Replaces the record and saves it. The caller holds the engine's lock.
  void update_config(RankingConfig replacement);

  // Saves the record (a failure is logged); the caller holds the lock.
  void save();

  RankingConfig config;
  // False while the identity exists only in memory: it was made at this
  // start and could not be saved, so the next start would make another one.
  // No sync is sent then, or the service would count a new user at every
  // start; any later successful save ends it.
  bool identity_kept = true;
  // Whether the sync has logged why it is not sent (once).
  bool unkept_identity_reported = false;
  // When the last sync attempt was stamped; memory only.
  std::optional<std::chrono::steady_clock::time_point> last_sync;
  // A problem found while the engine was built, before any log writer was
  // installed; the first sync logs it.
  std::optional<std::string> startup_problem;
};

using RankingHandle = Shared<RankingEngine>;

}  // namespace wexly::stats
