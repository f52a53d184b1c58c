/*
 * Reads where the ranking service is from environment variables at each call, falling back to the
 * built-in default, and accepts a variable only when its bytes are valid UTF-8. Answer bodies are
 * parsed in place when the string has enough spare capacity after its text, and from a padded copy
 * otherwise. JSON strings are written directly between quotes when nothing needs escaping; other
 * text goes through nlohmann's writer.
 */
#include "ranking/ranking_service.hpp"

#include <simdjson.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>

#include "util/http.hpp"

namespace wexly::stats {
namespace {

// A variable counts only when it holds valid Unicode text.
std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  std::size_t size = std::strlen(value);
  // Bytes that are not UTF-8 make the variable count as unset, so callers fall back to their
  // default.
  if (!simdjson::validate_utf8(value, size)) return std::nullopt;
  return std::string(value, size);
}

// True when `body` has the parser's padding after it, so it is read in place.
bool has_padding(const std::string& body) {
  static_assert(util::http::kBodySpareBytes >= simdjson::SIMDJSON_PADDING);
  // The spare capacity after the text is what the parser reads past the end; the static_assert
  // keeps http's reserved room at least that large.
  return body.capacity() - body.size() >= simdjson::SIMDJSON_PADDING;
}

}  // namespace

std::string ranking_api_base() { return env_text("RANKING_API_BASE").value_or(std::string(kDefaultRankingApiBase)); }

Result<util::json::Element> parse_answer(simdjson::dom::parser& parser, const std::string& body) {
  if (has_padding(body)) return util::json::parse_padded(parser, body);
  return util::json::parse(parser, body);
}

Result<util::json::Element> parse_record_answer(simdjson::dom::parser& parser, const std::string& body) {
  if (has_padding(body)) return util::json::parse_record_padded(parser, body);
  return util::json::parse_record(parser, body);
}

void append_json_string(std::string& out, std::string_view text) {
  // Plain means no quote, no backslash, no byte below 0x20 and valid UTF-8. For example, abc is
  // written as "abc" directly, while a"b goes through nlohmann and becomes "a\"b".
  bool plain = std::none_of(text.begin(), text.end(),
                            [](char c) { return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20; }) &&
               simdjson::validate_utf8(text.data(), text.size());
  if (!plain) {
    // Compact output with ensure_ascii off, so valid non-ASCII bytes stay as they are. The replace
    // handler substitutes U+FFFD for invalid bytes instead of throwing.
    out += nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return;
  }
  out += '"';
  out += text;
  out += '"';
}

std::string ranking_website_url() {
  if (auto url = env_text("RANKING_WEBSITE_URL")) return *url;
  return ranking_api_base();
}

}  // namespace wexly::stats
