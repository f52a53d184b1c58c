// Whole-file writes that never leave a torn file behind.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>

#include "util/result.hpp"

namespace wexly::util {

// Writes `content` to a temporary file beside `path`, flushes it to disk and
// renames it over `path`. The file ends up with exactly `mode`.
Status write_file_atomically(const std::filesystem::path& path, std::string_view content, mode_t mode = 0644);

// Moves an unreadable file out of the way as `<name>.damaged-<UTC stamp>` so a
// later write cannot destroy it. Returns the new path, or nothing on failure.
std::optional<std::filesystem::path> keep_damaged_copy(const std::filesystem::path& path);

}  // namespace wexly::util
