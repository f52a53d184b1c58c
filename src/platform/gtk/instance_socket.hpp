// The hand-over between two starts of the program that the lock file
// decides (no session bus, or another session of the same user).
//
// The running instance listens on a socket in its private runtime folder. A
// later start connects and waits for the one-line answer "shown", which the
// holder writes once its main loop has taken the request and shown the
// widget. A connection alone proves nothing: the kernel queues it even for
// a holder that is stopped or stuck. Only this program speaks it.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "util/file.hpp"
#include "util/result.hpp"

namespace wexly::platform::gtk {

// Listens on `path` without blocking, first removing a socket left there by
// an instance that ended (the caller holds the lock that says so). The
// socket file is 0600 whatever the umask.
Result<util::File> listen_for_starts(const std::string& path);

// Takes every start waiting on `listening`, runs `show` once for all of
// them, then answers each. Returns how many were waiting.
int answer_starts(int listening, const std::function<void()>& show);

// Asks the holder listening on `path` to show its widget. True only when it
// answered by `deadline`; never waits past it, also when the holder's queue
// is full or nothing listens there.
bool ask_holder(const std::string& path, std::chrono::steady_clock::time_point deadline);

}  // namespace wexly::platform::gtk
