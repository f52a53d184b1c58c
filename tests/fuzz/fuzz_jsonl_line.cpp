// Fuzzes the log line reader as the scan uses it: long-lived readers fed
// line after line (views into one padded buffer). One reader takes the lines
// in order, another in reverse order, so a verdict that depends on what the
// reader saw before shows up as a difference; the first line is also read by
// a fresh reader through the owned form
// (on a share of the inputs). Accepted lines fold into a tally.
#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "stats/jsonl.hpp"
#include "stats/jsonl_line.hpp"
#include "stats/jsonl_rules.hpp"

namespace {

using wexly::stats::JsonlLine;
using wexly::stats::JsonlMessage;
using wexly::stats::jsonl::LineReader;
using wexly::stats::jsonl::LineView;

std::optional<std::string> owned(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  return std::string(*text);
}

// What a verdict is compared by (content only by presence).
struct Verdict {
  bool accepted = false;
  JsonlLine line;
  bool has_content = false;
  bool operator==(const Verdict&) const = default;
};

Verdict verdict_of(const LineView* view) {
  Verdict v;
  if (view == nullptr) return v;
  v.accepted = true;
  v.line.type = std::string(view->type);
  v.line.timestamp = owned(view->timestamp);
  v.line.requestId = owned(view->request_id);
  v.line.cwd = owned(view->cwd);
  v.line.gitBranch = owned(view->git_branch);
  if (view->has_message) v.line.message = JsonlMessage{owned(view->model), std::nullopt, view->usage};
  v.has_content = view->content.has_value();
  return v;
}

Verdict verdict_of(const std::optional<JsonlLine>& line) {
  Verdict v;
  if (!line) return v;
  v.accepted = true;
  v.line = *line;
  if (v.line.message) {
    v.has_content = v.line.message->content.has_value();
    v.line.message->content.reset();
  }
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static LineReader forward;   // kept across inputs, as across a scan's files
  static LineReader backward;
  std::string buffer(reinterpret_cast<const char*>(data), size);
  buffer.append(simdjson::SIMDJSON_PADDING, '\n');
  const std::string_view input(buffer.data(), size);

  std::vector<std::string_view> lines;
  for (std::size_t begin = 0; begin <= input.size();) {
    auto end = input.find('\n', begin);
    if (end == std::string_view::npos) end = input.size();
    auto line = input.substr(begin, end - begin);
    begin = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) lines.push_back(line);
  }

  wexly::stats::jsonl::TallyBuilder tally;
  tally.start("fuzz", true);
  std::vector<Verdict> verdicts;
  for (const auto line : lines) {
    const LineView* view = forward.read(line);
    verdicts.push_back(verdict_of(view));
    if (view != nullptr) tally.apply(*view);
  }
  if (tally.finish().session_id != "fuzz") std::abort();
  for (std::size_t i = lines.size(); i-- > 0;) {
    if (verdict_of(backward.read(lines[i])) != verdicts[i]) std::abort();
  }
  // A fresh reader costs a large allocation, so only every 8th input (and
  // always the first: a crashing input replayed alone is checked too).
  static unsigned inputs = 0;
  if (inputs++ % 8 == 0 && !lines.empty() && verdict_of(wexly::stats::parse_line(lines[0])) != verdicts[0]) {
    std::abort();
  }
  return 0;
}
