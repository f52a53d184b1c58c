// Where the user's files live.
#pragma once

#include <filesystem>
#include <optional>

namespace wexly::util {

// $HOME when set and non-empty, otherwise the password database's entry.
std::optional<std::filesystem::path> home_dir();

// ~/.mezzik (./.mezzik without a home directory), created with any missing
// parents (mode 0777 before the umask). Each directory made here is flushed
// into its parent, so a file written below it survives a power loss. A
// failure to create it is ignored: the write that follows fails instead.
std::filesystem::path mezzik_dir();

}  // namespace wexly::util
