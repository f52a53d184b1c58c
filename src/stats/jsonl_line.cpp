#include "stats/jsonl_line.hpp"

#include <algorithm>
#include <array>

namespace wexly::stats {
namespace jsonl {
namespace {

namespace json = util::json;
using json::Element;

// Arrays and objects may nest this deep in the parts of a line that are
// read, counting the line's own object as the first level.
constexpr std::size_t kReadableDepth = 127;
// simdjson accepts nesting up to max_depth levels.
constexpr std::size_t kParserDepth = kReadableDepth;
// A line shorter than this cannot nest deeper than kReadableDepth.
constexpr std::size_t kShortestDeepLine = 2 * (kReadableDepth + 1);
// Fresh memory is costly (page faults), so the parser keeps what it grew
// to; only beyond this size does it give the memory back after the line.
constexpr std::size_t kKeptCapacity = std::size_t{8} << 20;
constexpr std::size_t kSmallestCapacity = 64;
// Before a second parse of a deep line, the first parser keeps no more.
constexpr std::size_t kKeptBesideSpare = std::size_t{512} << 10;

constexpr std::array<std::string_view, 6> kLineFields{"type", "timestamp", "requestId", "message", "cwd", "gitBranch"};
constexpr std::array<std::string_view, 3> kMessageFields{"model", "content", "usage"};
constexpr std::array<std::string_view, 4> kUsageFields{"input_tokens", "output_tokens", "cache_read_input_tokens",
                                                       "cache_creation_input_tokens"};

bool read_text(const std::optional<Element>& field, std::optional<std::string_view>& out) {
  auto text = json::read_optional_string(field);
  if (!text) return false;
  out = *text;
  return true;
}

bool read_usage(Element value, JsonlTokenUsage& out) {
  auto fields = json::read_fields(value, kUsageFields, 0);
  if (!fields) return false;
  std::uint64_t* counters[4] = {&out.input_tokens, &out.output_tokens, &out.cache_read_input_tokens,
                                &out.cache_creation_input_tokens};
  for (std::size_t i = 0; i < kUsageFields.size(); ++i) {
    if (!(*fields)[i]) continue;  // a missing counter is 0; null is refused by read_u64
    auto count = json::read_u64(*(*fields)[i]);
    if (!count) return false;
    *counters[i] = *count;
  }
  return true;
}

bool read_message(Element value, LineView& view) {
  auto fields = json::read_fields(value, kMessageFields);
  if (!fields) return false;
  view.has_message = true;
  if (!read_text((*fields)[0], view.model)) return false;
  view.content = json::present((*fields)[1]);
  if (auto usage = json::present((*fields)[2])) {
    JsonlTokenUsage counts;
    if (!read_usage(*usage, counts)) return false;
    view.usage = counts;
  }
  return true;
}

std::unique_ptr<simdjson::dom::parser> make_parser(std::size_t capacity, std::size_t max_depth) {
  auto parser = std::make_unique<simdjson::dom::parser>();
  if (parser->allocate(capacity, max_depth) != simdjson::SUCCESS) return nullptr;
  return parser;
}

}  // namespace

LineReader::LineReader(std::size_t capacity) {
  // On failure the parser allocates on first use with a deeper limit;
  // read_root then checks the depth itself.
  if (parser_.allocate(std::max(capacity, kSmallestCapacity), kParserDepth) != simdjson::SUCCESS) return;
}

const LineView* LineReader::read(std::string_view line) {
  spare_.reset();
  if (parser_.capacity() > kKeptCapacity && line.size() <= kKeptCapacity) {
    parser_ = simdjson::dom::parser{};
    if (parser_.allocate(std::max(line.size(), kSmallestCapacity), kParserDepth) != simdjson::SUCCESS) return nullptr;
  } else if (line.size() > parser_.capacity()) {
    // Grow geometrically: each growth costs fresh memory.
    if (parser_.allocate(std::max(line.size(), 2 * parser_.capacity()), parser_.max_depth()) != simdjson::SUCCESS)
      return nullptr;
  }
  if (auto root = json::parse_padded(parser_, line)) return read_root(*root, parser_.max_depth() > kParserDepth);
  if (line.size() < kShortestDeepLine) return nullptr;

  // Maybe valid but nested deeper than the parser allows: members that are
  // skipped may nest as deep as they like, so parse again without the limit
  // and check the depth of the parts that are read. The first parse's
  // memory goes first, so a long line is never held by two parsers.
  release_beyond(kKeptBesideSpare);
  spare_ = make_parser(line.size(), json::deepest_nesting(line.size()));
  if (!spare_) return nullptr;
  auto root = json::parse_padded(*spare_, line);
  if (!root) return nullptr;
  return read_root(*root, true);
}

void LineReader::release_beyond(std::size_t capacity) {
  spare_.reset();
  if (parser_.capacity() <= capacity) return;
  parser_ = simdjson::dom::parser{};
  // On failure the next read allocates again.
  if (parser_.allocate(kSmallestCapacity, kParserDepth) != simdjson::SUCCESS) return;
}

const LineView* LineReader::read_root(Element root, bool check_depth) {
  view_ = LineView{};
  auto fields = json::read_fields(root, kLineFields);
  if (!fields) return nullptr;
  const auto& f = *fields;
  if (!f[0]) return nullptr;
  auto type = json::read_string(*f[0]);
  if (!type) return nullptr;
  view_.type = *type;
  if (!read_text(f[1], view_.timestamp) || !read_text(f[2], view_.request_id) || !read_text(f[4], view_.cwd) ||
      !read_text(f[5], view_.git_branch))
    return nullptr;
  if (auto message = json::present(f[3]); message && !read_message(*message, view_)) return nullptr;
  // content sits at the third level (line, message, content).
  if (check_depth && view_.content && !json::depth_within(*view_.content, kReadableDepth - 2)) return nullptr;
  return &view_;
}

}  // namespace jsonl

namespace {

std::optional<std::string> owned(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  return std::string(*text);
}

}  // namespace

std::optional<JsonlLine> parse_line(std::string_view line) {
  simdjson::padded_string padded(line);
  jsonl::LineReader reader(line.size());
  const jsonl::LineView* view = reader.read(std::string_view(padded.data(), padded.size()));
  if (view == nullptr) return std::nullopt;
  JsonlLine out;
  out.type = std::string(view->type);
  out.timestamp = owned(view->timestamp);
  out.requestId = owned(view->request_id);
  out.cwd = owned(view->cwd);
  out.gitBranch = owned(view->git_branch);
  if (view->has_message) {
    JsonlMessage message;
    message.model = owned(view->model);
    if (view->content) message.content = util::json::to_value(*view->content);
    message.usage = view->usage;
    out.message = std::move(message);
  }
  return out;
}

}  // namespace wexly::stats
