/*
 * Turns each page command call into a JSON answer: a fixed table maps the call's name to a body
 * that reads its arguments, calls the stats, ranking, overlay, shell or autostart functions, and
 * converts their result into JSON text or error text. dispatch_command finds the entry and either
 * runs it on the calling thread or moves the arguments and reply into a task for services.pool or
 * services.network. The network pool also supplies a request deadline. run builds one Args per
 * call, invokes the body and replies once, turning any escaping exception into a rejection that
 * names the command.
 */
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

std::string json_text(const nlohmann::ordered_json& value) { return stats::compact(value); }

// The arguments of one call, looked up by key. Keys no command reads are
// skipped whatever their value; a text the reader refuses fails every key
// with the reader's own description.
class Args {
 public:
  // The text is parsed once into parser_, whose memory the returned Elements point into, so no
  // Element may outlive this Args. A parse failure is kept in unreadable_ and reported for every
  // key. Valid JSON that is not an object leaves root_ empty, so every key then reads as missing.
  Args(std::string_view command, const std::string& json) : command_(command) {
    auto parsed = util::json::parse_record(parser_, json);
    if (!parsed) {
      unreadable_ = parsed.error();
    } else if (parsed->is_object()) {
      root_ = *parsed;
    }
  }

  // Scans every member instead of stopping at the first match, so {"a":1,"a":2} yields 2. The cost
  // is linear in the object's member count for each lookup.
  Result<util::json::Element> element(std::string_view key) const {
    if (unreadable_) return error(argument_error(command_, key, *unreadable_));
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

  // A missing key comes back from element already worded. A value of the wrong type is reworded
  // the same way, so both failures read alike, e.g. "invalid args `userHash` for command
  // `join_team`: <reason>".
  Result<std::string> text(std::string_view key) const {
    util::json::Element value = WEXLY_TRY(element(key));
    auto read = util::json::read_string(value);
    if (!read) return error(argument_error(command_, key, read.error()));
    return std::string(*read);
  }

  Result<bool> flag(std::string_view key) const {
    util::json::Element value = WEXLY_TRY(element(key));
    auto read = util::json::read_bool(value);
    if (!read) return error(argument_error(command_, key, read.error()));
    return *read;
  }

 private:
  // A view of the name held in kCommands, whose literals live for the whole program.
  std::string_view command_;
  simdjson::dom::parser parser_;
  std::optional<util::json::Element> root_;
  std::optional<std::string> unreadable_;
};

// What the page receives from a command: the JSON text of its value, or its
// error as it is.
template <class T>
Result<std::string> record_json(const Result<T>& result) {
  // Written from the result in place: taking the value out would copy it.
  if (!result) return error(result.error());
  return json_text(stats::to_json(*result));
}

// The service's answer is already its JSON text.
Result<std::string> service_json(Result<std::string> result) { return result; }

// A command with no value still answers: success becomes the JSON text null, while failure passes
// its error through unchanged.
Result<std::string> null_json(const Status& status) {
  if (!status) return error(status.error());
  return std::string("null");
}

std::string bool_text(bool value) { return value ? "true" : "false"; }

// WEXLY_TRY returns the error early; otherwise the value becomes the bare JSON literal true or
// false.
Result<std::string> bool_json(const Result<bool>& result) { return bool_text(WEXLY_TRY(result)); }

// ---- the commands, as the dispatcher runs them ----

using Body = Result<std::string> (*)(Services&, const Args&);
// A body that calls the ranking service, with the deadline of its request.
using NetworkBody = Result<std::string> (*)(Services&, const Args&, util::http::Deadline);

Result<std::string> run_get_dashboard_data(Services& s, const Args&) {
  return record_json(stats::get_dashboard_data(s.metrics));
}

Result<std::string> run_get_points(Services& s, const Args&) { return record_json(stats::get_points(s.points)); }

Result<std::string> run_get_recent_sessions(Services& s, const Args&) {
  return record_json(stats::get_recent_sessions(s.metrics));
}

Result<std::string> run_get_ranking_identity(Services& s, const Args&) {
  return record_json(stats::get_ranking_identity(s.ranking));
}

Result<std::string> run_get_sync_settings(Services& s, const Args&) {
  return record_json(stats::get_sync_settings(s.ranking));
}

Result<std::string> run_update_sync_settings(Services& s, const Args& args) {
  // A missing "settings" key fails inside element with the usual wording. A present but malformed
  // value is rewrapped here under the same key, so the page sees one error format.
  util::json::Element value = WEXLY_TRY(args.element("settings"));
  auto settings = stats::read_sync_settings(value);
  if (!settings) return error(argument_error("update_sync_settings", "settings", settings.error()));
  return null_json(stats::update_sync_settings(s.ranking, *settings));
}

Result<std::string> run_open_ranking_website(Services& s, const Args&) {
  return null_json(open_ranking_website(s.shell));
}

// Keys are read in order and the first missing or non-string one returns before any request is
// made. The deadline supplied by the network pool is handed to the service unchanged.
Result<std::string> run_create_team(Services& s, const Args& args, util::http::Deadline deadline) {
  std::string user = WEXLY_TRY(args.text("userHash"));
  std::string team = WEXLY_TRY(args.text("teamName"));
  return service_json(stats::create_team(s.ranking, std::move(user), std::move(team), deadline));
}

Result<std::string> run_join_team(Services& s, const Args& args, util::http::Deadline deadline) {
  std::string user = WEXLY_TRY(args.text("userHash"));
  std::string team = WEXLY_TRY(args.text("teamHash"));
  return service_json(stats::join_team(s.ranking, std::move(user), std::move(team), deadline));
}

Result<std::string> run_leave_team(Services& s, const Args& args, util::http::Deadline deadline) {
  std::string user = WEXLY_TRY(args.text("userHash"));
  return service_json(stats::leave_team(s.ranking, std::move(user), deadline));
}

Result<std::string> run_set_username(Services& s, const Args& args, util::http::Deadline deadline) {
  std::string user = WEXLY_TRY(args.text("userHash"));
  std::string name = WEXLY_TRY(args.text("username"));
  return service_json(stats::set_username(s.ranking, std::move(user), std::move(name), deadline));
}

Result<std::string> run_get_my_ranking(Services&, const Args& args, util::http::Deadline deadline) {
  std::string user = WEXLY_TRY(args.text("userHash"));
  return service_json(stats::get_my_ranking(std::move(user), deadline));
}

// Reads no arguments; an error from the leaderboard request is returned as is, otherwise its JSON
// text.
Result<std::string> run_get_leaderboard(Services&, const Args&, util::http::Deadline deadline) {
  return to_json_text(WEXLY_TRY(get_leaderboard(deadline)));
}

Result<std::string> run_show_overlay(Services& s, const Args&) { return null_json(show_overlay(s.shell, s.state)); }

Result<std::string> run_hide_overlay(Services& s, const Args&) { return null_json(hide_overlay(s.shell, s.state)); }

Result<std::string> run_toggle_overlay(Services& s, const Args&) {
  return bool_json(toggle_overlay(s.shell, s.state));
}

Result<std::string> run_get_overlay_visible(Services& s, const Args&) {
  // The visibility read cannot fail, so the flag goes straight to its JSON literal.
  return bool_text(get_overlay_visible(s.state));
}

Result<std::string> run_reload_overlay(Services& s, const Args&) { return null_json(reload_overlay(s.shell)); }

Result<std::string> run_open_overlay_devtools(Services& s, const Args&) {
  return null_json(open_overlay_devtools(s.shell));
}

// Both keys are read before anything is logged, so a call missing either one logs nothing and is
// rejected. On success it always answers null.
Result<std::string> run_log_from_frontend(Services&, const Args& args) {
  std::string level = WEXLY_TRY(args.text("level"));
  std::string message = WEXLY_TRY(args.text("message"));
  log_from_frontend(level, message);
  return std::string("null");
}

Result<std::string> run_open_logs_folder(Services& s, const Args&) {
  return null_json(open_logs_folder(s.shell, s.identifier));
}

Result<std::string> run_get_autostart_enabled(Services& s, const Args&) {
  return bool_json(get_autostart_enabled(s.autostart));
}

Result<std::string> run_set_autostart_enabled(Services& s, const Args& args) {
  bool enabled = WEXLY_TRY(args.flag("enabled"));
  return null_json(set_autostart_enabled(s.autostart, enabled));
}

// Ends the process: the call is never answered.
Result<std::string> run_quit_app(Services& s, const Args&) { quit_app(s.shell); }

// Always answers false; there is no state behind it.
Result<std::string> run_is_debug_mode(Services&, const Args&) { return std::string("false"); }

// Immediate commands run on the main thread, asynchronous ones on the task
// pool, network ones (the calls to the ranking service) on the network
// pool, so no window command ever queues behind a slow service.
enum class Kind { immediate, asynchronous, network };

// Exactly one body is set per entry: network entries leave body null and fill network_body, the
// others fill body only. run relies on this to choose which one to call.
struct Command {
  std::string_view name;
  Kind kind;
  Body body = nullptr;                  // immediate and asynchronous
  NetworkBody network_body = nullptr;  // network
};

// The array length must equal the entry count. An extra initializer fails to compile, so adding a
// command means raising 25 as well.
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

// A linear, exact, case-sensitive match over 25 names. The first entry with a name wins, and an
// unknown name yields nullptr.
const Command* find_command(std::string_view name) {
  for (const auto& command : kCommands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

// Decodes and runs one call, then answers it. A failure that escapes a body
// (it has already poisoned any engine lock it held) becomes the call's
// rejection.
void run(const Command& command, Services& services, const std::string& args_json,
         const platform::CommandReply& reply, util::http::Deadline deadline = {}) {
  // Args is built inside the try, so a failure while parsing becomes a rejection just as one from
  // the body does.
  try {
    Args args(command.name, args_json);
    reply(command.network_body != nullptr ? command.network_body(services, args, deadline)
                                          : command.body(services, args));
  } catch (const std::exception& failure) {
    reply(error(std::string("command ") + std::string(command.name) + " failed: " + failure.what()));
  } catch (...) {
    reply(error(std::string("command ") + std::string(command.name) + " failed"));
  }
}

}  // namespace

// For command set_username, key username and reason "not a string", this gives "invalid args
// `username` for command `set_username`: not a string".
std::string argument_error(std::string_view command, std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

// The entry pointer kept by the tasks points into the static table, so it stays valid. services is
// captured by reference and must outlive every queued task.
bool dispatch_command(Services& services, platform::CommandCall& call) {
  const Command* command = find_command(call.name);
  if (command == nullptr) return false;
  // Immediate commands reply before dispatch_command returns.
  if (command->kind == Kind::immediate) {
    run(*command, services, call.args_json, call.reply);
    return true;
  }
  if (command->kind == Kind::network) {
    // The argument text and reply are moved into the task, leaving the call's own fields
    // moved-from. The pool passes the deadline that run forwards to network_body.
    services.network.spawn([command, &services, args = std::move(call.args_json),
                            reply = std::move(call.reply)](util::http::Deadline deadline) {
      run(*command, services, args, reply, deadline);
    });
    return true;
  }
  // Asynchronous commands get run's default-constructed deadline, which their bodies never read.
  services.pool.spawn([command, &services, args = std::move(call.args_json), reply = std::move(call.reply)] {
    run(*command, services, args, reply);
  });
  return true;
}

}  // namespace wexly::app
