// The program's own arguments: help, version, or none at all. Handled before
// anything else runs, so asking for help reads no .env, opens no display,
// writes no file and sends nothing.
#pragma once

#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace wexly::app {

// Status for an argument the program does not take.
inline constexpr int kUsageStatus = 2;

// The short usage that -h and --help print.
std::string usage_text();

// What `arguments` (the command line without the program's name) asks for:
// nothing to print and the widget to start (no arguments at all), or the
// status to end with at once, with help or the version written to `out` or,
// for anything else, the usage to `err`.
std::optional<int> handle_arguments(std::span<const char* const> arguments, std::string_view version,
                                    std::FILE* out, std::FILE* err);

}  // namespace wexly::app
