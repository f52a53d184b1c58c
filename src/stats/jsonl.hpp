// Reading the assistant's session logs under ~/.claude/projects.
//
// JsonlTracker keeps, per log file, the file's stamp and a compact tally of
// its lines; each refresh re-reads only the files whose stamp changed and
// rebuilds the statistics record from the tallies when anything changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "stats/jsonl_tally.hpp"
#include "stats/record.hpp"

namespace wexly::stats {

namespace jsonl {
class FileReader;
}

// ---- One log line ----

struct JsonlTokenUsage {
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t cache_read_input_tokens = 0;
  std::uint64_t cache_creation_input_tokens = 0;
  bool operator==(const JsonlTokenUsage&) const = default;
};

struct JsonlMessage {
  std::optional<std::string> model;
  std::optional<nlohmann::json> content;  // held whole; null counts as absent
  std::optional<JsonlTokenUsage> usage;
  bool operator==(const JsonlMessage&) const = default;
};

struct JsonlLine {
  std::string type;
  std::optional<std::string> timestamp;
  std::optional<std::string> requestId;
  std::optional<JsonlMessage> message;
  std::optional<std::string> cwd;
  std::optional<std::string> gitBranch;
  bool operator==(const JsonlLine&) const = default;
};

// Reads one line (without its line break) as a log line record; nullopt
// when the line is rejected. The scan uses a copy-free form of the same
// reader (jsonl_line.hpp); this one builds owned values.
std::optional<JsonlLine> parse_line(std::string_view line);

// ---- The tracker ----

// Modification time (symbolic links followed) and size of a log file.
struct FileStamp {
  std::int64_t mtime_seconds = 0;
  std::uint32_t mtime_nanos = 0;
  std::uint64_t size = 0;
  bool operator==(const FileStamp&) const = default;
};

// What the last refresh did (for tests and the bench).
struct RefreshCounts {
  std::size_t found = 0;      // log files the walk found
  std::size_t read = 0;       // files read (stamp new or changed)
  std::size_t forgotten = 0;  // tallies dropped because the file was gone
  bool rebuilt = false;
};

class JsonlTracker {
 public:
  // An empty tracker: the empty record and no files. Reads nothing.
  JsonlTracker();
  ~JsonlTracker();
  JsonlTracker(JsonlTracker&&) noexcept;
  JsonlTracker& operator=(JsonlTracker&&) noexcept;

  // Walks the logs, forgets vanished files, reads changed ones and returns a
  // copy of the statistics record (rebuilt when anything changed).
  // Unreadable folders, files and lines are skipped. Running out of memory
  // throws std::bad_alloc and leaves the record as it was; the work left
  // undone is done by the next refresh.
  StatsCache refresh();

  // Main sessions, newest `modified` first, at most n.
  std::vector<SessionEntry> recent_sessions(std::size_t n) const;

  // Number of threads that read changed files; 1 reads on the calling thread.
  // The record does not depend on it. Default: one per hardware thread.
  void set_workers(unsigned n);
  unsigned workers() const { return workers_; }

  const RefreshCounts& last_refresh() const { return last_refresh_; }
  const std::map<std::string, SessionStats>& session_stats() const { return session_stats_; }

 private:
  StatsCache cached_stats_;
  std::unordered_map<std::string, FileStamp> file_stamps_;
  std::map<std::string, SessionStats> session_stats_;  // ordered: rebuild and listing order are stable
  unsigned workers_;
  bool rebuild_due_ = false;  // tallies changed since cached_stats_ was built
  RefreshCounts last_refresh_;
  // Kept between refreshes: its buffers are already paged in, which makes
  // re-reading one changed file cheap.
  std::unique_ptr<jsonl::FileReader> reader_;
};

}  // namespace wexly::stats
