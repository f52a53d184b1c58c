// How an engine tells the pages something happened, without knowing the
// shell: the app connects this to the shell's event queue.
#pragma once

#include <functional>
#include <string_view>

namespace wexly::util {

// Sends the event `name` with a JSON payload. Must not wait for the main
// thread: engines call it while they hold their own lock.
using EmitEvent = std::function<void(std::string_view name, std::string_view payload_json)>;

}  // namespace wexly::util
