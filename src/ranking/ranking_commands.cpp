#include "ranking/ranking_commands.hpp"

#include <optional>
#include <utility>

#include "ranking/ranking_service.hpp"
#include "util/http.hpp"
#include "util/strict_json.hpp"

namespace wexly::stats {
namespace {

namespace http = util::http;

// `before` + one encoded path segment + `after`.
Result<std::string> path_with(std::string_view before, std::string_view value, std::string_view after) {
  auto segment = http::path_segment(value);
  if (!segment) return segment;
  return std::string(before) + *segment + std::string(after);
}

std::string body_of(const nlohmann::json& object) {
  // nlohmann::json keeps object keys sorted, which is the order the service
  // expects; the texts come from the page and are valid UTF-8.
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// One request to the service and the answer as a JSON value.
Result<nlohmann::json> call_service(http::Deadline deadline, http::Method method, Result<std::string> path,
                                    std::optional<std::string> body = std::nullopt) {
  if (!path) return error("Network error: " + path.error());
  auto response = http::send({method, ranking_api_base() + *path, std::move(body), deadline});
  if (!response) return error("Network error: " + response.error());
  auto in_time = [&]() -> Status {
    if (auto late = http::within(deadline); !late) return error("Network error: " + late.error());
    return ok_status();
  };
  if (!response->success()) {
    std::string text = http::quoted_body(*response);
    WEXLY_TRY(in_time());
    return error("Server error: " + text);
  }
  WEXLY_TRY(in_time());
  if (response->body_error) return error("Parse error: " + *response->body_error);
  Result<nlohmann::json> answer = [&]() -> Result<nlohmann::json> {
    simdjson::dom::parser parser;
    auto root = parse_answer(parser, response->body);
    if (!root) return error("Parse error: " + root.error());
    std::string().swap(response->body);  // the parsed document holds its own copy of every text
    return util::json::to_value(*root);
  }();
  WEXLY_TRY(in_time());
  return answer;
}

// Only this installation's own identity may change its name or team.
Status check_identity(const RankingHandle& ranking, std::string_view user_hash) {
  auto engine = ranking.lock();
  if (engine.poisoned()) return poisoned_lock_error();
  if (engine->config.user_hash != user_hash) return error(std::string(kForeignIdentity));
  return ok_status();
}

std::optional<std::string> text_member(const nlohmann::json& answer, const char* key) {
  if (!answer.is_object()) return std::nullopt;
  auto found = answer.find(key);
  if (found == answer.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

}  // namespace

Result<RankingConfig> get_ranking_identity(const RankingHandle& ranking) {
  return ranking.read([](const RankingEngine& engine) { return engine.config; });
}

Result<SyncSettings> get_sync_settings(const RankingHandle& ranking) {
  return ranking.read([](const RankingEngine& engine) { return engine.config.sync_settings; });
}

Status update_sync_settings(const RankingHandle& ranking, SyncSettings settings) {
  auto engine = ranking.lock();
  if (engine.poisoned()) return poisoned_lock_error();
  RankingConfig changed = engine->config;
  changed.sync_settings = settings;
  engine->update_config(std::move(changed));
  return ok_status();
}

Result<nlohmann::json> create_team(const RankingHandle& ranking, std::string user_hash, std::string team_name,
                                   http::Deadline deadline) {
  WEXLY_TRY(check_identity(ranking, user_hash));
  nlohmann::json body = {{"team_name", team_name}, {"user_hash", user_hash}};
  auto answer = call_service(deadline, http::Method::post, std::string("/api/teams"), body_of(body));
  if (!answer) return answer;
  auto stored_hash = text_member(*answer, "team_hash");
  auto stored_name = text_member(*answer, "team_name");
  if (stored_hash && stored_name) {
    auto engine = ranking.lock();
    if (engine.poisoned()) return poisoned_lock_error();
    RankingConfig changed = engine->config;
    changed.team_hash = std::move(stored_hash);
    changed.team_name = std::move(stored_name);
    engine->update_config(std::move(changed));
  }
  return answer;
}

Result<nlohmann::json> join_team(const RankingHandle& ranking, std::string user_hash, std::string team_hash,
                                 http::Deadline deadline) {
  WEXLY_TRY(check_identity(ranking, user_hash));
  nlohmann::json body = {{"user_hash", user_hash}};
  auto answer = call_service(deadline, http::Method::post, path_with("/api/teams/", team_hash, "/join"), body_of(body));
  if (!answer) return answer;
  // The team is the one the page asked for, whatever identifier the answer names.
  if (auto stored_name = text_member(*answer, "team_name")) {
    auto engine = ranking.lock();
    if (engine.poisoned()) return poisoned_lock_error();
    RankingConfig changed = engine->config;
    changed.team_hash = std::move(team_hash);
    changed.team_name = std::move(stored_name);
    engine->update_config(std::move(changed));
  }
  return answer;
}

Result<nlohmann::json> leave_team(const RankingHandle& ranking, std::string user_hash, http::Deadline deadline) {
  WEXLY_TRY(check_identity(ranking, user_hash));
  nlohmann::json body = {{"user_hash", user_hash}};
  auto answer = call_service(deadline, http::Method::post, std::string("/api/teams/leave"), body_of(body));
  if (!answer) return answer;
  auto engine = ranking.lock();
  if (engine.poisoned()) return poisoned_lock_error();
  engine->config.team_hash.reset();
  engine->config.team_name.reset();
  engine->save();
  return answer;
}

Result<nlohmann::json> set_username(const RankingHandle& ranking, std::string user_hash, std::string username,
                                    http::Deadline deadline) {
  WEXLY_TRY(check_identity(ranking, user_hash));
  nlohmann::json body = {{"username", username}};
  auto answer = call_service(deadline, http::Method::put, path_with("/api/users/", user_hash, "/username"), body_of(body));
  if (!answer) return answer;
  auto engine = ranking.lock();
  if (engine.poisoned()) return poisoned_lock_error();
  engine->config.username = std::move(username);
  engine->save();
  return answer;
}

Result<nlohmann::json> get_my_ranking(std::string user_hash, http::Deadline deadline) {
  return call_service(deadline, http::Method::get, path_with("/api/users/", user_hash, ""));
}

}  // namespace wexly::stats
