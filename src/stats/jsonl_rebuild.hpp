// The statistics record built from the tallies of all log files.
#pragma once

#include <map>
#include <string>

#include "stats/jsonl_tally.hpp"
#include "stats/record.hpp"
#include "util/time.hpp"

namespace wexly::stats::jsonl {

// Visits the tallies in the map's order (which decides only the longest
// session among equals); `now` gives lastComputedDate.
StatsCache rebuild(const std::map<std::string, SessionStats>& tallies, util::UtcInstant now);

}  // namespace wexly::stats::jsonl
