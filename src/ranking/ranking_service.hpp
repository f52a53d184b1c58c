// Where the ranking service is, read from the environment at every use.
#pragma once

#include <string>
#include <string_view>

namespace wexly::stats {

inline constexpr std::string_view kDefaultRankingApiBase = "https://rankings.wexly.dev";

// RANKING_API_BASE when set (and valid UTF-8), unchanged; else the default.
std::string ranking_api_base();

// RANKING_WEBSITE_URL when set (and valid UTF-8); else ranking_api_base().
std::string ranking_website_url();

}  // namespace wexly::stats
