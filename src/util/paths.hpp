// Where the user's files live.
#pragma once

#include <filesystem>
#include <optional>

namespace wexly::util {

// $HOME when set and non-empty, otherwise the password database's entry.
std::optional<std::filesystem::path> home_dir();

}  // namespace wexly::util
