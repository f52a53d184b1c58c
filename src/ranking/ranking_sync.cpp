/*
 * Builds the totals sync, sends it and reads the answer. try_sync_at first copies the points state
 * under the points lock. Then, under the ranking lock, it logs any startup problem, applies the
 * throttle, retries saving an identity that is not yet kept, builds the body, and stamps and saves
 * the record. The request then runs on the network pool: send_sync posts it, read_sync_response
 * parses the answer, and each new badge is emitted. At most one engine lock is held at a time, and
 * none while the request runs.
 */
#include "ranking/ranking_sync.hpp"

#include <fmt/format.h>

#include <array>
#include <ctime>
#include <limits>
#include <utility>

#include "ranking/ranking_service.hpp"
#include "util/http.hpp"
#include "util/log.hpp"
#include "util/saturating.hpp"
#include "util/strict_json.hpp"
#include "util/time.hpp"

namespace wexly::stats {
namespace {

namespace json = util::json;
namespace http = util::http;
using nlohmann::ordered_json;

ordered_json totals_of(const StatsCache& stats, const PointsState& points) {
  std::uint64_t tokens = 0;
  // saturating_add caps each sum at the uint64 maximum instead of wrapping. Tool calls have no
  // total of their own, so they are summed from the daily rows.
  for (const auto& [model, usage] : stats.modelUsage) tokens = util::saturating_add(tokens, total_tokens(usage));
  std::uint64_t tool_calls = 0;
  for (const auto& day : stats.dailyActivity) tool_calls = util::saturating_add(tool_calls, day.toolCallCount);
  ordered_json totals = ordered_json::object();
  totals["total_tokens"] = tokens;
  totals["total_messages"] = stats.totalMessages;
  totals["total_sessions"] = stats.totalSessions;
  totals["total_tool_calls"] = tool_calls;
  totals["current_streak"] = points.currentStreak;
  totals["total_points"] = points.totalPoints;
  totals["level"] = points.level;
  return totals;
}

// One row per model, keyed by model name. An empty modelUsage gives an empty object.
ordered_json token_breakdown_of(const StatsCache& stats) {
  ordered_json breakdown = ordered_json::object();
  for (const auto& [model, usage] : stats.modelUsage) {
    ordered_json row = ordered_json::object();
    row["input"] = usage.inputTokens;
    row["output"] = usage.outputTokens;
    row["cache_read"] = usage.cacheReadInputTokens;
    row["cache_creation"] = usage.cacheCreationInputTokens;
    breakdown[model] = std::move(row);
  }
  return breakdown;
}

}  // namespace

Result<SyncResponse> read_sync_response(std::string_view body) {
  simdjson::dom::parser parser;
  json::Element root = WEXLY_TRY(json::parse_record(parser, body));
  static constexpr std::array<std::string_view, 4> kNames = {"status", "weighted_score", "prompt_uniqueness_score",
                                                              "new_badges"};
  // fields follow kNames order: 0 is status, 1 and 2 are the scores, 3 is new_badges. Each entry
  // is empty when its member is absent.
  auto fields = WEXLY_TRY(json::read_fields(root, kNames, 1));
  SyncResponse answer;
  // Only status is required. An absent score keeps 0.0, and absent badges leave the list empty.
  if (!fields[0]) return json::missing_field("status");
  answer.status = std::string(WEXLY_TRY(json::read_string(*fields[0])));
  std::array<double*, 2> scores = {&answer.weighted_score, &answer.prompt_uniqueness_score};
  for (std::size_t i = 0; i < scores.size(); ++i) {
    if (fields[i + 1]) *scores[i] = WEXLY_TRY(json::read_f64(*fields[i + 1]));
  }
  if (auto badges = fields[3]) {
    if (!badges->is_array()) return json::type_error(*badges, "a sequence");
    // Every item must be a string; one non-string item fails the whole answer, not just that
    // badge.
    for (auto item : simdjson::dom::array(*badges)) answer.new_badges.emplace_back(WEXLY_TRY(json::read_string(item)));
  }
  return answer;
}

Result<std::string> build_sync_payload(const RankingConfig& identity, const StatsCache& stats,
                                       const PointsState& points) {
  const SyncSettings& flags = identity.sync_settings;
  ordered_json payload = ordered_json::object();
  payload["user_hash"] = identity.user_hash;
  payload["sync_settings"] = to_json(flags);
  payload["totals"] = totals_of(stats, points);
  // sync_settings always travels, so with tokens off the body carries "tokens":false and no
  // token_breakdown.
  if (flags.tokens) payload["token_breakdown"] = token_breakdown_of(stats);
  if (flags.daily_breakdown) {
    ordered_json days = ordered_json::array();
    for (const auto& day : stats.dailyActivity) days.push_back(to_json(day));
    payload["daily_activity"] = std::move(days);
  }
  if (flags.hour_activity) {
    payload["hour_counts"] = to_json(stats.hourCounts);
  }
  try {
    // dump's default strict handler throws on invalid UTF-8 in any string, such as a model name;
    // that throw becomes the error result.
    return payload.dump();
  } catch (const nlohmann::json::exception& failure) {
    return error(failure.what());
  }
}

std::string format_utc_rfc3339(std::chrono::system_clock::time_point moment) {
  using namespace std::chrono;
  auto since_epoch = duration_cast<nanoseconds>(moment.time_since_epoch());
  // floor keeps the fraction non-negative even for times before the epoch. Half a second past a
  // whole second gives nanos 500000000, which renders as .500.
  auto whole = floor<seconds>(since_epoch);
  auto nanos = (since_epoch - whole).count();
  std::time_t seconds_since_epoch = static_cast<std::time_t>(whole.count());
  std::tm utc{};
  gmtime_r(&seconds_since_epoch, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);
  return stamp + util::rfc3339_fraction(static_cast<std::uint32_t>(nanos)) + "+00:00";
}

void try_sync(const RankingHandle& ranking, const StatsCache& stats, const PointsHandle& points,
              const util::EmitEvent& emit, util::NetworkPool& network) {
  // steady_clock drives the throttle, so changes to the wall clock neither delay a sync nor repeat
  // one.
  try_sync_at(std::chrono::steady_clock::now(), ranking, stats, points, emit, network);
}

void try_sync_at(std::chrono::steady_clock::time_point now, const RankingHandle& ranking, const StatsCache& stats,
                 const PointsHandle& points, const util::EmitEvent& emit, util::NetworkPool& network) {
  PointsState points_copy;
  {
    auto engine = points.lock();
    if (engine.poisoned()) return;
    // A copy, so the points lock is released before the ranking lock is taken.
    points_copy = engine->state();
  }

  std::string body;
  {
    auto engine = ranking.lock();
    // A poisoned lock skips this sync silently; the same holds for the points lock above.
    if (engine.poisoned()) return;
    // The log writer did not exist yet when the engine was built.
    if (engine->startup_problem) {
      log::error(log::kRanking, *engine->startup_problem);
      engine->startup_problem.reset();
    }
    // The cast to seconds truncates: 299.9 s becomes 299, which is not yet due, while exactly 300
    // s is due. With no earlier attempt, the sync is always due.
    if (engine->last_sync && std::chrono::duration_cast<std::chrono::seconds>(now - *engine->last_sync) < kSyncInterval) {
      return;
    }
    if (!engine->identity_kept) {
      // Tried again at every due sync, so syncing starts as soon as the file
      // can be written; only the first failure is logged.
      Status saved = write_config(engine->config);
      if (!saved) {
        if (!engine->unkept_identity_reported) {
          log::warn(log::kRanking, "[ranking] Not syncing: the new identity " + short_hash(engine->config.user_hash) +
                                       " could not be saved to " + ranking_config_path().string() + " (" +
                                       saved.error() + "), so every start would count as a new user; syncing "
                                       "starts once it can be saved");
          engine->unkept_identity_reported = true;
        }
        return;
      }
      // Once the file is written, this same call goes on to sync.
      engine->identity_kept = true;
    }
    auto payload = build_sync_payload(engine->config, stats, points_copy);
    if (!payload) {
      log::error(log::kRanking, "[ranking] Failed to serialize payload: " + payload.error());
      return;
    }
    body = std::move(*payload);
    // Stamped before sending: a failed request still counts as the attempt.
    engine->last_sync = now;
    engine->config.last_synced = format_utc_rfc3339(std::chrono::system_clock::now());
    engine->save();
  }

  // The body is moved into the task and emit is copied. The ranking lock has already been released
  // here, so the request runs without it.
  network.spawn([body = std::move(body), emit](http::Deadline deadline) { send_sync(body, emit, deadline); });
}

void send_sync(const std::string& body, const util::EmitEvent& emit, http::Deadline deadline) {
  // The base is read again at send time, so an environment change after try_sync still applies.
  auto response = http::send({http::Method::post, ranking_api_base() + "/api/sync", body, deadline});
  // Checked after each stage; an answer that arrives after the deadline is logged as a network
  // error and dropped.
  auto in_time = [&] {
    auto late = http::within(deadline);
    if (!late) log::warn(log::kRanking, "[ranking] Sync network error: " + late.error());
    return late.ok();
  };
  if (!response) {
    log::warn(log::kRanking, "[ranking] Sync network error: " + response.error());
    return;
  }
  if (!response->success()) {
    std::string text = http::quoted_body(*response);
    if (!in_time()) return;
    log::warn(log::kRanking, "[ranking] Sync failed: " + http::status_text(response->status) + " - " + text);
    return;
  }
  // A body error or an unreadable answer ends the task without a log line.
  if (!in_time() || response->body_error) return;
  auto answer = read_sync_response(response->body);
  if (!in_time() || !answer) return;
  log::info(log::kRanking,
            fmt::format("[ranking] Synced OK. weighted={:.2f}, badges={}", answer->weighted_score, answer->new_badges.size()));
  // Each badge is sent as JSON string text: a badge first is emitted as "first", with the quotes.
  for (const auto& badge : answer->new_badges) emit("badge-unlocked", nlohmann::json(badge).dump());
}

}  // namespace wexly::stats
