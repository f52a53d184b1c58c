// The file watcher: keeps statistics, points and the ranking service up to
// date. One refresh at start, then one every 30 seconds, and one 2 seconds
// after changes to session logs under ~/.claude.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/shell.hpp"
#include "stats/metrics.hpp"
#include "points/points.hpp"
#include "ranking/ranking_config.hpp"
#include "util/result.hpp"
#include "util/network_pool.hpp"

namespace wexly::stats {

inline constexpr std::chrono::milliseconds kRefreshPeriod{30'000};
inline constexpr std::chrono::milliseconds kChangeSettleTime{2'000};

// What a refresh touches. Copies share the same engines and the same
// refresh lock.
struct RefreshContext {
  platform::Shell* app = nullptr;  // sends the events
  MetricsHandle metrics;
  PointsHandle points;
  RankingHandle ranking;
  util::NetworkPool* network = nullptr;  // runs the sync task
  // Whole refreshes run one at a time, so an older statistics record never
  // reaches the points engine after a newer one.
  std::shared_ptr<std::mutex> refresh_lock = std::make_shared<std::mutex>();
  std::chrono::milliseconds period = kRefreshPeriod;
};

struct FileWatcher {
  // Refreshes once on the calling thread, then starts the periodic
  // refresher and the file-event thread (never stopped) and logs.
  static void start(const RefreshContext& context);

  // Rescan and `metrics-updated`; points update, `points-updated` and one
  // `achievement-unlocked` per new achievement; then the sync request.
  // A poisoned lock skips its step. Never fails.
  static void refresh(const RefreshContext& context);
};

// The file-event thread's body: watches ~/.claude recursively and refreshes
// 2 seconds after a relevant change, folding bursts into one refresh.
// Returns only when the file-system watcher fails.
Status run_notify_watcher(const RefreshContext& context);

// The change filter: true when one of the paths names a session log
// (a last component ending ".jsonl") or "sessions-index.json".
bool is_relevant_change(const std::vector<std::filesystem::path>& paths);

}  // namespace wexly::stats
