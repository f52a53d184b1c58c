// The .env read at start-up on the largest file it takes (16 MiB) of
// distinct keys the program does not read, next to a bare pass over the
// same text's lines.
#pragma once

#include <cstddef>
#include <cstdint>

namespace wexly::bench {

struct DotenvFigures {
  std::size_t bytes = 0;      // of the full-size text
  std::size_t keys = 0;       // distinct keys in it
  double full = 0;            // seconds: validation, choice and message of the full text
  double sixteenth = 0;       // the same on the first sixteenth of the lines
  std::size_t sixteenth_keys = 0;
  double line_split = 0;      // seconds: the full text's line feeds found, nothing else
  std::uint64_t peak_added = 0;  // peak resident memory the full read added, beyond the text itself
  std::size_t message_bytes = 0;
  bool message_right = false;    // one line: the first 20 keys, then "and <keys - 20> more"
};

// Best of `repeat` runs for each timing. Runs first in the process, so the
// peak memory it adds is its own.
DotenvFigures measure_dotenv(unsigned repeat);

}  // namespace wexly::bench
