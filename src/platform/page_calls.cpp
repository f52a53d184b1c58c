/*
 * Guards a page's command calls: admit_call lets through only a listed window showing a page on
 * the program's own origin, and hand_over_call answers "not found" for any call the handler
 * declines.
 */
#include "platform/page_calls.hpp"

#include <algorithm>

namespace wexly::platform {

bool is_own_origin(std::string_view uri) {
  if (uri.substr(0, kOwnOrigin.size()) != kOwnOrigin) return false;
  std::string_view rest = uri.substr(kOwnOrigin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

Status admit_call(const std::vector<std::string>& windows, const CallOrigin& origin) {
  bool listed = std::find(windows.begin(), windows.end(), origin.window) != windows.end();
  if (!listed || !is_own_origin(origin.uri)) return error("command calls are not allowed from this page");
  return ok_status();
}

void hand_over_call(const std::function<bool(CommandCall&)>& handler, CommandCall call) {
  // A handler returning false has not replied, so the reply here is the call's only one.
  if (handler && handler(call)) return;
  call.reply(error("Command " + call.name + " not found"));
}

}  // namespace wexly::platform
