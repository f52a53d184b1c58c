// The tally of one log file: exactly what the statistics rebuild and the
// recent-sessions list take from the file's lines, folded while the file is
// read, so a tally's size does not grow with the number of lines.
//
// Everything that depends on the whole file (request-id de-duplication, the
// fallback day of entries without a time, the session's duration) is
// settled when the file ends; the per-day, per-hour and per-model figures
// below are the file's final contributions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "stats/record.hpp"

namespace wexly::stats {

// One UTC day's counts of one file. A day is listed when it has a counted
// message or a tool call.
struct DayTally {
  std::int64_t day = 0;  // days since 1970-01-01
  std::uint64_t messages = 0;  // timed user lines and timed distinct entries
  std::uint64_t tool_calls = 0;
  bool operator==(const DayTally&) const = default;
};

// Timed user lines in one UTC hour.
struct HourTally {
  std::int64_t hour = 0;  // day * 24 + hour of the day
  std::uint64_t count = 0;
  bool operator==(const HourTally&) const = default;
};

struct ModelTally {
  std::string model;
  ModelUsage usage;
  bool operator==(const ModelTally&) const = default;
};

// Tokens (all four counts summed) of one model on one day.
struct DayModelTally {
  std::int64_t day = 0;
  std::uint32_t model = 0;  // index into SessionStats::models
  std::uint64_t tokens = 0;
  bool operator==(const DayModelTally&) const = default;
};

struct SessionStats {
  std::string session_id;  // the file stem; empty when not UTF-8 or the file could not be opened
  bool is_main = false;    // a main session log that could be opened
  std::uint64_t user_messages = 0;      // user lines, timed or not
  std::uint64_t distinct_requests = 0;  // distinct request ids of assistant lines
  std::optional<std::string> first_prompt;
  std::optional<std::string> git_branch;
  std::optional<std::string> working_dir;
  std::optional<std::string> first_timestamp;  // smallest timestamp text (bytewise)
  std::optional<std::string> last_timestamp;   // largest timestamp text
  std::optional<std::int64_t> first_user_day;  // earliest day of a timed user line
  std::uint64_t duration = 0;  // whole seconds from the earliest to the latest message time
  std::vector<DayTally> days;
  std::vector<HourTally> hours;
  std::vector<ModelTally> models;  // distinct entries with usage and a model name
  std::vector<DayModelTally> day_tokens;

  std::uint64_t message_count() const { return user_messages + distinct_requests; }
  bool operator==(const SessionStats&) const = default;
};

}  // namespace wexly::stats
