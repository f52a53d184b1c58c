#include "ranking/ranking_config.hpp"

#include <sys/types.h>
#include <uuid/uuid.h>

#include <array>

#include "util/atomic_file.hpp"
#include "util/file.hpp"
#include "util/log.hpp"
#include "util/paths.hpp"

namespace wexly::stats {
namespace {

namespace json = util::json;

constexpr std::array<std::string_view, 9> kFlagNames = {
    "tokens",          "messages",    "sessions",     "tool_calls", "prompts", "prompt_hashes",
    "daily_breakdown", "model_names", "hour_activity"};

// Declaration order, which is also the order of the array form.
constexpr std::array<std::string_view, 6> kConfigNames = {"user_hash", "username",      "team_hash",
                                                          "team_name", "sync_settings", "last_synced"};

std::array<bool*, 9> flags_of(SyncSettings& s) {
  return {&s.tokens,  &s.messages,      &s.sessions,        &s.tool_calls,   &s.prompts,
          &s.prompt_hashes, &s.daily_breakdown, &s.model_names, &s.hour_activity};
}

std::array<bool, 9> values_of(const SyncSettings& s) {
  return {s.tokens,        s.messages,        s.sessions,    s.tool_calls,   s.prompts,
          s.prompt_hashes, s.daily_breakdown, s.model_names, s.hour_activity};
}

// JSON text of a string or null, standard escaping, non-ASCII kept as is.
std::string json_text(const std::string& value) {
  return nlohmann::json(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string json_text(const std::optional<std::string>& value) { return value ? json_text(*value) : "null"; }

std::optional<std::size_t> index_of(std::string_view key, const auto& names) {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == key) return i;
  return std::nullopt;
}

// Shared by the file (a repeated flag is an error) and the command argument
// (already parsed, so a repeated flag keeps its last value).
Result<SyncSettings> read_settings(json::Element value, bool repeated_is_error) {
  if (!value.is_object() && !value.is_array()) return json::type_error(value, "struct SyncSettings");
  SyncSettings settings;
  auto flags = flags_of(settings);
  if (value.is_object()) {
    // In the file every member is read as it comes. For the argument only
    // the last member of a flag exists, so earlier ones are not read at all.
    std::array<std::optional<json::Element>, 9> last{};
    for (auto member : simdjson::dom::object(value)) {
      auto i = index_of(member.key, kFlagNames);
      if (!i) continue;
      if (last[*i] && repeated_is_error) return json::duplicate_field(kFlagNames[*i]);
      if (repeated_is_error) WEXLY_TRY(json::read_bool(member.value));
      last[*i] = member.value;
    }
    for (std::size_t i = 0; i < last.size(); ++i) {
      if (last[i]) *flags[i] = WEXLY_TRY(json::read_bool(*last[i]));
    }
    return settings;
  }
  simdjson::dom::array items(value);
  if (items.size() > kFlagNames.size()) return json::invalid_length(items.size(), 0, kFlagNames.size());
  std::size_t i = 0;
  for (auto item : items) *flags[i++] = WEXLY_TRY(json::read_bool(item));
  return settings;
}

std::string new_user_hash() {
  uuid_t id;
  uuid_generate_random(id);
  char text[37];
  uuid_unparse_lower(id, text);
  return std::string(text, 36);
}

constexpr mode_t kPrivateMode = 0600;

// Finds `"user_hash": "<text>"` as a member in text that does not parse as
// a whole (truncated, stray bytes); the string literal itself must be valid.
std::optional<std::string> scan_user_hash(std::string_view text) {
  constexpr std::string_view kKey = "\"user_hash\"";
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  for (std::size_t at = text.find(kKey); at != std::string_view::npos; at = text.find(kKey, at + 1)) {
    std::size_t before = at;
    while (before > 0 && is_space(text[before - 1])) --before;
    if (before == 0 || (text[before - 1] != '{' && text[before - 1] != ',')) continue;
    std::size_t pos = at + kKey.size();
    while (pos < text.size() && is_space(text[pos])) ++pos;
    if (pos >= text.size() || text[pos] != ':') continue;
    ++pos;
    while (pos < text.size() && is_space(text[pos])) ++pos;
    if (pos >= text.size() || text[pos] != '"') continue;
    std::size_t end = pos + 1;
    while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
    if (end >= text.size()) continue;
    simdjson::dom::parser parser;
    auto literal = json::parse(parser, text.substr(pos, end - pos + 1));
    if (!literal || !literal->is_string()) continue;
    return std::string(std::string_view(*literal));
  }
  return std::nullopt;
}

// What can still be read from a file that failed the strict rules: each
// known field that reads on its own (the first of repeated keys), and
// otherwise a user_hash found in the raw text.
RankingConfig salvage(std::string_view text) {
  RankingConfig config;
  simdjson::dom::parser parser;
  auto root = json::parse_record(parser, text);
  if (!root || !(root->is_object() || root->is_array())) {
    config.user_hash = scan_user_hash(text).value_or("");
    return config;
  }
  std::array<std::optional<json::Element>, 6> fields{};
  if (root->is_object()) {
    for (auto member : simdjson::dom::object(*root)) {
      auto i = index_of(member.key, kConfigNames);
      if (i && !fields[*i]) fields[*i] = member.value;
    }
  } else {
    std::size_t i = 0;
    for (auto item : simdjson::dom::array(*root)) {
      if (i == fields.size()) break;
      fields[i++] = item;
    }
  }
  auto text_of = [&](std::size_t i) -> std::optional<std::string> {
    if (!fields[i]) return std::nullopt;
    auto value = json::read_string(*fields[i]);  // an unreadable value is no text
    if (!value) return std::nullopt;
    return std::string(*value);
  };
  config.user_hash = text_of(0).value_or("");
  config.username = text_of(1);
  config.team_hash = text_of(2);
  config.team_name = text_of(3);
  config.last_synced = text_of(5);
  if (fields[4]) {
    if (auto settings = read_settings(*fields[4], false)) config.sync_settings = *settings;
  }
  return config;
}

RankingConfig new_identity() {
  RankingConfig config;
  config.user_hash = new_user_hash();
  return config;
}

// A ranking.json that exists but does not read is kept under a backup name
// before anything new is written, and keeps its identity when one can be
// found. The file stays in place until the new one replaces it, so a crash
// in between costs nothing.
RankingEngine recover_damaged_file(const std::filesystem::path& path, const std::optional<std::string>& text,
                                   const std::string& why) {
  RankingConfig config = text ? salvage(*text) : RankingConfig{};
  bool kept_identity = !config.user_hash.empty();
  if (!kept_identity) config = new_identity();

  std::string problem = "[ranking] " + path.string() + " could not be read (" + why + "); ";
  // The copy holds the identity too, so it is as private as the file.
  // A salvaged identity stays on disk in the damaged file (or its copy),
  // where the next start finds it again; a new one only once it is saved.
  bool kept_on_disk = kept_identity;
  if (auto backup = util::keep_damaged_copy(path, kPrivateMode)) {
    kept_on_disk = save_config(config).ok() || kept_identity;
    problem += "kept it as " + backup->string() + "; ";
  } else {
    // Nothing is written: a file that can be neither linked, copied nor
    // renamed cannot be replaced by the atomic save either, so later saves
    // fail (and are logged) rather than destroy it.
    problem += "it could not be moved aside and is left in place; ";
  }
  problem += kept_identity ? "kept its identity " + short_hash(config.user_hash)
                           : "made a new identity " + short_hash(config.user_hash);
  RankingEngine engine(std::move(config));
  engine.startup_problem = problem;
  engine.identity_kept = kept_on_disk;
  return engine;
}

}  // namespace

nlohmann::ordered_json to_json(const SyncSettings& settings) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  auto values = values_of(settings);
  for (std::size_t i = 0; i < kFlagNames.size(); ++i) out[std::string(kFlagNames[i])] = values[i];
  return out;
}

nlohmann::ordered_json to_json(const RankingConfig& config) {
  auto optional = [](const std::optional<std::string>& v) -> nlohmann::ordered_json {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
  };
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["user_hash"] = config.user_hash;
  out["username"] = optional(config.username);
  out["team_hash"] = optional(config.team_hash);
  out["team_name"] = optional(config.team_name);
  out["sync_settings"] = to_json(config.sync_settings);
  out["last_synced"] = optional(config.last_synced);
  return out;
}

std::string to_file_text(const RankingConfig& config) {
  std::string out = "{\n";
  out += "  \"user_hash\": " + json_text(config.user_hash) + ",\n";
  out += "  \"username\": " + json_text(config.username) + ",\n";
  out += "  \"team_hash\": " + json_text(config.team_hash) + ",\n";
  out += "  \"team_name\": " + json_text(config.team_name) + ",\n";
  out += "  \"sync_settings\": {\n";
  auto values = values_of(config.sync_settings);
  for (std::size_t i = 0; i < kFlagNames.size(); ++i) {
    out += "    \"" + std::string(kFlagNames[i]) + "\": " + (values[i] ? "true" : "false");
    out += i + 1 < kFlagNames.size() ? ",\n" : "\n";
  }
  out += "  },\n";
  out += "  \"last_synced\": " + json_text(config.last_synced) + "\n";
  out += "}";
  return out;
}

Result<RankingConfig> read_ranking_config(std::string_view text) {
  simdjson::dom::parser parser;
  // Unknown members are skipped whatever their value, however deep it nests.
  json::Element root = WEXLY_TRY(json::parse_record(parser, text));
  if (!root.is_object() && !root.is_array()) return json::type_error(root, "struct RankingConfig");
  auto fields = WEXLY_TRY(json::read_fields(root, kConfigNames, 1));
  RankingConfig config;
  if (!fields[0]) return json::missing_field("user_hash");
  config.user_hash = std::string(WEXLY_TRY(json::read_string(*fields[0])));
  std::array<std::optional<std::string>*, 6> optionals = {nullptr,           &config.username, &config.team_hash,
                                                          &config.team_name, nullptr,          &config.last_synced};
  for (std::size_t i : {1u, 2u, 3u, 5u}) {
    if (auto value = WEXLY_TRY(json::read_optional_string(fields[i]))) *optionals[i] = std::string(*value);
  }
  if (fields[4]) config.sync_settings = WEXLY_TRY(read_settings(*fields[4], true));
  return config;
}

Result<SyncSettings> read_sync_settings(util::json::Element value) { return read_settings(value, false); }

std::filesystem::path ranking_config_path() { return util::mezzik_dir() / "ranking.json"; }

Status write_config(const RankingConfig& config) {
  return util::write_file_atomically(ranking_config_path(), to_file_text(config), kPrivateMode);
}

Status save_config(const RankingConfig& config) {
  Status written = write_config(config);
  if (!written) log::error(log::kRanking, "[ranking] Failed to save config: " + written.error());
  return written;
}

std::string short_hash(std::string_view user_hash) {
  // The first 8 characters, but never more than half of a short identity.
  std::size_t chars = 0;
  for (unsigned char c : user_hash) chars += (c & 0xC0) != 0x80;
  std::size_t keep = std::min<std::size_t>(8, chars / 2);
  std::size_t end = 0;
  std::size_t seen = 0;
  for (; end < user_hash.size(); ++end) {
    bool starts_char = (static_cast<unsigned char>(user_hash[end]) & 0xC0) != 0x80;
    if (starts_char && seen++ == keep) break;
  }
  return std::string(user_hash.substr(0, end)) + "...";
}

RankingEngine RankingEngine::create() {
  std::filesystem::path path = ranking_config_path();
  // Nothing writes ranking.json yet, so any temporary file is left from a
  // write that was cut short (and may hold an identity).
  util::remove_stale_temporaries(path);
  auto text = util::read_file(path, util::kMaxSmallFileBytes);
  if (text && !*text) {
    RankingConfig config = new_identity();
    bool saved = save_config(config).ok();
    log::info(log::kRanking, "[ranking] Created new identity: " + short_hash(config.user_hash));
    RankingEngine engine(std::move(config));
    engine.identity_kept = saved;
    return engine;
  }
  if (!text) return recover_damaged_file(path, std::nullopt, text.error());
  auto parsed = read_ranking_config(**text);
  if (!parsed) return recover_damaged_file(path, *text, parsed.error());
  return RankingEngine(std::move(*parsed));
}

void RankingEngine::update_config(RankingConfig replacement) {
  config = std::move(replacement);
  save();
}

void RankingEngine::save() {
  if (save_config(config)) identity_kept = true;
}

}  // namespace wexly::stats
