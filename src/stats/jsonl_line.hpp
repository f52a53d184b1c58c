// The copy-free line reader of the log scan: reads one log line into views
// of the parser's document, with the acceptance rules of the line format.
#pragma once

#include <simdjson.h>

#include <memory>
#include <optional>
#include <string_view>

#include "stats/jsonl.hpp"
#include "util/strict_json.hpp"

namespace wexly::stats::jsonl {

// One accepted line; every view points into the reader's document and is
// valid until the reader's next call.
struct LineView {
  std::string_view type;
  std::optional<std::string_view> timestamp;
  std::optional<std::string_view> request_id;
  std::optional<std::string_view> cwd;
  std::optional<std::string_view> git_branch;
  bool has_message = false;
  std::optional<std::string_view> model;       // of the message
  std::optional<util::json::Element> content;  // of the message; never a JSON null
  std::optional<JsonlTokenUsage> usage;        // of the message
};

class LineReader {
 public:
  // The parser starts with room for lines of `capacity` bytes and grows.
  explicit LineReader(std::size_t capacity = std::size_t{64} << 10);

  // Reads `line` (without its line break). The caller guarantees
  // simdjson::SIMDJSON_PADDING readable bytes after the line's end; their
  // content does not matter. Returns nullptr when the line is rejected.
  const LineView* read(std::string_view line);

  // Gives back the parser memory beyond `capacity` bytes of line. Views of
  // the last line are invalid afterwards.
  void release_beyond(std::size_t capacity);

 private:
  const LineView* read_root(util::json::Element root, bool check_depth);

  simdjson::dom::parser parser_;                  // nesting capped at the readable depth
  std::unique_ptr<simdjson::dom::parser> spare_;  // for lines nested deeper than that
  LineView view_;
};

}  // namespace wexly::stats::jsonl
