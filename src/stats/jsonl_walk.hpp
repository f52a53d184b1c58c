// Finding the session logs: <root>/<project>/*.jsonl (main sessions) and
// <root>/<project>/<folder>/subagents/*.jsonl (sub-agent logs).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "stats/jsonl.hpp"

namespace wexly::stats::jsonl {

struct FoundLog {
  std::string path;
  std::size_t name_start = 0;  // where the file name begins in `path`
  bool is_main = true;
  FileStamp stamp;  // taken by the walk's own metadata read
  dev_t device = 0;  // with `inode`, which file the path leads to (links followed)
  ino_t inode = 0;

  std::string_view name() const { return std::string_view(path).substr(name_start); }
};

// Lists the logs below `root` in the order the file system returns them.
// Folders and entries that cannot be read are skipped; a missing or
// unreadable root finds nothing. A file reached under several paths (a
// linked project folder, a hard link) is listed once, under the bytewise
// smallest of them, so the same path stands for it at every walk.
std::vector<FoundLog> find_logs(const std::string& root);

// True when `name`'s extension (after its last dot, which is not the first
// character) is exactly "jsonl".
bool is_log_name(std::string_view name);

// The file name without its last extension, or empty when that is not UTF-8.
std::string session_id_of(std::string_view name);

}  // namespace wexly::stats::jsonl
