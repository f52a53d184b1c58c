// The page's side of the bridge, and the small scripts the shell runs in
// pages. No toolkit here: the web-view code injects and evaluates these.
//
// The injected script defines window.__WEXLY__ before the page's own script:
//   core.invoke(cmd, args)  -> Promise of the command's JSON result, rejected
//                              with the command's error text (a string);
//   event.listen(name, fn)  -> fn({event, id, payload}) for every event
//                              `name`; resolves to a function that stops it.
// Calls travel as {cmd, args: JSON text} over the script message handler
// kMessageHandler, whose reply is the result's JSON text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wexly::platform::gtk {

inline constexpr const char* kMessageHandler = "wexly";
inline constexpr std::string_view kOwnOrigin = "wexly://localhost";

std::string_view bridge_script();

// The script that hands one event to the page's listeners; nullopt when the
// payload is not JSON.
std::optional<std::string> event_script(std::string_view event, std::string_view payload_json);

// True for a URI on the program's own origin, wexly://localhost.
bool is_own_origin(std::string_view uri);

}  // namespace wexly::platform::gtk
