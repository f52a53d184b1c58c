#include "stats/jsonl_rules.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include "util/saturating.hpp"

namespace wexly::stats::jsonl {
namespace {

using util::json::Element;

// The value of `key` in an object; when the name repeats, the last one
// counts, as it would in a generic JSON value built from the object.
std::optional<Element> member(Element object, std::string_view key) {
  std::optional<Element> found;
  for (auto item : simdjson::dom::object(object))
    if (item.key == key) found = item.value;
  return found;
}

bool is_string(const std::optional<Element>& value) {
  return value && value->type() == simdjson::dom::element_type::STRING;
}

// The prompt text of a user message's content: the string itself, or the
// first array item that is an object with a string `text`.
std::optional<std::string_view> prompt_of(Element content) {
  if (content.is_string()) return std::string_view(content);
  if (!content.is_array()) return std::nullopt;
  for (auto item : simdjson::dom::array(content)) {
    if (!item.is_object()) continue;
    auto text = member(item, "text");
    if (is_string(text)) return std::string_view(*text);
  }
  return std::nullopt;
}

std::uint64_t tool_uses_of(Element content) {
  if (!content.is_array()) return 0;
  std::uint64_t count = 0;
  for (auto item : simdjson::dom::array(content)) {
    if (!item.is_object()) continue;
    auto type = member(item, "type");
    if (is_string(type) && std::string_view(*type) == "tool_use") ++count;
  }
  return count;
}

std::optional<std::string> owned(const std::optional<std::string_view>& text) {
  if (!text) return std::nullopt;
  return std::string(*text);
}

}  // namespace

void TallyBuilder::start(std::string session_id, bool is_main) {
  stats_ = SessionStats{};
  stats_.session_id = std::move(session_id);
  stats_.is_main = is_main;
  prompt_set_ = false;
  fallback_day_.reset();
  untimed_tool_calls_ = 0;
  earliest_.reset();
  latest_.reset();
  timed_messages_ = 0;
  days_.clear();
  hours_.clear();
  requests_.clear();
  model_names_.clear();
}

void TallyBuilder::apply(const LineView& line) {
  std::optional<util::UtcInstant> time;
  if (line.timestamp) {
    std::string_view text = *line.timestamp;
    time = util::parse_rfc3339(text);
    // Every line's text takes part, parseable or not, whatever its type.
    if (!stats_.first_timestamp) {
      stats_.first_timestamp = std::string(text);
      stats_.last_timestamp = std::string(text);
    } else if (text < *stats_.first_timestamp) {
      stats_.first_timestamp = std::string(text);
    } else if (text > *stats_.last_timestamp) {
      stats_.last_timestamp = std::string(text);
    }
  }

  if (line.type == "user") {
    apply_user(line, time);
  } else if (line.type == "assistant") {
    AssistantEntry entry;
    if (line.has_message) {
      entry.token_usage = line.usage;
      if (line.model) entry.model_name = *line.model;
      if (line.content) entry.tool_uses = tool_uses_of(*line.content);
    }
    entry.request_id = line.request_id;
    entry.time = time;
    apply_assistant(entry);
  }
}

void TallyBuilder::apply_user(const LineView& line, const std::optional<util::UtcInstant>& time) {
  ++stats_.user_messages;
  if (time) {
    std::int64_t day = util::day_number(*time);
    ++days_[day].messages;
    ++hours_[day * 24 + util::hour_of_day(*time)];
    if (!fallback_day_) fallback_day_ = day;
    if (!stats_.first_user_day || util::day_text_less(day, *stats_.first_user_day)) stats_.first_user_day = day;
    note_message_time(*time);
  }
  if (prompt_set_) return;
  if (line.content) {
    if (auto prompt = prompt_of(*line.content)) {
      stats_.first_prompt = std::string(*prompt);
      prompt_set_ = true;
    }
  }
  // Until a prompt is found, the latest user line describes the session.
  stats_.git_branch = owned(line.git_branch);
  stats_.working_dir = owned(line.cwd);
}

void TallyBuilder::apply_assistant(const AssistantEntry& entry) {
  std::optional<std::int64_t> day;
  if (entry.time) {
    day = util::day_number(*entry.time);
    note_message_time(*entry.time);
  }
  // Tool calls count on every line, also on lines a later one supersedes.
  if (entry.tool_uses > 0) {
    if (day)
      days_[*day].tool_calls += entry.tool_uses;
    else
      untimed_tool_calls_ += entry.tool_uses;
  }
  if (!entry.request_id) return;
  Request request;
  request.day = day;
  if (entry.token_usage && !entry.model_name.empty()) {
    request.model = model_index(entry.model_name);
    request.usage = *entry.token_usage;
  }
  // The last line of a request id is the one that counts.
  requests_.insert_or_assign(std::string(*entry.request_id), request);
}

void TallyBuilder::note_message_time(util::UtcInstant time) {
  if (!earliest_ || time < *earliest_) earliest_ = time;
  if (!latest_ || time > *latest_) latest_ = time;
  ++timed_messages_;
}

std::uint32_t TallyBuilder::model_index(std::string_view name) {
  for (std::size_t i = 0; i < model_names_.size(); ++i)
    if (model_names_[i] == name) return static_cast<std::uint32_t>(i);
  model_names_.emplace_back(name);
  return static_cast<std::uint32_t>(model_names_.size() - 1);
}

SessionStats TallyBuilder::finish() {
  stats_.distinct_requests = requests_.size();

  // Settle the distinct entries now that the fallback day is known.
  std::vector<std::optional<ModelUsage>> usage_by_model(model_names_.size());
  std::map<std::pair<std::int64_t, std::uint32_t>, std::uint64_t> day_tokens;
  for (const auto& [id, request] : requests_) {
    if (request.day) ++days_[*request.day].messages;
    if (!request.model) continue;
    auto& usage = usage_by_model[*request.model];
    if (!usage) usage = ModelUsage{};
    const JsonlTokenUsage& counts = request.usage;
    const ModelUsage entry{counts.input_tokens, counts.output_tokens, counts.cache_read_input_tokens,
                           counts.cache_creation_input_tokens};
    add_tokens(*usage, entry);
    std::optional<std::int64_t> day = request.day ? request.day : fallback_day_;
    if (day) {
      std::uint64_t& tokens = day_tokens[{*day, *request.model}];
      tokens = util::saturating_add(tokens, total_tokens(entry));
    }
  }
  if (untimed_tool_calls_ > 0 && fallback_day_) days_[*fallback_day_].tool_calls += untimed_tool_calls_;

  if (timed_messages_ >= 2) stats_.duration = util::whole_seconds_between(*earliest_, *latest_);

  // Canonical order, so a tally does not depend on the builder's history.
  stats_.days.reserve(days_.size());
  for (const auto& [day, counts] : days_) stats_.days.push_back({day, counts.messages, counts.tool_calls});
  std::sort(stats_.days.begin(), stats_.days.end(), [](const auto& a, const auto& b) { return a.day < b.day; });
  stats_.hours.reserve(hours_.size());
  for (const auto& [hour, count] : hours_) stats_.hours.push_back({hour, count});
  std::sort(stats_.hours.begin(), stats_.hours.end(), [](const auto& a, const auto& b) { return a.hour < b.hour; });

  // Models in order of first appearance, renumbered to those that count.
  std::vector<std::uint32_t> kept_index(model_names_.size());
  for (std::size_t i = 0; i < model_names_.size(); ++i) {
    if (!usage_by_model[i]) continue;
    kept_index[i] = static_cast<std::uint32_t>(stats_.models.size());
    stats_.models.push_back({model_names_[i], *usage_by_model[i]});
  }
  for (const auto& [key, tokens] : day_tokens) stats_.day_tokens.push_back({key.first, kept_index[key.second], tokens});

  return std::move(stats_);
}

}  // namespace wexly::stats::jsonl
