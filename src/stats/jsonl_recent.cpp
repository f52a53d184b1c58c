/*
 * Lists up to `n` main sessions, newest first by their last timestamp text. Only the sessions kept
 * get entries built. The comparison is by text, so timestamps order correctly only when their text
 * sorts like time. A session with no last timestamp compares as an empty text and so comes after
 * every timed one. The stable sort keeps the map's path order among equal timestamps.
 */
#include <algorithm>

#include "stats/jsonl.hpp"

namespace wexly::stats {

std::vector<SessionEntry> JsonlTracker::recent_sessions(std::size_t n) const {
  // Order the main sessions first and build entries only for those kept.
  std::vector<const SessionStats*> mains;
  for (const auto& [path, tally] : session_stats_)
    if (tally.is_main) mains.push_back(&tally);
  auto modified = [](const SessionStats* s) -> std::string_view {
    return s->last_timestamp ? std::string_view(*s->last_timestamp) : std::string_view();
  };
  std::stable_sort(mains.begin(), mains.end(),
                   [&](const SessionStats* a, const SessionStats* b) { return modified(a) > modified(b); });
  // With n of 0 every session is dropped and the result is empty.
  if (mains.size() > n) mains.resize(n);

  std::vector<SessionEntry> entries;
  entries.reserve(mains.size());
  for (const SessionStats* s : mains) {
    SessionEntry entry;
    entry.sessionId = s->session_id;
    entry.firstPrompt = s->first_prompt;
    entry.messageCount = s->message_count();
    entry.created = s->first_timestamp;
    entry.modified = s->last_timestamp;
    entry.gitBranch = s->git_branch;
    entry.projectPath = s->working_dir;
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace wexly::stats
