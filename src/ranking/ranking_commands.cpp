/*
 * Implements the page's ranking commands. Reads of the identity and settings copy them out under
 * the engine lock. Each service call follows the same order: `check_identity` takes and releases
 * the lock, `call_service` sends the request with no lock held and rewrites the answer as
 * key-sorted compact text, and then the lock is taken again to store any team fields or username
 * and save ranking.json. A failed request leaves the stored config untouched.
 */
#include "ranking/ranking_commands.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "ranking/ranking_service.hpp"
#include "util/http.hpp"
#include "util/strict_json.hpp"

namespace wexly::stats {
namespace {

namespace http = util::http;

// `before` + one encoded path segment + `after`.
Result<std::string> path_with(std::string_view before, std::string_view value, std::string_view after) {
  // A value that cannot be encoded comes back as the error itself; `call_service` reports it as a
  // network error without sending anything.
  auto segment = http::path_segment(value);
  if (!segment) return segment;
  return std::string(before) + *segment + std::string(after);
}

std::string body_of(const nlohmann::json& object) {
  // nlohmann::json keeps object keys sorted, which is the order the service
  // expects; the texts come from the page and are valid UTF-8.
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// `value` as compact JSON text, objects with their keys in ascending byte
// order and a repeated key holding its last value, written straight from the
// parsed document: a JSON value of a large answer would take many times the
// memory of its text. Scalars are written as nlohmann writes them.
void append_sorted(std::string& out, util::json::Element value);

void append_sorted(std::string& out, util::json::Element value) {
  // Doubles go through nlohmann so their text matches what nlohmann writes; integers below skip
  // that and use `std::to_string`.
  auto scalar = [&](const nlohmann::json& v) { out += v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); };
  switch (value.type()) {
    case simdjson::dom::element_type::ARRAY: {
      out += '[';
      bool first = true;
      for (auto item : simdjson::dom::array(value)) {
        if (!first) out += ',';
        first = false;
        append_sorted(out, item);
      }
      out += ']';
      return;
    }
    case simdjson::dom::element_type::OBJECT: {
      simdjson::dom::object object(value);
      // Most answers already come in order, with no key twice.
      bool ascending = true;
      std::optional<std::string_view> previous;
      for (auto member : object) {
        // `!(previous < key)` is also true for equal keys, so a repeated key sends the object down
        // the sorting path. Keys a,b stay on the fast path; b,a or a,a do not.
        if (previous && !(*previous < member.key)) ascending = false;
        previous = member.key;
      }
      if (ascending) {
        out += '{';
        bool first = true;
        for (auto member : object) {
          if (!first) out += ',';
          first = false;
          append_json_string(out, member.key);
          out += ':';
          append_sorted(out, member.value);
        }
        out += '}';
        return;
      }
      std::vector<simdjson::dom::key_value_pair> members;
      for (auto member : object) members.push_back(member);
      // A stable sort keeps equal keys in answer order, so the last of each run is the member that
      // came last. For {"a":1,"b":2,"a":3}, the sorted members are a:1, a:3, b:2, and the loop
      // writes {"a":3,"b":2}.
      std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
      out += '{';
      bool first = true;
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (i + 1 < members.size() && members[i + 1].key == members[i].key) continue;  // a later one follows
        if (!first) out += ',';
        first = false;
        append_json_string(out, members[i].key);
        out += ':';
        append_sorted(out, members[i].value);
      }
      out += '}';
      return;
    }
    case simdjson::dom::element_type::INT64:
      out += std::to_string(int64_t(value));
      return;
    case simdjson::dom::element_type::UINT64:
      out += std::to_string(uint64_t(value));
      return;
    case simdjson::dom::element_type::DOUBLE:
      return scalar(double(value));
    case simdjson::dom::element_type::STRING:
      return append_json_string(out, std::string_view(value));
    case simdjson::dom::element_type::BOOL:
      out += bool(value) ? "true" : "false";
      return;
    case simdjson::dom::element_type::NULL_VALUE:
      out += "null";
      return;
  }
}

// The last member `key` of an object answer when it is a text.
std::optional<std::string> text_member(util::json::Element answer, std::string_view key) {
  if (!answer.is_object()) return std::nullopt;
  std::optional<std::string> found;
  for (auto member : simdjson::dom::object(answer)) {
    if (member.key != key) continue;
    // The earlier find is dropped before the type check, so for {"team_hash":"x","team_hash":5}
    // the result is nullopt rather than "x".
    found.reset();
    if (member.value.is_string()) found = std::string(std::string_view(member.value));
  }
  return found;
}

// A parsed answer: its text for the page and the team fields the storing
// steps read.
struct Answer {
  std::string text;
  std::optional<std::string> team_hash;
  std::optional<std::string> team_name;
};

// One request to the service and its parsed answer.
Result<Answer> call_service(http::Deadline deadline, http::Method method, Result<std::string> path,
                            std::optional<std::string> body = std::nullopt) {
  // A path that failed to encode fails here, before any request is made.
  if (!path) return error("Network error: " + path.error());
  auto response = http::send({method, ranking_api_base() + *path, std::move(body), deadline});
  if (!response) return error("Network error: " + response.error());
  // The deadline is checked again after each later step, so an answer that arrives or finishes
  // parsing too late is a failure even though it is complete.
  auto in_time = [&]() -> Status {
    if (auto late = http::within(deadline); !late) return error("Network error: " + late.error());
    return ok_status();
  };
  if (!response->success()) {
    // The error body is quoted before the deadline check, and it is only used when the answer is
    // still in time.
    std::string text = http::quoted_body(*response);
    WEXLY_TRY(in_time());
    return error("Server error: " + text);
  }
  WEXLY_TRY(in_time());
  if (response->body_error) return error("Parse error: " + *response->body_error);
  Result<Answer> answer = [&]() -> Result<Answer> {
    simdjson::dom::parser parser;
    auto root = parse_answer(parser, response->body);
    if (!root) return error("Parse error: " + root.error());
    Answer parsed;
    // The size is read before the body is released on the next line; after the swap,
    // `response->body` is empty.
    parsed.text.reserve(response->body.size());  // about the answer's own length
    std::string().swap(response->body);  // the parsed document holds its own copy of every text
    append_sorted(parsed.text, *root);
    parsed.team_hash = text_member(*root, "team_hash");
    parsed.team_name = text_member(*root, "team_name");
    return parsed;
  }();
  WEXLY_TRY(in_time());
  return answer;
}

// Only this installation's own identity may change its name or team.
Status check_identity(const RankingHandle& ranking, std::string_view user_hash) {
  auto engine = ranking.lock();
  // A poisoned lock refuses the call before any request goes out.
  if (engine.poisoned()) return poisoned_lock_error();
  // The hashes are compared as exact bytes, so a hash that differs only in letter case is refused.
  if (engine->config.user_hash != user_hash) return error(std::string(kForeignIdentity));
  return ok_status();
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
  // The change is made on a copy, and `update_config` swaps the copy in and saves it.
  RankingConfig changed = engine->config;
  changed.sync_settings = settings;
  engine->update_config(std::move(changed));
  return ok_status();
}

Result<std::string> create_team(const RankingHandle& ranking, std::string user_hash, std::string team_name,
                                http::Deadline deadline) {
  // The lock taken inside `check_identity` is released when it returns, so the request below runs
  // unlocked.
  WEXLY_TRY(check_identity(ranking, user_hash));
  nlohmann::json body = {{"team_name", team_name}, {"user_hash", user_hash}};
  Answer answer = WEXLY_TRY(call_service(deadline, http::Method::post, std::string("/api/teams"), body_of(body)));
  // Both team fields must be texts in the answer; otherwise nothing is stored, but the answer text
  // is still returned.
  if (answer.team_hash && answer.team_name) {
    auto engine = ranking.lock();
    if (engine.poisoned()) return poisoned_lock_error();
    RankingConfig changed = engine->config;
    changed.team_hash = std::move(answer.team_hash);
    changed.team_name = std::move(answer.team_name);
    engine->update_config(std::move(changed));
  }
  return std::move(answer.text);
}

Result<std::string> join_team(const RankingHandle& ranking, std::string user_hash, std::string team_hash,
                              http::Deadline deadline) {
  WEXLY_TRY(check_identity(ranking, user_hash));
  nlohmann::json body = {{"user_hash", user_hash}};
  Answer answer = WEXLY_TRY(
      call_service(deadline, http::Method::post, path_with("/api/teams/", team_hash, "/join"), body_of(body)));
  // The team is the one the page asked for, whatever identifier the answer names.
  if (answer.team_name) {
    auto engine = ranking.lock();
    if (engine.poisoned()) return poisoned_lock_error();
    RankingConfig changed = engine->config;
    // `team_hash` was moved into the path only as a view, so it is still intact here.
    changed.team_hash = std::move(team_hash);
    changed.team_name = std::move(answer.team_name);
    engine->update_config(std::move(changed));
  }
  return std::move(answer.text);
}

Result<std::string> leave_team(const RankingHandle& ranking, std::string user_hash, http::Deadline deadline) {
  WEXLY_TRY(check_identity(ranking, user_hash));
  nlohmann::json body = {{"user_hash", user_hash}};
  Answer answer = WEXLY_TRY(call_service(deadline, http::Method::post, std::string("/api/teams/leave"), body_of(body)));
  // After any successful answer the team is cleared locally, whatever the answer holds. A failed
  // save is logged by `save_config` and is not reported to the page.
  auto engine = ranking.lock();
  if (engine.poisoned()) return poisoned_lock_error();
  engine->config.team_hash.reset();
  engine->config.team_name.reset();
  engine->save();
  return std::move(answer.text);
}

Result<std::string> set_username(const RankingHandle& ranking, std::string user_hash, std::string username,
                                 http::Deadline deadline) {
  WEXLY_TRY(check_identity(ranking, user_hash));
  nlohmann::json body = {{"username", username}};
  Answer answer = WEXLY_TRY(
      call_service(deadline, http::Method::put, path_with("/api/users/", user_hash, "/username"), body_of(body)));
  auto engine = ranking.lock();
  if (engine.poisoned()) return poisoned_lock_error();
  // The stored name is the one that was sent, not anything the answer returns.
  engine->config.username = std::move(username);
  engine->save();
  return std::move(answer.text);
}

Result<std::string> get_my_ranking(std::string user_hash, http::Deadline deadline) {
  // No identity check and no engine lock are used here. The empty `after` makes the path
  // /api/users/<encoded hash>.
  Answer answer = WEXLY_TRY(call_service(deadline, http::Method::get, path_with("/api/users/", user_hash, "")));
  return std::move(answer.text);
}

}  // namespace wexly::stats
