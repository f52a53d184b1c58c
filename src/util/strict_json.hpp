// Strict reading of JSON records on top of the simdjson DOM.
//
// Every record the program reads (log lines, state files, service answers,
// command arguments) goes through these helpers, so the same rules hold
// everywhere:
//   * exactly one value, with only space, tab, LF and CR around it;
//     a leading byte-order mark is refused;
//   * a record is an object whose known members may appear once each
//     (unknown members are skipped), or an array of its fields in order;
//   * counters are integer literals from 0 to 2^64-1: no fraction, no
//     exponent, nothing negative (-0 is the integer 0 to the DOM).
#pragma once

#include <simdjson.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace wexly::util::json {

using Element = simdjson::dom::element;

// Parses `text` as one JSON value (the parser keeps the document alive).
Result<Element> parse(simdjson::dom::parser& parser, std::string_view text);

// As parse(), for text that already has simdjson::SIMDJSON_PADDING readable
// bytes after its end (no copy is made).
Result<Element> parse_padded(simdjson::dom::parser& parser, std::string_view text);

// The deepest nesting a text of `text_size` bytes can hold: each level takes
// an opening and a closing bracket.
constexpr std::size_t deepest_nesting(std::size_t text_size) { return text_size / 2 + 2; }

// As parse(), for records whose unknown members are skipped whatever their
// value. They may nest deeper than the parser's default limit (such a text is
// parsed again with nesting bounded only by its length), and a number beyond
// the double range or a string with a lone surrogate escape, which JSON
// allows but the parser cannot hold, stands as an unreadable value: every
// read of it (read_*, type_error) fails with the error the whole text would
// have given, while a member nobody reads is skipped.
Result<Element> parse_record(simdjson::dom::parser& parser, std::string_view text);

// As parse_record(), for text that already has simdjson::SIMDJSON_PADDING
// readable bytes after its end.
Result<Element> parse_record_padded(simdjson::dom::parser& parser, std::string_view text);

// A short description of a value for error texts: `string "x"`, `integer 5`,
// `floating point 5.5`, `boolean true`, `null`, `map`, `sequence`.
std::string describe(Element value);

// "invalid type: <description>, expected <what>"
Error type_error(Element value, std::string_view expected);

Result<std::uint64_t> read_u64(Element value);
// Any JSON number, integers converted.
Result<double> read_f64(Element value);
Result<std::string_view> read_string(Element value);
Result<bool> read_bool(Element value);

// The fields of one record, in declaration order; a field missing from an
// object (or beyond the end of a short array) is nullopt.
template <std::size_t N>
using Fields = std::array<std::optional<Element>, N>;

// Reads `value` as a record with the given field names. Arrays must hold
// between `min_array_len` and N elements.
template <std::size_t N>
Result<Fields<N>> read_fields(Element value, const std::array<std::string_view, N>& names,
                              std::size_t min_array_len = N);

// A field that is missing or null counts as absent.
inline std::optional<Element> present(const std::optional<Element>& field) {
  if (!field || field->is_null()) return std::nullopt;
  return field;
}

// Optional text: missing or null is absent, a string is present, anything
// else is an error.
Result<std::optional<std::string_view>> read_optional_string(const std::optional<Element>& field);

// "missing field `name`"
Error missing_field(std::string_view name);
// "duplicate field `name`"
Error duplicate_field(std::string_view name);
// "invalid length <got>, expected a sequence of <max_len> elements" (or of
// "<min_len> to <max_len>" when they differ)
Error invalid_length(std::size_t got, std::size_t min_len, std::size_t max_len);

// True when arrays and objects nest at most `max_depth` levels, counting
// `value` itself as the first level when it is an array or object.
bool depth_within(Element value, int max_depth);

// A generic JSON value; object members come out sorted by key.
nlohmann::json to_value(Element value);

// ---- implementation of the template ----

template <std::size_t N>
Result<Fields<N>> read_fields(Element value, const std::array<std::string_view, N>& names,
                              std::size_t min_array_len) {
  Fields<N> fields{};
  if (value.is_object()) {
    for (auto member : simdjson::dom::object(value)) {
      for (std::size_t i = 0; i < N; ++i) {
        if (member.key == names[i]) {
          if (fields[i]) return duplicate_field(names[i]);
          fields[i] = member.value;
          break;
        }
      }
    }
    return fields;
  }
  if (value.is_array()) {
    simdjson::dom::array items(value);
    std::size_t count = items.size();
    if (count < min_array_len || count > N) return invalid_length(count, min_array_len, N);
    std::size_t i = 0;
    for (auto item : items) fields[i++] = item;
    return fields;
  }
  return type_error(value, "a map or a sequence");
}

}  // namespace wexly::util::json
