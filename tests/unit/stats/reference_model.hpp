// A plain, slow model of the log scan, written straight from the rules:
// per-file lists of times and assistant entries, aggregated afterwards.
// The tracker keeps compact tallies instead; tests compare the two.
#pragma once

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "stats/jsonl.hpp"
#include "util/saturating.hpp"
#include "util/time.hpp"

namespace wexly::test::reference {

using stats::JsonlTokenUsage;
using util::UtcInstant;

// One assistant line kept as read, so rebuild can pick the last line of each request and still
// take tool calls from every line.
struct Entry {
  std::optional<JsonlTokenUsage> token_usage;
  std::string model_name;
  std::optional<std::string> request_id;
  // Number of content items whose type is "tool_use".
  std::uint64_t tool_uses = 0;
  std::optional<UtcInstant> time;
};

struct Tally {
  std::string session_id;
  // Only timed user lines, in file order; front() is the first of them, which is the fallback day
  // for untimed entries.
  std::vector<UtcInstant> user_times;
  std::vector<Entry> assistant_entries;
  // Times of user and assistant lines, used only for a session's duration.
  std::vector<UtcInstant> message_times;
  // first_timestamp and last_timestamp compare raw text, so text that is not a time can be either
  // of them.
  std::optional<std::string> first_prompt, git_branch, working_dir, first_timestamp, last_timestamp;
  // Counts every user line that parses, timed or not.
  std::uint64_t user_messages = 0;
  bool is_main = false;
};

inline Tally tally_of(const std::string& text, std::string session_id, bool is_main) {
  Tally t;
  t.session_id = std::move(session_id);
  t.is_main = is_main;
  std::size_t pos = 0;
  // A final piece without a line break still counts as a line.
  while (pos < text.size()) {
    std::size_t stop = text.find('\n', pos);
    std::string line = text.substr(pos, stop == std::string::npos ? std::string::npos : stop - pos);
    pos = stop == std::string::npos ? text.size() : stop + 1;
    // "\r" is dropped only before a line break, so a final "…\r" at the end of the file keeps it.
    if (stop != std::string::npos && !line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    auto parsed = stats::parse_line(line);
    // A line that parse_line rejects adds nothing, not even to the timestamp texts.
    if (!parsed) continue;
    std::optional<UtcInstant> time;
    if (parsed->timestamp) {
      const std::string& ts = *parsed->timestamp;
      // time stays empty when the text is not a readable time, but the text still takes part in
      // first/last.
      time = util::parse_rfc3339(ts);
      if (!t.first_timestamp) {
        t.first_timestamp = t.last_timestamp = ts;
      } else {
        if (ts < *t.first_timestamp) t.first_timestamp = ts;
        if (ts > *t.last_timestamp) t.last_timestamp = ts;
      }
    }
    const nlohmann::json* content =
        parsed->message && parsed->message->content ? &*parsed->message->content : nullptr;
    if (parsed->type == "user") {
      ++t.user_messages;
      if (time) {
        t.user_times.push_back(*time);
        t.message_times.push_back(*time);
      }
      // Until a prompt is found, every user line overwrites the branch and folder, so they come
      // from the prompt line, or from the last user line if there is none.
      if (!t.first_prompt) {
        if (content && content->is_string()) {
          t.first_prompt = content->get<std::string>();
        } else if (content && content->is_array()) {
          for (const auto& item : *content) {
            // Array items count only if they are objects with a string "text"; numbers and plain
            // strings are passed over.
            if (item.is_object() && item.contains("text") && item["text"].is_string()) {
              t.first_prompt = item["text"].get<std::string>();
              break;
            }
          }
        }
        t.git_branch = parsed->gitBranch;
        t.working_dir = parsed->cwd;
      }
    } else if (parsed->type == "assistant") {
      // Every assistant line is kept, even one without a request id, because its tool calls still
      // count.
      if (time) t.message_times.push_back(*time);
      Entry e;
      if (parsed->message) {
        e.token_usage = parsed->message->usage;
        e.model_name = parsed->message->model.value_or("");
      }
      e.request_id = parsed->requestId;
      e.time = time;
      if (content && content->is_array())
        for (const auto& item : *content)
          if (item.is_object() && item.contains("type") && item["type"] == "tool_use") ++e.tool_uses;
      t.assistant_entries.push_back(e);
    }
  }
  return t;
}

inline std::string hour_key(UtcInstant t) {
  return util::day_text(t) + ":" + std::to_string(util::hour_of_day(t));
}

// Later lines overwrite earlier ones with the same id, so each request is represented by its last
// line; lines without an id drop out.
inline std::map<std::string, Entry> distinct(const Tally& t) {
  std::map<std::string, Entry> out;
  for (const auto& e : t.assistant_entries)
    if (e.request_id) out[*e.request_id] = e;
  return out;
}

// std::map walks tallies in path order, which decides the longest-session tie.
inline stats::StatsCache rebuild(const std::map<std::string, Tally>& tallies, const std::string& today) {
  std::map<std::string, std::uint64_t> day_messages, day_tools;
  // A set of tally pointers counts each main session at most once per day, however many lines it
  // has there.
  std::map<std::string, std::set<const Tally*>> day_sessions;
  std::map<std::string, std::unordered_map<std::string, std::uint64_t>> day_tokens;
  std::unordered_map<std::string, stats::ModelUsage> models;
  std::unordered_map<std::string, std::uint64_t> hours;
  std::uint64_t total_messages = 0, total_sessions = 0;
  std::optional<std::string> first_day;
  std::uint64_t longest_count = 0;
  stats::LongestSession longest;
  for (const auto& [path, t] : tallies) {
    for (auto time : t.user_times) {
      std::string d = util::day_text(time);
      day_messages[d] += 1;
      if (t.is_main) day_sessions[d].insert(&t);
      hours[hour_key(time)] += 1;
      // The first session day comes only from user lines, sub-agent ones included.
      if (!first_day || d < *first_day) first_day = d;
    }
    total_messages += t.user_messages;
    auto ids = distinct(t);
    total_messages += ids.size();
    for (const auto& [id, e] : ids) {
      // A request whose last line has no time counts in the total but on no day.
      if (!e.time) continue;
      std::string d = util::day_text(*e.time);
      day_messages[d] += 1;
      if (t.is_main) day_sessions[d].insert(&t);
    }
    std::optional<std::string> fallback;
    // The fallback is the first timed user line in file order, not the earliest time.
    if (!t.user_times.empty()) fallback = util::day_text(t.user_times.front());
    // Tool calls come from every assistant line, including lines without an id and the earlier
    // lines of a request.
    for (const auto& e : t.assistant_entries) {
      if (e.tool_uses == 0) continue;
      std::optional<std::string> d = e.time ? std::optional(util::day_text(*e.time)) : fallback;
      if (d) day_tools[*d] += e.tool_uses;
    }
    for (const auto& [id, e] : ids) {
      // Without usage or a model name, a request adds no tokens.
      if (!e.token_usage || e.model_name.empty()) continue;
      // Every token sum stops at 2^64 - 1.
      const JsonlTokenUsage& u = *e.token_usage;
      auto& m = models[e.model_name];
      m.inputTokens = util::saturating_add(m.inputTokens, u.input_tokens);
      m.outputTokens = util::saturating_add(m.outputTokens, u.output_tokens);
      m.cacheReadInputTokens = util::saturating_add(m.cacheReadInputTokens, u.cache_read_input_tokens);
      m.cacheCreationInputTokens = util::saturating_add(m.cacheCreationInputTokens, u.cache_creation_input_tokens);
      std::optional<std::string> d = e.time ? std::optional(util::day_text(*e.time)) : fallback;
      if (d) {
        std::uint64_t& day = day_tokens[*d][e.model_name];
        // The day's sum adds the four counts into one value, so it can stop at the maximum while
        // each model field stays below it.
        for (std::uint64_t count :
             {u.input_tokens, u.output_tokens, u.cache_read_input_tokens, u.cache_creation_input_tokens})
          day = util::saturating_add(day, count);
      }
    }
    if (t.is_main) {
      ++total_sessions;
      std::uint64_t count = t.user_messages + ids.size();
      // Strictly greater, so the first in path order keeps a tie, and a count of 0 never becomes
      // longest.
      if (count > longest_count) {
        longest_count = count;
        std::uint64_t duration = 0;
        // One time or none gives duration 0; otherwise the span runs from the earliest to the
        // latest instant, in whole seconds.
        if (t.message_times.size() >= 2) {
          auto [lo, hi] = std::minmax_element(t.message_times.begin(), t.message_times.end());
          duration = util::whole_seconds_between(*lo, *hi);
        }
        longest = stats::LongestSession{t.session_id, duration, count};
      }
    }
  }
  stats::StatsCache out;
  out.version = 1;
  out.lastComputedDate = today;
  // A day appears in the activity rows if it has messages or tool calls; token days are listed
  // separately.
  std::set<std::string> days;
  for (const auto& [d, n] : day_messages) days.insert(d);
  for (const auto& [d, n] : day_tools) days.insert(d);
  for (const auto& d : days)
    out.dailyActivity.push_back({d, day_messages.count(d) ? day_messages[d] : 0,
                                 day_sessions.count(d) ? day_sessions[d].size() : 0, day_tools.count(d) ? day_tools[d] : 0});
  for (const auto& [d, by_model] : day_tokens) out.dailyModelTokens.push_back({d, by_model});
  out.modelUsage = models;
  out.totalSessions = total_sessions;
  out.totalMessages = total_messages;
  // With no main log holding a message, longestSession stays unset.
  if (longest_count > 0) out.longestSession = longest;
  out.firstSessionDate = first_day;
  out.hourCounts = hours;
  return out;
}

inline std::vector<stats::SessionEntry> recent_sessions(const std::map<std::string, Tally>& tallies, std::size_t n) {
  std::vector<stats::SessionEntry> out;
  for (const auto& [path, t] : tallies) {
    if (!t.is_main) continue;
    stats::SessionEntry e;
    e.sessionId = t.session_id;
    e.firstPrompt = t.first_prompt;
    // Same count as for the longest session: user lines plus distinct request ids.
    e.messageCount = t.user_messages + distinct(t).size();
    e.created = t.first_timestamp;
    e.modified = t.last_timestamp;
    e.gitBranch = t.git_branch;
    e.projectPath = t.working_dir;
    out.push_back(e);
  }
  // An absent modified ties with empty text; stable_sort keeps such ties in path order.
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.modified.value_or("") > b.modified.value_or(""); });
  if (out.size() > n) out.resize(n);
  return out;
}

}  // namespace wexly::test::reference
