// The page's side of the bridge, and the small scripts the shell runs in
// pages. No toolkit here: the web-view code injects and evaluates these.
//
// The injected script defines window.__WEXLY__ before the page's own script:
//   core.invoke(cmd, args)  -> Promise of the command's JSON result, rejected
//                              with the command's error text (a string);
//   event.listen(name, fn)  -> fn({event, id, payload}) for every event
//                              `name`; resolves to a function that stops it.
// Calls travel as {cmd, args: JSON text} over the script message handler
// kMessageHandler. The native side answers each with the command's
// Result<std::string>: a value reply holding the result's JSON text, which
// the script parses, or an error reply holding the plain error text
// (reply_text), which the script hands on as the rejection value itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wexly::platform::gtk {

inline constexpr const char* kMessageHandler = "wexly";

std::string_view bridge_script();

// An error text as WebKit takes it, UTF-8: each invalid sequence becomes
// U+FFFD, as in every JSON text the program writes.
std::string reply_text(std::string_view text);

// The script that hands one event to the page's listeners; nullopt when the
// payload is not JSON.
std::optional<std::string> event_script(std::string_view event, std::string_view payload_json);

}  // namespace wexly::platform::gtk
