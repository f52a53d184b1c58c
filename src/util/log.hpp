// The program's log: one call site API for every module.
//
// Messages go nowhere until the shell's logging set-up installs a writer, so
// what the engines log while they are built at start-up reaches no log.
#pragma once

#include <functional>
#include <string_view>

namespace wexly::log {

enum class Level { debug, info, warn, error };

// Log targets (module paths) named in every line.
inline constexpr std::string_view kApp = "wexly_desktop";
inline constexpr std::string_view kJsonl = "wexly_desktop::stats::jsonl";
inline constexpr std::string_view kPoints = "wexly_desktop::stats::points";
inline constexpr std::string_view kRanking = "wexly_desktop::stats::ranking";
inline constexpr std::string_view kWatcher = "wexly_desktop::stats::watcher";

using Writer = std::function<void(Level, std::string_view target, std::string_view message)>;
// Puts out, within a bounded time, what the writer still holds.
using Finish = std::function<void()>;

// Installs (or, with an empty writer, removes) the process's log writer.
void install(Writer writer, Finish finish = {});

void write(Level level, std::string_view target, std::string_view message);

// Called just before the process ends: lines the writer still holds get
// their bounded time to go out.
void finish();

inline void debug(std::string_view target, std::string_view message) { write(Level::debug, target, message); }
inline void info(std::string_view target, std::string_view message) { write(Level::info, target, message); }
inline void warn(std::string_view target, std::string_view message) { write(Level::warn, target, message); }
inline void error(std::string_view target, std::string_view message) { write(Level::error, target, message); }

}  // namespace wexly::log
