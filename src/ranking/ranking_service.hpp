// Where the ranking service is, read from the environment at every use.
#pragma once

#include <simdjson.h>

#include <string>
#include <string_view>

#include "util/result.hpp"
#include "util/strict_json.hpp"

namespace wexly::stats {

inline constexpr std::string_view kDefaultRankingApiBase = "https://rankings.wexly.dev";

// RANKING_API_BASE when set (and valid UTF-8), unchanged; else the default.
std::string ranking_api_base();

// RANKING_WEBSITE_URL when set (and valid UTF-8); else ranking_api_base().
std::string ranking_website_url();

// An answer body parsed as one JSON value: in place when its buffer has the
// parser's padding after it (http::send leaves that room when the length
// was announced), else from a padded copy.
Result<util::json::Element> parse_answer(simdjson::dom::parser& parser, const std::string& body);

// As parse_answer(), for an answer read as a record: members nobody reads are
// skipped whatever their value (util::json::parse_record).
Result<util::json::Element> parse_record_answer(simdjson::dom::parser& parser, const std::string& body);

// Appends `text` as a JSON string in nlohmann's compact form (bytes that
// are not UTF-8 replaced); a text that needs no escape skips the JSON
// writer, which is slow to set up for each of many small texts.
void append_json_string(std::string& out, std::string_view text);

}  // namespace wexly::stats
