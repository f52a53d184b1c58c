// The page's ranking commands: the identity and sharing settings, and the
// user and team calls to the ranking service.
//
// Every call that talks to the service blocks until the answer is handled
// or `deadline` passes; the dispatcher runs those on the network pool, never
// on the main thread. The engine lock is taken only around the identity
// check and the storing step, never across a request.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "ranking/ranking_config.hpp"
#include "util/http.hpp"
#include "util/result.hpp"

namespace wexly::stats {

inline constexpr std::string_view kForeignIdentity = "Refused: userHash is not this installation's identity";

Result<RankingConfig> get_ranking_identity(const RankingHandle& ranking);
Result<SyncSettings> get_sync_settings(const RankingHandle& ranking);
Status update_sync_settings(const RankingHandle& ranking, SyncSettings settings);

// The service's JSON answer as compact text, objects with their keys in
// ascending order (a repeated key keeps its last value).
Result<std::string> create_team(const RankingHandle& ranking, std::string user_hash, std::string team_name,
                                   util::http::Deadline deadline);
Result<std::string> join_team(const RankingHandle& ranking, std::string user_hash, std::string team_hash,
                                 util::http::Deadline deadline);
Result<std::string> leave_team(const RankingHandle& ranking, std::string user_hash, util::http::Deadline deadline);
Result<std::string> set_username(const RankingHandle& ranking, std::string user_hash, std::string username,
                                    util::http::Deadline deadline);
Result<std::string> get_my_ranking(std::string user_hash, util::http::Deadline deadline);

}  // namespace wexly::stats
