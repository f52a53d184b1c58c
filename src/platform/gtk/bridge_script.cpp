/*
 * Hands out the page-side bridge script, builds the script that passes one event to that bridge's
 * listeners, and makes error text valid UTF-8. The bridge script defines window.__WEXLY__ once and
 * takes hold of the wexly message channel. event_script writes a call to its __dispatch, which
 * runs the handlers registered through listen. Both C++ helpers write strings with nlohmann's JSON
 * writer, which replaces invalid UTF-8 instead of throwing.
 */
#include "platform/gtk/bridge_script.hpp"

#include <nlohmann/json.hpp>

namespace wexly::platform::gtk {

// The script returns without defining anything when __WEXLY__ already exists or no wexly handler
// is present, so a second injection changes nothing. dispatch loops over a copy of the list, so a
// handler that unlistens does not skip the others.
std::string_view bridge_script() {
  // Captures the message channel before any page script runs, so a page
  // cannot swap it out from under the bridge.
  static constexpr std::string_view kScript = R"JS((function () {
  'use strict';
  if (window.__WEXLY__) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.wexly;
  if (!channel) return;
  var post = channel.postMessage.bind(channel);
  var listeners = new Map();
  var nextId = 1;

  function invoke(cmd, args) {
    var message;
    try {
      message = { cmd: String(cmd), args: JSON.stringify(args === undefined ? {} : args) };
    } catch (e) {
      return Promise.reject(String(e));
    }
    return post(message).then(
      function (reply) { return JSON.parse(reply); },
      function (err) { throw (err && typeof err.message === 'string') ? err.message : String(err); });
  }

  function listen(event, handler) {
    var id = nextId++;
    var list = listeners.get(event);
    if (!list) listeners.set(event, list = []);
    list.push({ id: id, handler: handler });
    return Promise.resolve(function unlisten() {
      var current = listeners.get(event) || [];
      listeners.set(event, current.filter(function (entry) { return entry.id !== id; }));
    });
  }

  function dispatch(event, payload) {
    (listeners.get(event) || []).slice().forEach(function (entry) {
      try {
        entry.handler({ event: event, id: entry.id, payload: payload });
      } catch (e) {
        console.error(e);
      }
    });
  }

  Object.defineProperty(window, '__WEXLY__', {
    value: Object.freeze({
      core: Object.freeze({ invoke: invoke }),
      event: Object.freeze({ listen: listen, __dispatch: dispatch })
    })
  });
})();
)JS";
  return kScript;
}

std::optional<std::string> event_script(std::string_view event, std::string_view payload_json) {
  // The payload goes into the script unquoted, so only a complete JSON value is accepted.
  if (!nlohmann::json::accept(payload_json)) return std::nullopt;
  // Event "rank" with payload {"n":1} gives:
  // window.__WEXLY__&&window.__WEXLY__.event.__dispatch("rank",{"n":1});
  std::string name = nlohmann::json(std::string(event)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string script = "window.__WEXLY__&&window.__WEXLY__.event.__dispatch(";
  script.reserve(script.size() + name.size() + payload_json.size() + 4);
  script += name;
  script += ',';
  script += payload_json;
  script += ");";
  return script;
}

std::string reply_text(std::string_view text) {
  // The JSON writer already repairs UTF-8 this way; reading its string back
  // gives the repaired text.
  std::string quoted =
      nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // Parsing the quoted form back gives the text with each bad sequence already replaced.
  return nlohmann::json::parse(quoted).get<std::string>();
}

}  // namespace wexly::platform::gtk
