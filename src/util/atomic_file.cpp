#include "util/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

namespace wexly::util {
namespace {

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Closes a descriptor and removes the temporary file unless released.
struct TempFile {
  int fd = -1;
  std::string path;
  bool keep = false;
  ~TempFile() {
    if (fd >= 0) ::close(fd);
    if (!keep && !path.empty()) ::unlink(path.c_str());
  }
};

}  // namespace

Status write_file_atomically(const std::filesystem::path& path, std::string_view content, mode_t mode) {
  TempFile temp;
  temp.path = path.string() + ".tmp-XXXXXX";
  temp.fd = ::mkstemp(temp.path.data());
  if (temp.fd < 0) {
    temp.path.clear();
    return error(errno_text("create temporary file"));
  }
  if (::fchmod(temp.fd, mode) != 0) return error(errno_text("set file mode"));
  const char* data = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    ssize_t n = ::write(temp.fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return error(errno_text("write"));
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fsync(temp.fd) != 0) return error(errno_text("flush"));
  int fd = temp.fd;
  temp.fd = -1;
  if (::close(fd) != 0) return error(errno_text("close"));
  if (::rename(temp.path.c_str(), path.c_str()) != 0) return error(errno_text("rename"));
  temp.keep = true;
  return ok_status();
}

std::optional<std::filesystem::path> keep_damaged_copy(const std::filesystem::path& path) {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  std::string base = path.string() + ".damaged-" + stamp;
  std::string target = base;
  // Never replace an earlier backup taken within the same second.
  for (int n = 1; ::access(target.c_str(), F_OK) == 0 && n < 1000; ++n) target = base + "-" + std::to_string(n);
  if (::rename(path.c_str(), target.c_str()) != 0) return std::nullopt;
  return std::filesystem::path(target);
}

}  // namespace wexly::util
