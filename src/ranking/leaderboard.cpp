#include "ranking/leaderboard.hpp"

#include <array>
#include <cmath>
#include <limits>

#include "ranking/ranking_service.hpp"
#include "util/http.hpp"
#include "util/log.hpp"
#include "util/strict_json.hpp"
#include "util/text.hpp"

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

// The answer's entries, each made into a `Row` by `map` as it is read, so
// the answer's own records are never held all at once beside the rows.
template <class Row, class Map>
Result<std::vector<Row>> read_rows(json::Element root, std::uint64_t& total_count, Map map) {
  static constexpr std::array<std::string_view, 2> kNames = {"entries", "total_count"};
  auto fields = WEXLY_TRY(json::read_fields(root, kNames));
  for (std::size_t required : {0u, 1u})
    if (!fields[required]) return json::missing_field(kNames[required]);
  json::Element entries = *fields[0];
  if (!entries.is_array()) return json::type_error(entries, "a sequence");
  simdjson::dom::array items(entries);
  std::vector<Row> rows;
  rows.reserve(items.size());
  for (auto item : items) rows.push_back(map(WEXLY_TRY(read_entry(item))));
  total_count = WEXLY_TRY(json::read_u64(*fields[1]));
  return rows;
}

// The page's rows from an answer body. The body is let go once parsed (the
// parsed document holds its own copy of every text), and the document once
// the rows are made.
Result<std::vector<LeaderboardEntry>> read_page_rows(std::string& body) {
  simdjson::dom::parser parser;
  json::Element root = WEXLY_TRY(stats::parse_record_answer(parser, body));
  std::string().swap(body);
  std::uint64_t total_count = 0;
  return read_rows<LeaderboardEntry>(root, total_count, to_leaderboard_entry);
}

}  // namespace

nlohmann::ordered_json to_json(const LeaderboardEntry& entry) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["username"] = entry.username;
  out["points"] = entry.points;
  out["games_played"] = entry.games_played;
  return out;
}

std::string to_json_text(const std::vector<LeaderboardEntry>& entries) {
  // Written row by row into one buffer sized up front: a JSON value of the
  // whole list, or a text that doubles its way up, would take several times
  // the memory of the text itself. The form is to_json's, compact.
  std::size_t size = 2;
  for (const auto& entry : entries) size += entry.username.size() + 64;
  std::string out;
  out.reserve(size);
  out += '[';
  for (const auto& entry : entries) {
    if (out.size() > 1) out += ',';
    out += R"({"username":)";
    stats::append_json_string(out, entry.username);
    out += R"(,"points":)";
    out += std::to_string(entry.points);
    out += R"(,"games_played":)";
    out += std::to_string(entry.games_played);
    out += '}';
  }
  out += ']';
  return out;
}

Result<RankingLeaderboardResponse> read_leaderboard_response(std::string_view body) {
  simdjson::dom::parser parser;
  json::Element root = WEXLY_TRY(json::parse_record(parser, body));
  RankingLeaderboardResponse response;
  response.entries = WEXLY_TRY(read_rows<RankingLeaderboardEntry>(
      root, response.total_count, [](RankingLeaderboardEntry entry) { return entry; }));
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
  auto fetch_failed = [](const std::string& why) -> Error {
    log::warn(log::kApp, "[get_leaderboard] Request error: " + why);
    return error("Failed to fetch leaderboard: " + why);
  };
  auto response = http::send({http::Method::get, url, std::nullopt, deadline});
  if (!response) return fetch_failed(response.error());
  if (!response->success()) {
    std::string status = http::status_text(response->status);
    std::string text = http::quoted_body(*response);
    if (auto late = http::within(deadline); !late) return fetch_failed(late.error());
    log::warn(log::kApp, "[get_leaderboard] Non-success status " + status + " body " + text);
    return error("Failed to fetch leaderboard: " + status + " - " + text);
  }
  if (auto late = http::within(deadline); !late) return fetch_failed(late.error());
  auto rows = response->body_error ? Result<std::vector<LeaderboardEntry>>(error(*response->body_error))
                                   : read_page_rows(response->body);
  if (auto late = http::within(deadline); !late) return fetch_failed(late.error());
  if (!rows) {
    // A reading error may quote a text of the answer.
    std::string why = util::cut_text(rows.error());
    log::warn(log::kApp, "[get_leaderboard] Failed to parse response: " + why);
    return error("Failed to parse leaderboard response: " + why);
  }
  log::info(log::kApp, "[get_leaderboard] Retrieved " + std::to_string(rows->size()) + " entries from ranking API");
  return rows;
}

}  // namespace wexly::app
