#include "util/strict_json.hpp"

#include <cctype>
#include <optional>
#include <string>

namespace wexly::util::json {
namespace {

bool starts_with_bom(std::string_view text) { return text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF"; }

Result<Element> from_simdjson(simdjson::simdjson_result<Element> parsed) {
  Element root;
  if (auto code = std::move(parsed).get(root); code != simdjson::SUCCESS) {
    return error(std::string("invalid JSON: ") + simdjson::error_message(code));
  }
  return root;
}

// True when the integer literal `digits` (no sign) does not fit the 64-bit
// type simdjson would give it.
bool beyond_64_bits(std::string_view digits, bool negative) {
  std::string_view limit = negative ? "9223372036854775808" : "18446744073709551615";
  if (digits.size() != limit.size()) return digits.size() > limit.size();
  return digits > limit;
}

// simdjson refuses a whole document holding an integer literal beyond 64
// bits, where JSON itself has no limit. Such literals are rewritten as the
// same number with an exponent, so they read as floating point: counters
// still refuse them, skipped members and plain numbers accept them.
// Returns nothing when the text has no such literal.
std::optional<std::string> widen_big_integers(std::string_view text) {
  std::string out;
  bool changed = false;
  bool in_string = false;
  std::size_t copied = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
      continue;
    }
    if (c != '-' && (c < '0' || c > '9')) continue;
    std::size_t start = i;
    bool negative = c == '-';
    std::size_t digits_start = negative ? i + 1 : i;
    std::size_t end = digits_start;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    bool fraction_or_exponent = end < text.size() && (text[end] == '.' || text[end] == 'e' || text[end] == 'E');
    // Skip the rest of the number token.
    std::size_t token_end = end;
    while (token_end < text.size() && (std::isdigit(static_cast<unsigned char>(text[token_end])) ||
                                       text[token_end] == '.' || text[token_end] == 'e' || text[token_end] == 'E' ||
                                       text[token_end] == '+' || text[token_end] == '-'))
      ++token_end;
    if (!fraction_or_exponent && end > digits_start &&
        beyond_64_bits(text.substr(digits_start, end - digits_start), negative)) {
      out.append(text.substr(copied, end - copied));
      out.append("e0");
      copied = end;
      changed = true;
    }
    i = (token_end > start ? token_end : start + 1) - 1;
  }
  if (!changed) return std::nullopt;
  out.append(text.substr(copied));
  return out;
}

// Parses again with room for the deepest nesting `text` can hold when the
// parser's limit was too low.
simdjson::simdjson_result<Element> parse_deep(simdjson::dom::parser& parser, std::string_view text,
                                              simdjson::simdjson_result<Element> parsed) {
  if (parsed.error() != simdjson::DEPTH_ERROR) return parsed;
  if (auto code = parser.allocate(text.size(), deepest_nesting(text.size())); code != simdjson::SUCCESS) return code;
  return parser.parse(text.data(), text.size(), true);
}

// One document: a byte-order mark refused, integer literals beyond 64 bits
// read as floating point, and with `any_depth` nested as deep as it likes.
// `padded`: the text already has simdjson's padding after it (no copy).
Result<Element> parse_strict(simdjson::dom::parser& parser, std::string_view text, bool padded, bool any_depth) {
  // simdjson skips a byte-order mark on its own; it is not JSON whitespace.
  if (starts_with_bom(text)) return error("invalid JSON: byte-order mark before the value");
  auto parse_once = [&](std::string_view document, bool copy) {
    auto parsed = parser.parse(document.data(), document.size(), copy);
    return any_depth ? parse_deep(parser, document, std::move(parsed)) : parsed;
  };
  auto parsed = parse_once(text, !padded);
  if (parsed.error() == simdjson::NUMBER_ERROR) {
    if (auto widened = widen_big_integers(text)) return from_simdjson(parse_once(*widened, true));
  }
  return from_simdjson(std::move(parsed));
}

}  // namespace

Result<Element> parse(simdjson::dom::parser& parser, std::string_view text) {
  return parse_strict(parser, text, false, false);
}

Result<Element> parse_padded(simdjson::dom::parser& parser, std::string_view text) {
  return parse_strict(parser, text, true, false);
}

Result<Element> parse_any_depth(simdjson::dom::parser& parser, std::string_view text) {
  return parse_strict(parser, text, false, true);
}

std::string describe(Element value) {
  switch (value.type()) {
    case simdjson::dom::element_type::ARRAY:
      return "sequence";
    case simdjson::dom::element_type::OBJECT:
      return "map";
    case simdjson::dom::element_type::INT64:
      return "integer `" + std::to_string(int64_t(value)) + "`";
    case simdjson::dom::element_type::UINT64:
      return "integer `" + std::to_string(uint64_t(value)) + "`";
    case simdjson::dom::element_type::DOUBLE:
      return "floating point `" + simdjson::to_string(value) + "`";
    case simdjson::dom::element_type::STRING:
      return "string " + simdjson::to_string(value);
    case simdjson::dom::element_type::BOOL:
      return std::string("boolean `") + (bool(value) ? "true" : "false") + "`";
    case simdjson::dom::element_type::NULL_VALUE:
      return "null";
  }
  return "value";
}

Error type_error(Element value, std::string_view expected) {
  return error("invalid type: " + describe(value) + ", expected " + std::string(expected));
}

Result<std::uint64_t> read_u64(Element value) {
  // simdjson types literals with a fraction or an exponent as DOUBLE, so an
  // integer type here means a plain integer literal.
  if (value.type() == simdjson::dom::element_type::UINT64) return uint64_t(value);
  if (value.type() == simdjson::dom::element_type::INT64) {
    int64_t n = int64_t(value);
    if (n >= 0) return static_cast<std::uint64_t>(n);
    return error("invalid value: integer `" + std::to_string(n) + "`, expected u64");
  }
  return type_error(value, "u64");
}

Result<double> read_f64(Element value) {
  switch (value.type()) {
    case simdjson::dom::element_type::INT64:
      return static_cast<double>(int64_t(value));
    case simdjson::dom::element_type::UINT64:
      return static_cast<double>(uint64_t(value));
    case simdjson::dom::element_type::DOUBLE:
      return double(value);
    default:
      return type_error(value, "f64");
  }
}

Result<std::string_view> read_string(Element value) {
  if (value.type() == simdjson::dom::element_type::STRING) return std::string_view(value);
  return type_error(value, "a string");
}

Result<bool> read_bool(Element value) {
  if (value.type() == simdjson::dom::element_type::BOOL) return bool(value);
  return type_error(value, "a boolean");
}

Result<std::optional<std::string_view>> read_optional_string(const std::optional<Element>& field) {
  auto value = present(field);
  if (!value) return std::optional<std::string_view>{};
  return std::optional<std::string_view>{WEXLY_TRY(read_string(*value))};
}

Error missing_field(std::string_view name) { return error("missing field `" + std::string(name) + "`"); }

bool depth_within(Element value, int max_depth) {
  if (value.is_array()) {
    if (max_depth < 1) return false;
    for (auto item : simdjson::dom::array(value))
      if (!depth_within(item, max_depth - 1)) return false;
  } else if (value.is_object()) {
    if (max_depth < 1) return false;
    for (auto member : simdjson::dom::object(value))
      if (!depth_within(member.value, max_depth - 1)) return false;
  }
  return true;
}

nlohmann::json to_value(Element value) {
  switch (value.type()) {
    case simdjson::dom::element_type::ARRAY: {
      nlohmann::json out = nlohmann::json::array();
      for (auto item : simdjson::dom::array(value)) out.push_back(to_value(item));
      return out;
    }
    case simdjson::dom::element_type::OBJECT: {
      nlohmann::json out = nlohmann::json::object();
      for (auto member : simdjson::dom::object(value)) out[std::string(member.key)] = to_value(member.value);
      return out;
    }
    case simdjson::dom::element_type::INT64:
      return int64_t(value);
    case simdjson::dom::element_type::UINT64:
      return uint64_t(value);
    case simdjson::dom::element_type::DOUBLE:
      return double(value);
    case simdjson::dom::element_type::STRING:
      return std::string(std::string_view(value));
    case simdjson::dom::element_type::BOOL:
      return bool(value);
    case simdjson::dom::element_type::NULL_VALUE:
      return nullptr;
  }
  return nullptr;
}

Error duplicate_field(std::string_view name) { return error("duplicate field `" + std::string(name) + "`"); }

Error invalid_length(std::size_t got, std::size_t min_len, std::size_t max_len) {
  std::string expected = min_len == max_len ? "a sequence of " + std::to_string(max_len) + " elements"
                                            : "a sequence of " + std::to_string(min_len) + " to " +
                                                  std::to_string(max_len) + " elements";
  return error("invalid length " + std::to_string(got) + ", expected " + expected);
}

}  // namespace wexly::util::json
