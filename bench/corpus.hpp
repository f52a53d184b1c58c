// A generated tree of session logs for the bench: the same seed and sizes
// always give the same bytes, so figures from different runs compare.
//
// The tree mirrors what the assistant leaves under ~/.claude/projects: one
// folder per project, one <session>.jsonl per conversation, and sub-agent
// logs under <project>/<session>/subagents/. Lines have the shapes and sizes
// of real logs: prompts, answers split over several lines that share one
// requestId, thinking and tool_use blocks, tool results (some very large,
// many longer than the reader's buffer), summaries, system lines, usage
// counters with nested members the reader skips, cwd and gitBranch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace wexly::bench {

struct CorpusSpec {
  std::uint64_t target_bytes = 1ull << 30;  // total size of all logs
  std::size_t files = 8800;                 // number of log files
  std::uint64_t seed = 1;
};

struct CorpusFile {
  std::filesystem::path path;  // absolute
  std::uint64_t bytes = 0;
  bool is_main = true;
};

struct Corpus {
  std::filesystem::path home;  // set HOME to this; logs are in home/.claude/projects
  std::vector<CorpusFile> files;
  std::uint64_t total_bytes = 0;
  std::size_t big_file = 0;  // index of the log of about 4 MB (the largest when the corpus is small)
  bool generated = false;    // false when an existing tree was reused
  double generate_seconds = 0;
};

// The number of files that keeps the default corpus's average file size.
std::size_t default_file_count(std::uint64_t target_bytes);

// Where a corpus of this spec is kept between runs.
std::filesystem::path default_corpus_dir(const CorpusSpec& spec);

// Reuses the corpus in `dir` when it was completed for the same spec,
// otherwise writes it there (on `threads` threads). A non-empty `dir` that
// is not a bench corpus is refused, never overwritten.
Result<Corpus> ensure_corpus(const CorpusSpec& spec, const std::filesystem::path& dir, unsigned threads);

}  // namespace wexly::bench
