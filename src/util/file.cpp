#include "util/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace wexly::util {
namespace {

constexpr const char* kNotRegular = "not a regular file";

std::string too_large(std::size_t max_bytes) { return "larger than " + std::to_string(max_bytes) + " bytes"; }

struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

Result<std::optional<std::string>> read_file(const std::filesystem::path& path, std::size_t max_bytes) {
  // Looked at before opening: opening some devices has effects of its own.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::string>{};
    return error(std::strerror(errno));
  }
  if (!S_ISREG(info.st_mode)) return error(kNotRegular);

  // O_NONBLOCK: the path may have become a FIFO since; it must not wait for a writer.
  Descriptor file;
  file.fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (file.fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::string>{};
    return error(std::strerror(errno));
  }
  if (::fstat(file.fd, &info) != 0) return error(std::strerror(errno));
  if (!S_ISREG(info.st_mode)) return error(kNotRegular);
  if (info.st_size < 0 || static_cast<std::size_t>(info.st_size) > max_bytes) return error(too_large(max_bytes));

  std::string text;
  text.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(file.fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return error(std::strerror(errno));
    }
    if (n == 0) break;
    // The file may grow while it is read.
    if (static_cast<std::size_t>(n) > max_bytes - text.size()) return error(too_large(max_bytes));
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return std::optional<std::string>{std::move(text)};
}

}  // namespace wexly::util
