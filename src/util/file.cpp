/*
 * Reads files through descriptors that never block and whose type is checked again on the open
 * descriptor. read_file first checks the path with stat, opens it with File::open_read, re-checks
 * it with File::status, then reads it with File::read_to_end under a byte cap. A missing path
 * (ENOENT or ENOTDIR) gives an empty optional rather than an error. File owns one descriptor and
 * closes it on move assignment and on destruction.
 */
#include "util/file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace wexly::util {
namespace {

constexpr const char* kNotRegular = "not a regular file";

std::string too_large(std::size_t max_bytes) { return "larger than " + std::to_string(max_bytes) + " bytes"; }

// ENOTDIR also counts as absent: in a path such as "a.txt/b", where a component is a file, nothing
// can exist.
bool is_nothing_there(int error_number) { return error_number == ENOENT || error_number == ENOTDIR; }

}  // namespace

Result<std::optional<File>> File::open_read(const std::filesystem::path& path) {
  // O_NONBLOCK: the path may be (or have become) a FIFO; it must not wait for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (is_nothing_there(errno)) return std::optional<File>{};
    return error(std::strerror(errno));
  }
  return std::optional<File>{File(fd)};
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    // close() releases this handle's own descriptor first; the exchange leaves `other` at -1, so
    // its destructor closes nothing.
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void File::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Result<struct stat> File::status() const {
  struct stat info {};
  if (::fstat(fd_, &info) != 0) return error(std::strerror(errno));
  return info;
}

bool File::is_regular_file() const {
  struct stat info {};
  return fd_ >= 0 && ::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode);
}

Result<std::string> File::read_to_end(std::size_t max_bytes, std::size_t expected) {
  std::string text;
  text.reserve(std::min(expected, max_bytes));
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return error(std::strerror(errno));
    }
    if (n == 0) break;
    // Written as a subtraction so the check cannot overflow, since text.size() never exceeds
    // max_bytes. With a cap of 100 and 90 bytes held, a 20-byte read fails.
    if (static_cast<std::size_t>(n) > max_bytes - text.size()) return error(too_large(max_bytes));
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

std::string errno_text(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

Result<std::optional<std::string>> read_file(const std::filesystem::path& path, std::size_t max_bytes) {
  // Looked at before opening: opening some devices has effects of its own.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    if (is_nothing_there(errno)) return std::optional<std::string>{};
    return error(std::strerror(errno));
  }
  if (!S_ISREG(info.st_mode)) return error(kNotRegular);

  std::optional<File> file = WEXLY_TRY(File::open_read(path));
  // The file may have vanished between stat and open.
  if (!file) return std::optional<std::string>{};
  info = WEXLY_TRY(file->status());
  if (!S_ISREG(info.st_mode)) return error(kNotRegular);
  // Checked again on the descriptor because the path may have been replaced between stat and open.
  if (info.st_size < 0 || static_cast<std::size_t>(info.st_size) > max_bytes) return error(too_large(max_bytes));
  return std::optional<std::string>{WEXLY_TRY(file->read_to_end(max_bytes, static_cast<std::size_t>(info.st_size)))};
}

}  // namespace wexly::util
