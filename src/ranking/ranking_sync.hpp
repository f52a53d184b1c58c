// The totals sync: at most one every 300 seconds, sent from a detached task.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "stats/record.hpp"
#include "points/points.hpp"
#include "ranking/ranking_config.hpp"
#include "util/events.hpp"
#include "util/http.hpp"
#include "util/result.hpp"
#include "util/network_pool.hpp"

namespace wexly::stats {

inline constexpr std::chrono::seconds kSyncInterval{300};

// The service's answer to a sync; only weighted_score and new_badges are used.
struct SyncResponse {
  std::string status;
  double weighted_score = 0.0;
  double prompt_uniqueness_score = 0.0;
  std::vector<std::string> new_badges;
};

Result<SyncResponse> read_sync_response(std::string_view body);

// The compact request body; the optional members follow the tokens,
// daily_breakdown and hour_activity flags. Fails only if it cannot be
// rendered as JSON text.
Result<std::string> build_sync_payload(const RankingConfig& identity, const StatsCache& stats,
                                       const PointsState& points);

// UTC RFC 3339 with +00:00 and 0, 3, 6 or 9 fraction digits (the fewest
// that keep every non-zero digit).
std::string format_utc_rfc3339(std::chrono::system_clock::time_point moment);

// Sends the totals when a sync is due: copies the points state, then under
// the ranking lock tests the throttle, builds the body, stamps and saves
// ranking.json; the request runs on `network`, which sends `badge-unlocked`
// through `emit` for each new badge. Takes one engine lock at a time.
void try_sync(const RankingHandle& ranking, const StatsCache& stats, const PointsHandle& points,
              const util::EmitEvent& emit, util::NetworkPool& network);

// As try_sync, with the monotonic time given (tests drive the throttle).
void try_sync_at(std::chrono::steady_clock::time_point now, const RankingHandle& ranking, const StatsCache& stats,
                 const PointsHandle& points, const util::EmitEvent& emit, util::NetworkPool& network);

// The sync task's body: posts `body` to /api/sync and handles the answer.
// Blocks until the answer or `deadline`; touches no engine and no file.
void send_sync(const std::string& body, const util::EmitEvent& emit, util::http::Deadline deadline);

}  // namespace wexly::stats
