// Everything the shell's handlers and commands reach, made once at start-up
// and alive until the process ends.
#pragma once

#include <chrono>
#include <string>

#include "app/app_state.hpp"
#include "app/autostart.hpp"
#include "app/refresh.hpp"
#include "platform/shell.hpp"
#include "stats/metrics.hpp"
#include "points/points.hpp"
#include "ranking/ranking_config.hpp"
#include "util/network_pool.hpp"
#include "util/task_pool.hpp"

namespace wexly::app {

struct Services {
  platform::Shell& shell;
  util::TaskPool& pool;        // asynchronous commands
  util::NetworkPool& network;  // asynchronous commands that call the ranking service
  AppState state;
  stats::MetricsHandle metrics;
  stats::PointsHandle points;
  stats::RankingHandle ranking;
  Autostart autostart;
  std::string identifier;  // names the per-application log directory
  RefreshContext refresh;  // what the file watcher refreshes
  std::chrono::milliseconds refresh_period;  // between the watcher's timed refreshes
};

}  // namespace wexly::app
