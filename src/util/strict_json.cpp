#include "util/strict_json.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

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

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// One number token of the text, taken as far as number characters go.
struct NumberToken {
  std::size_t end = 0;       // one past its last character
  bool valid = false;        // follows JSON's number grammar
  bool integer = false;      // no fraction, no exponent
  bool negative = false;
  std::string_view digits;   // the integer part
  std::string_view fraction;
  std::int64_t exponent = 0;  // saturated far beyond any double's
};

NumberToken read_number_token(std::string_view text, std::size_t start) {
  NumberToken token;
  std::size_t end = start;
  while (end < text.size() && (is_digit(text[end]) || text[end] == '.' || text[end] == 'e' || text[end] == 'E' ||
                               text[end] == '+' || text[end] == '-'))
    ++end;
  token.end = end > start ? end : start + 1;
  std::string_view literal = text.substr(start, end - start);
  std::size_t i = 0;
  auto run_of_digits = [&] {
    std::size_t from = i;
    while (i < literal.size() && is_digit(literal[i])) ++i;
    return literal.substr(from, i - from);
  };
  token.negative = i < literal.size() && literal[i] == '-';
  if (token.negative) ++i;
  token.digits = run_of_digits();
  if (token.digits.empty() || (token.digits.size() > 1 && token.digits[0] == '0')) return token;
  if (i < literal.size() && literal[i] == '.') {
    ++i;
    token.fraction = run_of_digits();
    if (token.fraction.empty()) return token;
  }
  if (i < literal.size() && (literal[i] == 'e' || literal[i] == 'E')) {
    ++i;
    bool minus = i < literal.size() && literal[i] == '-';
    if (i < literal.size() && (literal[i] == '-' || literal[i] == '+')) ++i;
    std::string_view exponent = run_of_digits();
    if (exponent.empty()) return token;
    constexpr std::int64_t kFar = std::int64_t{1} << 40;
    for (char c : exponent) token.exponent = std::min(kFar, token.exponent * 10 + (c - '0'));
    if (minus) token.exponent = -token.exponent;
    token.integer = false;
  } else {
    token.integer = token.fraction.empty();
  }
  token.valid = i == literal.size();
  return token;
}

// True when a valid number token rounds beyond the largest double, which
// simdjson cannot hold (one too close to zero reads as 0).
bool beyond_double_range(std::string_view literal, const NumberToken& token) {
  // The decimal exponent of the leading non-zero digit.
  std::int64_t leading;
  if (token.digits != "0") {
    leading = static_cast<std::int64_t>(token.digits.size()) - 1;
  } else {
    std::size_t zeros = token.fraction.find_first_not_of('0');
    if (zeros == std::string_view::npos) return false;  // zero
    leading = -static_cast<std::int64_t>(zeros) - 1;
  }
  std::int64_t magnitude = leading + token.exponent;
  if (magnitude != std::numeric_limits<double>::max_exponent10) {
    return magnitude > std::numeric_limits<double>::max_exponent10;
  }
  // Between 1e308 and 1e309: the rounding decides.
  double value = 0;
  auto [end, failure] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
  return failure == std::errc::result_out_of_range;
}

int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of the four hexadecimal digits at `at`, if they are there.
std::optional<unsigned> code_unit_at(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return std::nullopt;
  unsigned unit = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    int digit = hex_value(text[i]);
    if (digit < 0) return std::nullopt;
    unit = unit * 16 + static_cast<unsigned>(digit);
  }
  return unit;
}

bool is_high_surrogate(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// One string literal starting at the quotation mark `start`.
struct StringToken {
  std::size_t end = 0;         // one past the closing quotation mark; npos when it never closes
  bool lone_surrogate = false;  // valid JSON but for lone surrogate escapes
};

StringToken read_string_token(std::string_view text, std::size_t start) {
  StringToken token;
  bool valid = true;
  std::size_t i = start + 1;
  while (i < text.size() && text[i] != '"') {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20) valid = false;
    if (c != '\\') {
      ++i;
      continue;
    }
    char escape = i + 1 < text.size() ? text[i + 1] : '\0';
    if (escape != 'u') {
      if (std::string_view("\"\\/bfnrt").find(escape) == std::string_view::npos || escape == '\0') valid = false;
      i += 2;
      continue;
    }
    auto unit = code_unit_at(text, i + 2);
    if (!unit) {
      valid = false;
      i += 2;
      continue;
    }
    i += 6;
    if (is_high_surrogate(*unit)) {
      auto next = i + 1 < text.size() && text[i] == '\\' && text[i + 1] == 'u' ? code_unit_at(text, i + 2)
                                                                                 : std::nullopt;
      if (next && is_low_surrogate(*next)) {
        i += 6;
      } else {
        token.lone_surrogate = true;
      }
    } else if (is_low_surrogate(*unit)) {
      token.lone_surrogate = true;
    }
  }
  if (i >= text.size()) {
    token.end = std::string_view::npos;
    token.lone_surrogate = false;
    return token;
  }
  token.end = i + 1;
  std::string_view literal = text.substr(start, token.end - start);
  token.lone_surrogate = token.lone_surrogate && valid && simdjson::validate_utf8(literal.data(), literal.size());
  return token;
}

// True when the next character after `at` that is not JSON whitespace is a
// colon.
bool before_colon(std::string_view text, std::size_t at) {
  std::size_t next = text.find_first_not_of(" \t\n\r", at);
  return next != std::string_view::npos && text[next] == ':';
}

// What stands in the parsed document for a value it cannot hold: a string
// whose first byte is 0xFF, which no valid UTF-8 text holds, followed by the
// kind of value it replaced. The text gets "?" + kind, and the byte is set
// once the document is parsed.
constexpr char kUnreadableMark = '\xFF';
constexpr char kUnreadableNumber = 'n';
constexpr char kUnreadableString = 's';

// A text rewritten so that simdjson can read it.
struct Rewritten {
  std::string text;
  // Which string literals of `text` (counted from 0, keys included) stand
  // for unreadable values, in ascending order.
  std::vector<std::size_t> unreadable;
};

// Rewrites, in one pass that knows where strings are:
//   * integer literals beyond 64 bits get an exponent (`…e0`), so they read
//     as floating point: counters still refuse them, skipped members and
//     plain numbers accept them;
//   * with `mark_unreadable`, numbers beyond the double range and strings
//     with a lone surrogate escape become unreadable values.
// Everything else, also any text that is not valid JSON, is kept as it is.
// Returns nothing when nothing changed.
std::optional<Rewritten> rewrite_for_parser(std::string_view text, bool mark_unreadable) {
  Rewritten out;
  bool changed = false;
  std::size_t copied = 0;
  std::size_t strings = 0;
  auto replace = [&](std::size_t from, std::size_t to, std::string_view with) {
    out.text.append(text.substr(copied, from - copied));
    out.text.append(with);
    copied = to;
    changed = true;
  };
  auto mark = [&](std::size_t from, std::size_t to, char kind) {
    out.unreadable.push_back(strings++);
    replace(from, to, kind == kUnreadableNumber ? "\"?n\"" : "\"?s\"");
  };
  for (std::size_t i = 0; i < text.size();) {
    char c = text[i];
    if (c == '"') {
      StringToken token = read_string_token(text, i);
      if (token.end == std::string_view::npos) break;  // never closes: not JSON, kept as it is
      if (mark_unreadable && token.lone_surrogate) {
        mark(i, token.end, kUnreadableString);
      } else {
        ++strings;
      }
      i = token.end;
      continue;
    }
    if (c != '-' && !is_digit(c)) {
      ++i;
      continue;
    }
    NumberToken token = read_number_token(text, i);
    if (token.valid) {
      std::string_view literal = text.substr(i, token.end - i);
      if (mark_unreadable && !before_colon(text, token.end) && beyond_double_range(literal, token)) {
        // (A number where a key belongs stays: a stand-in string would make it valid.)
        mark(i, token.end, kUnreadableNumber);
      } else if (token.integer && beyond_64_bits(token.digits, token.negative)) {
        replace(token.end, token.end, "e0");
      }
    }
    i = token.end;
  }
  if (!changed) return std::nullopt;
  out.text.append(text.substr(copied));
  return out;
}

// Sets the first byte of each unreadable value's string in the parsed
// document. The tape holds every string in the order of the text, so the
// n-th string entry is the text's n-th string literal.
void set_unreadable_marks(simdjson::dom::document& document, const std::vector<std::size_t>& unreadable) {
  using simdjson::internal::JSON_VALUE_MASK;
  const std::uint64_t* tape = document.tape.get();
  std::size_t tape_end = tape[0] & JSON_VALUE_MASK;
  std::size_t string_index = 0;
  auto next = unreadable.begin();
  for (std::size_t i = 1; i < tape_end && next != unreadable.end(); ++i) {
    using simdjson::internal::tape_type;
    auto type = static_cast<tape_type>(tape[i] >> 56);
    if (type == tape_type::INT64 || type == tape_type::UINT64 || type == tape_type::DOUBLE) {
      ++i;  // the number itself takes the next entry
      continue;
    }
    if (type != tape_type::STRING) continue;
    if (string_index++ != *next) continue;
    // The string's length (32 bits), then its bytes.
    std::size_t first_byte = (tape[i] & JSON_VALUE_MASK) + sizeof(std::uint32_t);
    document.string_buf[first_byte] = static_cast<std::uint8_t>(kUnreadableMark);
    ++next;
  }
}

// The error an unreadable value gives when it is read: the one the whole
// text would have given.
std::optional<Error> unreadable_error(Element value) {
  if (value.type() != simdjson::dom::element_type::STRING) return std::nullopt;
  std::string_view text(value);
  if (text.size() != 2 || text[0] != kUnreadableMark) return std::nullopt;
  auto code = text[1] == kUnreadableNumber ? simdjson::NUMBER_ERROR : simdjson::STRING_ERROR;
  return error(std::string("invalid JSON: ") + simdjson::error_message(code));
}

// Parses again with room for the deepest nesting `text` can hold when the
// parser's limit was too low.
simdjson::simdjson_result<Element> parse_deep(simdjson::dom::parser& parser, std::string_view text,
                                              simdjson::simdjson_result<Element> parsed) {
  if (parsed.error() != simdjson::DEPTH_ERROR) return parsed;
  if (auto code = parser.allocate(text.size(), deepest_nesting(text.size())); code != simdjson::SUCCESS) return code;
  return parser.parse(text.data(), text.size(), true);
}

struct Options {
  bool padded = false;     // the text already has simdjson's padding after it (no copy)
  bool any_depth = false;  // nested as deep as it likes
  bool mark_unreadable = false;
};

// One document: a byte-order mark refused, integer literals beyond 64 bits
// read as floating point, and the choices of `options`.
Result<Element> parse_strict(simdjson::dom::parser& parser, std::string_view text, Options options) {
  // simdjson skips a byte-order mark on its own; it is not JSON whitespace.
  if (starts_with_bom(text)) return error("invalid JSON: byte-order mark before the value");
  auto parse_once = [&](std::string_view document, bool copy) {
    auto parsed = parser.parse(document.data(), document.size(), copy);
    return options.any_depth ? parse_deep(parser, document, std::move(parsed)) : parsed;
  };
  auto parsed = parse_once(text, !options.padded);
  bool rewrite = parsed.error() == simdjson::NUMBER_ERROR ||
                 (options.mark_unreadable && parsed.error() == simdjson::STRING_ERROR);
  if (!rewrite) return from_simdjson(std::move(parsed));
  auto rewritten = rewrite_for_parser(text, options.mark_unreadable);
  if (!rewritten) return from_simdjson(std::move(parsed));
  auto root = from_simdjson(parse_once(rewritten->text, true));
  if (root) set_unreadable_marks(parser.doc, rewritten->unreadable);
  return root;
}

}  // namespace

Result<Element> parse(simdjson::dom::parser& parser, std::string_view text) { return parse_strict(parser, text, {}); }

Result<Element> parse_padded(simdjson::dom::parser& parser, std::string_view text) {
  return parse_strict(parser, text, {.padded = true});
}

Result<Element> parse_record(simdjson::dom::parser& parser, std::string_view text) {
  return parse_strict(parser, text, {.any_depth = true, .mark_unreadable = true});
}

Result<Element> parse_record_padded(simdjson::dom::parser& parser, std::string_view text) {
  return parse_strict(parser, text, {.padded = true, .any_depth = true, .mark_unreadable = true});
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
  if (auto unreadable = unreadable_error(value)) return *unreadable;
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
  if (auto unreadable = unreadable_error(value)) return *unreadable;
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
