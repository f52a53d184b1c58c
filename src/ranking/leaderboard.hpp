// The page's leaderboard: the ranking service's weighted leaderboard of
// individual users, as plain rows.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/http.hpp"
#include "util/result.hpp"

namespace wexly::app {

// One row of the service's answer.
struct RankingLeaderboardEntry {
  std::uint64_t rank = 0;
  std::string user_hash;
  std::optional<std::string> username;
  double value = 0.0;
};

struct RankingLeaderboardResponse {
  std::vector<RankingLeaderboardEntry> entries;
  std::uint64_t total_count = 0;
};

// A row for the page.
struct LeaderboardEntry {
  std::string username;
  std::uint64_t points = 0;
  std::uint64_t games_played = 0;
  bool operator==(const LeaderboardEntry&) const = default;
};

nlohmann::ordered_json to_json(const LeaderboardEntry& entry);
// The command's result: a compact JSON array of the rows.
std::string to_json_text(const std::vector<LeaderboardEntry>& entries);

// Strict reading of the service's answer body.
Result<RankingLeaderboardResponse> read_leaderboard_response(std::string_view body);

// The page's row: the name (or "User #<rank>") and the score as a whole
// number, saturating at 0 and 2^64-1.
LeaderboardEntry to_leaderboard_entry(const RankingLeaderboardEntry& entry);

// Fetches the top 50; blocks until the answer or `deadline` (the dispatcher
// runs it on the network pool).
Result<std::vector<LeaderboardEntry>> get_leaderboard(util::http::Deadline deadline);

}  // namespace wexly::app
