// Starting a helper program without a shell.
#pragma once

#include <string_view>

#include "util/result.hpp"

namespace wexly::platform::gtk {

// Starts `program` (found through PATH) with the one argument `argument`,
// passed as it is: no shell ever sees it. Does not wait; the child is reaped
// by the main loop when it ends. Fails with the system's error text when the
// program cannot be started.
Status spawn_detached(const char* program, std::string_view argument);

}  // namespace wexly::platform::gtk
