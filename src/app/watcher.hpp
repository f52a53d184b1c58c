// The file watcher: decides when to refresh. One refresh at start, then one
// every 30 seconds, and one 2 seconds after changes to session logs under
// ~/.claude.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <vector>

#include "util/result.hpp"

namespace wexly::app {

inline constexpr std::chrono::milliseconds kRefreshPeriod{30'000};
inline constexpr std::chrono::milliseconds kChangeSettleTime{2'000};

// One whole refresh; runs on the thread that asks for it.
using Refresh = std::function<void()>;

// Refreshes once on the calling thread, then starts the periodic refresher
// (every `period`) and the file-event thread (neither is ever stopped) and
// logs.
void start_file_watcher(const Refresh& refresh, std::chrono::milliseconds period);

// The file-event thread's body: watches ~/.claude recursively and refreshes
// 2 seconds after a relevant change, folding bursts into one refresh.
// Returns only when the file-system watcher fails.
Status run_notify_watcher(const Refresh& refresh);

// The change filter: true when one of the paths names a session log
// (a last component ending ".jsonl") or "sessions-index.json".
bool is_relevant_change(const std::vector<std::filesystem::path>& paths);

}  // namespace wexly::app
