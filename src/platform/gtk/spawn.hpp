// Starting a helper program (the opener, xdg-open) without a shell.
//
// Toolkit-free: the caller says how a child that is still running gets
// reaped later (the GTK shell hands it to the main loop).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string_view>

#include "util/result.hpp"

namespace wexly::platform::gtk {

// How long the opener may take to hand an address on: xdg-open returns
// within a second; one that runs a browser in the foreground keeps going.
inline constexpr std::chrono::milliseconds kOpenerWait{5'000};

using Reaper = std::function<void(pid_t)>;

// Starts `program` (found through PATH) with the one argument `argument`,
// passed as it is: no shell ever sees it. Does not wait: `reap` takes the
// child. Fails with the system's error text when the program cannot be
// started, and refuses an argument beginning with "-", which the program
// would read as an option.
Status spawn_detached(const char* program, std::string_view argument, const Reaper& reap);

// As spawn_detached, then waits up to `wait` for the program's exit: fails
// with a text naming its exit status or signal when it fails; succeeds when
// it exits with 0 or is still running after `wait` (it has the argument;
// `reap` then takes the child).
Status run_opener(const char* program, std::string_view argument, std::chrono::milliseconds wait,
                  const Reaper& reap);

}  // namespace wexly::platform::gtk
