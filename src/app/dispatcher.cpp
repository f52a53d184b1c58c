#include "app/dispatcher.hpp"

#include <simdjson.h>

#include <array>
#include <exception>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "ranking/leaderboard.hpp"
#include "app/overlay.hpp"
#include "app/shell_commands.hpp"
#include "stats/commands.hpp"
#include "stats/record.hpp"
#include "ranking/ranking_commands.hpp"
#include "util/http.hpp"
#include "util/strict_json.hpp"

namespace wexly::app {
namespace {

using Resolve = std::function<void(bool ok, std::string json)>;

std::string json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string json_text(const nlohmann::ordered_json& value) { return stats::compact(value); }

// The arguments of one call, looked up by key.
class Args {
 public:
  Args(std::string_view command, const std::string& json) : command_(command) {
    auto parsed = util::json::parse(parser_, json);
    if (parsed && parsed->is_object()) root_ = *parsed;
  }

  Result<util::json::Element> element(std::string_view key) const {
    if (root_) {
      // As in any parsed JSON object, a repeated key means its last value.
      std::optional<util::json::Element> found;
      for (auto member : simdjson::dom::object(*root_))
        if (member.key == key) found = member.value;
      if (found) return *found;
    }
    return error(argument_error(command_, key,
                                "command " + std::string(command_) + " missing required key " + std::string(key)));
  }

  Result<std::string> text(std::string_view key) const {
    auto value = element(key);
    if (!value) return error(value.error());
    auto read = util::json::read_string(*value);
    if (!read) return error(argument_error(command_, key, read.error()));
    return std::string(*read);
  }

  Result<bool> flag(std::string_view key) const {
    auto value = element(key);
    if (!value) return error(value.error());
    auto read = util::json::read_bool(*value);
    if (!read) return error(argument_error(command_, key, read.error()));
    return *read;
  }

 private:
  std::string_view command_;
  simdjson::dom::parser parser_;
  std::optional<util::json::Element> root_;
};

// Answers with a command's result: its JSON on success, its text on failure.
template <class T, class ToJson>
void answer(const Resolve& resolve, const Result<T>& result, ToJson&& to_text) {
  if (result) {
    resolve(true, to_text(*result));
  } else {
    resolve(false, json_text(nlohmann::json(result.error())));
  }
}

void answer_status(const Resolve& resolve, const Status& status) {
  answer(resolve, status, [](const Unit&) { return std::string("null"); });
}

void reject(const Resolve& resolve, const std::string& text) { resolve(false, json_text(nlohmann::json(text))); }

std::string bool_text(bool value) { return value ? "true" : "false"; }

// ---- the commands, as the dispatcher runs them ----

using Body = void (*)(Services&, const Args&, const Resolve&);
// A body that calls the ranking service, with the deadline of its request.
using NetworkBody = void (*)(Services&, const Args&, const Resolve&, util::http::Deadline);

void run_get_dashboard_data(Services& s, const Args&, const Resolve& resolve) {
  answer(resolve, stats::get_dashboard_data(s.metrics), [](const auto& v) { return json_text(stats::to_json(v)); });
}

void run_get_points(Services& s, const Args&, const Resolve& resolve) {
  answer(resolve, stats::get_points(s.points), [](const auto& v) { return json_text(stats::to_json(v)); });
}

void run_get_recent_sessions(Services& s, const Args&, const Resolve& resolve) {
  answer(resolve, stats::get_recent_sessions(s.metrics), [](const auto& v) { return json_text(stats::to_json(v)); });
}

void run_get_ranking_identity(Services& s, const Args&, const Resolve& resolve) {
  answer(resolve, stats::get_ranking_identity(s.ranking), [](const auto& v) { return json_text(stats::to_json(v)); });
}

void run_get_sync_settings(Services& s, const Args&, const Resolve& resolve) {
  answer(resolve, stats::get_sync_settings(s.ranking), [](const auto& v) { return json_text(stats::to_json(v)); });
}

void run_update_sync_settings(Services& s, const Args& args, const Resolve& resolve) {
  auto value = args.element("settings");
  if (!value) return reject(resolve, value.error());
  auto settings = stats::read_sync_settings(*value);
  if (!settings) return reject(resolve, argument_error("update_sync_settings", "settings", settings.error()));
  answer_status(resolve, stats::update_sync_settings(s.ranking, *settings));
}

void run_open_ranking_website(Services& s, const Args&, const Resolve& resolve) {
  answer_status(resolve, open_ranking_website(s.shell));
}

void answer_service(const Resolve& resolve, const Result<nlohmann::json>& result) {
  answer(resolve, result, [](const nlohmann::json& v) { return json_text(v); });
}

void run_create_team(Services& s, const Args& args, const Resolve& resolve, util::http::Deadline deadline) {
  auto user = args.text("userHash");
  if (!user) return reject(resolve, user.error());
  auto team = args.text("teamName");
  if (!team) return reject(resolve, team.error());
  answer_service(resolve, stats::create_team(s.ranking, std::move(*user), std::move(*team), deadline));
}

void run_join_team(Services& s, const Args& args, const Resolve& resolve, util::http::Deadline deadline) {
  auto user = args.text("userHash");
  if (!user) return reject(resolve, user.error());
  auto team = args.text("teamHash");
  if (!team) return reject(resolve, team.error());
  answer_service(resolve, stats::join_team(s.ranking, std::move(*user), std::move(*team), deadline));
}

void run_leave_team(Services& s, const Args& args, const Resolve& resolve, util::http::Deadline deadline) {
  auto user = args.text("userHash");
  if (!user) return reject(resolve, user.error());
  answer_service(resolve, stats::leave_team(s.ranking, std::move(*user), deadline));
}

void run_set_username(Services& s, const Args& args, const Resolve& resolve, util::http::Deadline deadline) {
  auto user = args.text("userHash");
  if (!user) return reject(resolve, user.error());
  auto name = args.text("username");
  if (!name) return reject(resolve, name.error());
  answer_service(resolve, stats::set_username(s.ranking, std::move(*user), std::move(*name), deadline));
}

void run_get_my_ranking(Services&, const Args& args, const Resolve& resolve, util::http::Deadline deadline) {
  auto user = args.text("userHash");
  if (!user) return reject(resolve, user.error());
  answer_service(resolve, stats::get_my_ranking(std::move(*user), deadline));
}

void run_get_leaderboard(Services&, const Args&, const Resolve& resolve, util::http::Deadline deadline) {
  answer(resolve, get_leaderboard(deadline), [](const std::vector<LeaderboardEntry>& entries) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& entry : entries) list.push_back(to_json(entry));
    return json_text(list);
  });
}

void run_show_overlay(Services& s, const Args&, const Resolve& resolve) {
  answer_status(resolve, show_overlay(s.shell, s.state));
}

void run_hide_overlay(Services& s, const Args&, const Resolve& resolve) {
  answer_status(resolve, hide_overlay(s.shell, s.state));
}

void run_toggle_overlay(Services& s, const Args&, const Resolve& resolve) {
  answer(resolve, toggle_overlay(s.shell, s.state), bool_text);
}

void run_get_overlay_visible(Services& s, const Args&, const Resolve& resolve) {
  resolve(true, bool_text(get_overlay_visible(s.state)));
}

void run_reload_overlay(Services& s, const Args&, const Resolve& resolve) {
  answer_status(resolve, reload_overlay(s.shell));
}

void run_open_overlay_devtools(Services& s, const Args&, const Resolve& resolve) {
  answer_status(resolve, open_overlay_devtools(s.shell));
}

void run_log_from_frontend(Services&, const Args& args, const Resolve& resolve) {
  auto level = args.text("level");
  if (!level) return reject(resolve, level.error());
  auto message = args.text("message");
  if (!message) return reject(resolve, message.error());
  log_from_frontend(*level, *message);
  resolve(true, "null");
}

void run_open_logs_folder(Services& s, const Args&, const Resolve& resolve) {
  answer_status(resolve, open_logs_folder(s.shell, s.identifier));
}

void run_get_autostart_enabled(Services& s, const Args&, const Resolve& resolve) {
  answer(resolve, get_autostart_enabled(s.autostart), bool_text);
}

void run_set_autostart_enabled(Services& s, const Args& args, const Resolve& resolve) {
  auto enabled = args.flag("enabled");
  if (!enabled) return reject(resolve, enabled.error());
  answer_status(resolve, set_autostart_enabled(s.autostart, *enabled));
}

void run_quit_app(Services& s, const Args&, const Resolve&) { quit_app(s.shell); }

void run_is_debug_mode(Services&, const Args&, const Resolve& resolve) { resolve(true, "false"); }

// Immediate commands run on the main thread, asynchronous ones on the task
// pool, network ones (the calls to the ranking service) on the network
// pool, so no window command ever queues behind a slow service.
enum class Kind { immediate, asynchronous, network };

struct Command {
  std::string_view name;
  Kind kind;
  Body body = nullptr;                  // immediate and asynchronous
  NetworkBody network_body = nullptr;  // network
};

constexpr std::array<Command, 25> kCommands{{
    {"get_dashboard_data", Kind::immediate, run_get_dashboard_data},
    {"get_points", Kind::immediate, run_get_points},
    {"get_recent_sessions", Kind::immediate, run_get_recent_sessions},
    {"get_ranking_identity", Kind::immediate, run_get_ranking_identity},
    {"get_sync_settings", Kind::immediate, run_get_sync_settings},
    {"update_sync_settings", Kind::immediate, run_update_sync_settings},
    // Waits for the opener's exit status, which is not for the main thread.
    {"open_ranking_website", Kind::asynchronous, run_open_ranking_website},
    {"create_team", Kind::network, nullptr, run_create_team},
    {"join_team", Kind::network, nullptr, run_join_team},
    {"leave_team", Kind::network, nullptr, run_leave_team},
    {"set_username", Kind::network, nullptr, run_set_username},
    {"get_my_ranking", Kind::network, nullptr, run_get_my_ranking},
    {"get_leaderboard", Kind::network, nullptr, run_get_leaderboard},
    {"show_overlay", Kind::asynchronous, run_show_overlay},
    {"hide_overlay", Kind::asynchronous, run_hide_overlay},
    {"toggle_overlay", Kind::asynchronous, run_toggle_overlay},
    {"get_overlay_visible", Kind::asynchronous, run_get_overlay_visible},
    {"reload_overlay", Kind::immediate, run_reload_overlay},
    {"open_overlay_devtools", Kind::asynchronous, run_open_overlay_devtools},
    {"log_from_frontend", Kind::immediate, run_log_from_frontend},
    {"open_logs_folder", Kind::asynchronous, run_open_logs_folder},
    {"get_autostart_enabled", Kind::immediate, run_get_autostart_enabled},
    {"set_autostart_enabled", Kind::immediate, run_set_autostart_enabled},
    {"quit_app", Kind::immediate, run_quit_app},
    {"is_debug_mode", Kind::immediate, run_is_debug_mode},
}};

const Command* find_command(std::string_view name) {
  if (name.size() < 8 || name.size() > 21) return nullptr;
  for (const auto& command : kCommands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

// Decodes and runs one call. A failure that escapes a body (it has already
// poisoned any engine lock it held) becomes the call's rejection.
void run(const Command& command, Services& services, const std::string& args_json, const Resolve& resolve,
         util::http::Deadline deadline = {}) {
  try {
    Args args(command.name, args_json);
    if (command.network_body != nullptr) {
      command.network_body(services, args, resolve, deadline);
    } else {
      command.body(services, args, resolve);
    }
  } catch (const std::exception& failure) {
    reject(resolve, std::string("command ") + std::string(command.name) + " failed: " + failure.what());
  } catch (...) {
    reject(resolve, std::string("command ") + std::string(command.name) + " failed");
  }
}

}  // namespace

std::string argument_error(std::string_view command, std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

bool dispatch_command(Services& services, platform::CommandCall& call) {
  const Command* command = find_command(call.name);
  if (command == nullptr) return false;
  if (command->kind == Kind::immediate) {
    run(*command, services, call.args_json, call.resolve);
    return true;
  }
  if (command->kind == Kind::network) {
    services.network.spawn([command, &services, args = std::move(call.args_json),
                            resolve = std::move(call.resolve)](util::http::Deadline deadline) {
      run(*command, services, args, resolve, deadline);
    });
    return true;
  }
  services.pool.spawn([command, &services, args = std::move(call.args_json), resolve = std::move(call.resolve)] {
    run(*command, services, args, resolve);
  });
  return true;
}

}  // namespace wexly::app
