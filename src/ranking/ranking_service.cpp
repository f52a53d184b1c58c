#include "ranking/ranking_service.hpp"

#include <simdjson.h>

#include <cstdlib>
#include <cstring>
#include <optional>

#include "util/http.hpp"

namespace wexly::stats {
namespace {

// A variable counts only when it holds valid Unicode text.
std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  std::size_t size = std::strlen(value);
  if (!simdjson::validate_utf8(value, size)) return std::nullopt;
  return std::string(value, size);
}

}  // namespace

std::string ranking_api_base() { return env_text("RANKING_API_BASE").value_or(std::string(kDefaultRankingApiBase)); }

Result<util::json::Element> parse_answer(simdjson::dom::parser& parser, const std::string& body) {
  static_assert(util::http::kBodySpareBytes >= simdjson::SIMDJSON_PADDING);
  if (body.capacity() - body.size() >= simdjson::SIMDJSON_PADDING) return util::json::parse_padded(parser, body);
  return util::json::parse(parser, body);
}

std::string ranking_website_url() {
  if (auto url = env_text("RANKING_WEBSITE_URL")) return *url;
  return ranking_api_base();
}

}  // namespace wexly::stats
