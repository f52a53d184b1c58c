// Reading small files that may turn out to be anything: a FIFO, a device or a
// directory where a regular file belongs must neither block nor be read.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "util/result.hpp"

namespace wexly::util {

// The whole content of the regular file at `path` (links followed). Nothing
// when no file is there; an error when something else is there (a FIFO, a
// device, a directory), when it cannot be read, or when it holds more than
// `max_bytes`. Never blocks on a special file.
Result<std::optional<std::string>> read_file(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace wexly::util
