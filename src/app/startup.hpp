// The program's start-up: .env, the application context (built on a thread
// with an 8 MiB stack), the claim to be the user's one instance, the three
// engines, the shared state, the shell, logging, then the event loop with the
// set-up step.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "context/context.hpp"
#include "app/services.hpp"
#include "platform/shell.hpp"
#include "app/watcher.hpp"
#include "util/http.hpp"

namespace wexly::app {

using MakeShell = std::function<std::unique_ptr<platform::Shell>(const AppContext&)>;

// Runs before the engines read the user's files. Answers nothing to go on,
// or the status to end with at once, having written nothing (0 when another
// running instance took this start over).
using ClaimInstance = std::function<std::optional<int>(const Identity&)>;

// For the test driver only.
struct StartupOptions {
  // Runs on the main thread once the shell and the services exist, just
  // before the event loop starts.
  std::function<void(Services&)> attach;
  std::chrono::milliseconds refresh_period = kRefreshPeriod;
  // Each request's time limit, counted from its call.
  std::chrono::milliseconds request_time_limit = util::http::kRequestTimeLimit;
};

// Opens /dev/null in place of any of the descriptors 0, 1 and 2 that is
// closed, so that no file opened later becomes standard output (the log
// lines would land in it). run_application does this first; a caller that
// opens files before it does it itself.
void keep_standard_descriptors_open();

// Runs the program with the shell that `make_shell` builds from the
// context. Does not return: the process ends through quit (status 0), the
// event loop's own exit (its status), or a failed start (status 101, with
// one line on standard error).
int run_application(const MakeShell& make_shell);
int run_application(const MakeShell& make_shell, const ClaimInstance& claim_instance);
int run_application(const MakeShell& make_shell, const StartupOptions& options);

}  // namespace wexly::app
