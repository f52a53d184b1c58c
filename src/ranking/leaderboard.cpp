#include "ranking/leaderboard.hpp"

#include <array>
#include <cmath>
#include <limits>

#include "ranking/ranking_service.hpp"
#include "util/http.hpp"
#include "util/log.hpp"
#include "util/strict_json.hpp"

namespace wexly::app {
namespace {

namespace json = util::json;
namespace http = util::http;

Result<RankingLeaderboardEntry> read_entry(json::Element value) {
  static constexpr std::array<std::string_view, 4> kNames = {"rank", "user_hash", "username", "value"};
  auto fields = WEXLY_TRY(json::read_fields(value, kNames));
  for (std::size_t required : {0u, 1u, 3u})
    if (!fields[required]) return json::missing_field(kNames[required]);
  RankingLeaderboardEntry entry;
  entry.rank = WEXLY_TRY(json::read_u64(*fields[0]));
  entry.user_hash = std::string(WEXLY_TRY(json::read_string(*fields[1])));
  if (auto username = WEXLY_TRY(json::read_optional_string(fields[2]))) entry.username = std::string(*username);
  entry.value = WEXLY_TRY(json::read_f64(*fields[3]));
  return entry;
}

std::uint64_t saturating_whole(double value) {
  constexpr double kTwoTo64 = 18446744073709551616.0;
  if (!(value > 0)) return 0;  // negative, zero and NaN
  if (value >= kTwoTo64) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);  // drops the fraction
}

}  // namespace

nlohmann::ordered_json to_json(const LeaderboardEntry& entry) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["username"] = entry.username;
  out["points"] = entry.points;
  out["games_played"] = entry.games_played;
  return out;
}

nlohmann::ordered_json to_json(const std::vector<LeaderboardEntry>& entries) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& entry : entries) out.push_back(to_json(entry));
  return out;
}

Result<RankingLeaderboardResponse> read_leaderboard_response(std::string_view body) {
  simdjson::dom::parser parser;
  json::Element root = WEXLY_TRY(json::parse(parser, body));
  static constexpr std::array<std::string_view, 2> kNames = {"entries", "total_count"};
  auto fields = WEXLY_TRY(json::read_fields(root, kNames));
  for (std::size_t required : {0u, 1u})
    if (!fields[required]) return json::missing_field(kNames[required]);
  RankingLeaderboardResponse response;
  json::Element entries = *fields[0];
  if (!entries.is_array()) return json::type_error(entries, "a sequence");
  for (auto item : simdjson::dom::array(entries)) response.entries.push_back(WEXLY_TRY(read_entry(item)));
  response.total_count = WEXLY_TRY(json::read_u64(*fields[1]));
  return response;
}

LeaderboardEntry to_leaderboard_entry(const RankingLeaderboardEntry& entry) {
  LeaderboardEntry row;
  row.username = entry.username ? *entry.username : "User #" + std::to_string(entry.rank);
  row.points = saturating_whole(entry.value);
  row.games_played = 0;
  return row;
}

Result<std::vector<LeaderboardEntry>> get_leaderboard(http::Deadline deadline) {
  std::string url = stats::ranking_api_base() + "/api/leaderboard/weighted?scope=individual&limit=50";
  log::info(log::kApp, "[get_leaderboard] Fetching from ranking API: " + http::without_user_info(url));
  auto response = http::send({http::Method::get, url, std::nullopt, deadline});
  if (!response) {
    log::warn(log::kApp, "[get_leaderboard] Request error: " + response.error());
    return error("Failed to fetch leaderboard: " + response.error());
  }
  if (!response->success()) {
    std::string status = http::status_text(response->status);
    std::string text = http::body_text(*response);
    log::warn(log::kApp, "[get_leaderboard] Non-success status " + status + " body " + text);
    return error("Failed to fetch leaderboard: " + status + " - " + text);
  }
  auto parsed = response->body_error ? Result<RankingLeaderboardResponse>(error(*response->body_error))
                                     : read_leaderboard_response(response->body);
  if (!parsed) {
    log::warn(log::kApp, "[get_leaderboard] Failed to parse response: " + parsed.error());
    return error("Failed to parse leaderboard response: " + parsed.error());
  }
  std::vector<LeaderboardEntry> rows;
  rows.reserve(parsed->entries.size());
  for (const auto& entry : parsed->entries) rows.push_back(to_leaderboard_entry(entry));
  log::info(log::kApp, "[get_leaderboard] Retrieved " + std::to_string(rows.size()) + " entries from ranking API");
  return rows;
}

}  // namespace wexly::app
