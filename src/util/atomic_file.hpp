// Whole-file writes that never leave a torn file behind, and never leave a
// file that existed absent, even when the process is killed halfway.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>

#include "util/result.hpp"

namespace wexly::util {

// The file that a write to `path` replaces. A symbolic link (or a chain of
// them) stands for its target when that is a regular file or does not exist
// yet, so the link stays a link; a link to anything else, or one that
// cannot be followed, is replaced itself. Otherwise `path`.
std::filesystem::path write_target(const std::filesystem::path& path);

// Writes `content` to a temporary file beside the write target of `path`
// (`.<name>.wexly-tmp-` and 16 random lowercase hex digits), flushes it to
// disk, renames it over the target and flushes the directory. The file ends
// up with exactly `mode`.
Status write_file_atomically(const std::filesystem::path& path, std::string_view content, mode_t mode = 0644);

// As write_file_atomically, but always at `path` itself: whatever is there,
// a symbolic link included, is replaced and never followed.
Status replace_file_atomically(const std::filesystem::path& path, std::string_view content, mode_t mode = 0644);

// Keeps an unreadable file as `<name>.damaged-<UTC stamp>` beside it so a
// later write cannot destroy it: a second link to the same file, or else a
// copy, so the file itself stays where it is until a write replaces it. What
// can be neither linked nor copied (a directory) is moved aside. A regular
// copy gets `mode` when one is given. Returns the copy's path, or why the
// file could not be kept.
Result<std::filesystem::path> keep_damaged_copy(const std::filesystem::path& path,
                                                std::optional<mode_t> mode = std::nullopt);

// Removes temporary files left behind by writes of `path` that were cut
// short: beside the write target, named exactly as above, regular files
// owned by this user. Anything else is the user's and stays. Call it only
// while no write of `path` is under way.
void remove_stale_temporaries(const std::filesystem::path& path);

// Flushes a directory's entries to disk, so a rename or a new entry in it
// survives a power loss.
Status sync_directory(const std::filesystem::path& dir);

}  // namespace wexly::util
