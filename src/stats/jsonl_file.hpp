// Reading whole log files into tallies, through a fixed buffer, one line at
// a time; and reading many files on a few threads.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "stats/jsonl_line.hpp"
#include "stats/jsonl_rules.hpp"
#include "stats/jsonl_tally.hpp"

namespace wexly::stats::jsonl {

struct LogToRead {
  const std::string* path;
  std::string session_id;
  bool is_main = true;
  std::uint64_t size = 0;  // from the stamp; only orders the work
};

class FileReader {
 public:
  FileReader();

  // The tally of the file at `path`. A file that cannot be opened gives the
  // empty tally (no session id, not a main session). A read error ends the
  // file: the lines read before it count, the unfinished one does not.
  SessionStats read(const std::string& path, std::string session_id, bool is_main);

 private:
  void line(const char* data, std::size_t size);
  void long_line();

  std::vector<char> buffer_;  // kBufferSize bytes plus the parser's padding
  std::string long_line_;     // a line longer than the buffer, gathered whole
  LineReader lines_;
  TallyBuilder tally_;
};

// Reads every log on up to `workers` threads (the calling thread alone, with
// `own`, when that is 1 or there is one file; otherwise the calling thread
// uses `own` and the others readers of their own). The result is in the
// order of `logs` and the same whatever the number of threads.
std::vector<SessionStats> read_logs(const std::vector<LogToRead>& logs, unsigned workers, FileReader& own);

}  // namespace wexly::stats::jsonl
