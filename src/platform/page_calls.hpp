// The rules every shell applies to a page's command call, whatever its
// toolkit: which pages may call, and the answer to a name that no handler
// takes.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell.hpp"
#include "util/result.hpp"

namespace wexly::platform {

inline constexpr std::string_view kOwnOrigin = "wexly://localhost";

// True for a URI on the program's own origin, wexly://localhost.
bool is_own_origin(std::string_view uri);

// Where a call comes from: the label of its window and the address of the
// page the window shows (empty when it shows none).
struct CallOrigin {
  std::string_view window;
  std::string_view uri;
};

// Only the program's own pages, in a window that the permission set names in
// `windows`, may call commands; any other call is refused with "command
// calls are not allowed from this page".
Status admit_call(const std::vector<std::string>& windows, const CallOrigin& origin);

// Hands an admitted call to `handler`; a call that it does not take (or no
// handler at all) is answered "Command {name} not found".
void hand_over_call(const std::function<bool(CommandCall&)>& handler, CommandCall call);

}  // namespace wexly::platform
