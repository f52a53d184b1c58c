// The line rules: how accepted lines of one log file fold into its tally.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "stats/jsonl_line.hpp"
#include "stats/jsonl_tally.hpp"
#include "util/time.hpp"

namespace wexly::stats::jsonl {

// What one assistant line contributes.
struct AssistantEntry {
  std::optional<JsonlTokenUsage> token_usage;
  std::string_view model_name;  // empty when the line has no message or model
  std::optional<std::string_view> request_id;
  std::uint64_t tool_uses = 0;
  std::optional<util::UtcInstant> time;
};

// Folds the lines of one file, in file order, into a SessionStats. One
// builder serves many files in turn (start, apply..., finish), keeping its
// working tables' storage between them.
class TallyBuilder {
 public:
  void start(std::string session_id, bool is_main);
  void apply(const LineView& line);
  SessionStats finish();

 private:
  struct DayCounts {
    std::uint64_t messages = 0;
    std::uint64_t tool_calls = 0;
  };
  // The latest assistant entry of one request id; only it counts.
  struct Request {
    std::optional<std::int64_t> day;
    std::optional<std::uint32_t> model;  // set when the entry has usage and a model name
    JsonlTokenUsage usage;
  };

  void apply_user(const LineView& line, const std::optional<util::UtcInstant>& time);
  void apply_assistant(const AssistantEntry& entry);
  void note_message_time(util::UtcInstant time);
  std::uint32_t model_index(std::string_view name);

  SessionStats stats_;
  bool prompt_set_ = false;
  std::optional<std::int64_t> fallback_day_;  // day of the first timed user line
  std::uint64_t untimed_tool_calls_ = 0;      // placed on the fallback day at the end
  std::optional<util::UtcInstant> earliest_;
  std::optional<util::UtcInstant> latest_;
  std::uint64_t timed_messages_ = 0;
  std::unordered_map<std::int64_t, DayCounts> days_;
  std::unordered_map<std::int64_t, std::uint64_t> hours_;
  std::unordered_map<std::string, Request> requests_;
  std::vector<std::string> model_names_;
};

}  // namespace wexly::stats::jsonl
