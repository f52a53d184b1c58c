/*
 * Checks with a table which batches of changed paths is_relevant_change treats as worth a refresh.
 * A path counts when its last component ends exactly in ".jsonl" or is exactly
 * "sessions-index.json", matched case-sensitively. One relevant path is enough for the whole
 * batch.
 */
#include <gtest/gtest.h>

#include "app/watcher.hpp"

namespace wexly::app {
namespace {

TEST(ChangeFilter, NamesThatCauseARefresh) {
  struct Case {
    std::vector<std::filesystem::path> paths;
    bool relevant;
  };
  // Each row is one batch. "sessionjsonl" and "session.jsonl.tmp" show that the whole suffix, dot
  // included, must end the name, while ".jsonl" alone shows that an empty stem still counts.
  const Case cases[] = {
      {{"/h/.claude/projects/p/session.jsonl"}, true},
      {{"/h/.claude/todos/anywhere.jsonl"}, true},
      {{"/h/.claude/projects/p/.jsonl"}, true},
      {{"/h/.claude/projects/p/sessions-index.json"}, true},
      {{"/h/.claude/projects/p/notes.txt"}, false},
      {{"/h/.claude/projects/p/sessionjsonl"}, false},
      {{"/h/.claude/projects/p/session.JSONL"}, false},
      {{"/h/.claude/projects/p/Sessions-Index.json"}, false},
      {{"/h/.claude/projects/p/session.jsonl.tmp"}, false},
      {{"/h/.claude/projects/p/session.jsonl/"}, true},  // trailing separator
      {{"/"}, false},                                     // no last component
      {{"/h/.claude/projects/p/\xFF.jsonl"}, false},     // not UTF-8
      {{"/h/.claude/a.txt", "/h/.claude/b.jsonl"}, true},
      {{}, false},
  };
  for (const auto& c : cases) {
    std::string shown;
    // The paths are joined into the failure message so a failing row can be told apart.
    for (const auto& p : c.paths) shown += p.string() + " ";
    EXPECT_EQ(is_relevant_change(c.paths), c.relevant) << shown;
  }
}

}  // namespace
}  // namespace wexly::app
