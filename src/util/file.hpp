// Reading files that may turn out to be anything: a FIFO, a device or a
// directory where a regular file belongs must neither block nor be read.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "util/result.hpp"

namespace wexly::util {

// An open file descriptor, closed when the handle goes.
class File {
 public:
  // Opens `path` for reading (links followed) without ever waiting: a FIFO
  // opens at once instead of waiting for a writer, and a terminal never
  // becomes the controlling one. Nothing when nothing is at the path (also
  // a link that points nowhere); the system's error text for any other
  // failure.
  static Result<std::optional<File>> open_read(const std::filesystem::path& path);

  // Takes over a descriptor opened elsewhere (a socket, a lock file).
  static File adopt(int fd) { return File(fd); }

  File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { close(); }

  int fd() const { return fd_; }

  // What the open file is (fstat on the descriptor, so the path may have
  // changed meanwhile); the system's error text on failure.
  Result<struct stat> status() const;
  bool is_regular_file() const;

  // The bytes from the current position to the end; "larger than
  // <max_bytes> bytes" when there are more (the file may grow while it is
  // read). `expected` sizes the text up front.
  Result<std::string> read_to_end(std::size_t max_bytes, std::size_t expected = 0);

 private:
  explicit File(int fd) : fd_(fd) {}
  void close();

  int fd_ = -1;
};

// The most the program reads of one of its own small files (state, settings,
// a .env file, the autostart entry): they hold a few hundred bytes, and a
// file beyond this is not one of them.
inline constexpr std::size_t kMaxSmallFileBytes = std::size_t{16} << 20;

// "<what>: <the system's text for errno>".
std::string errno_text(std::string_view what);

// The whole content of the regular file at `path` (links followed). Nothing
// when no file is there; an error when something else is there ("not a
// regular file": a FIFO, a device, a directory), when it cannot be read, or
// when it holds more than `max_bytes` ("larger than <max_bytes> bytes").
// Never blocks on a special file.
Result<std::optional<std::string>> read_file(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace wexly::util
