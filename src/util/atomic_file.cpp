#include "util/atomic_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "util/file.hpp"

namespace wexly::util {
namespace {

namespace fs = std::filesystem;

// As the kernel's own limit on links followed in one lookup.
constexpr int kMaxLinks = 40;
// A temporary is `.<name>.wexly-tmp-<16 hex digits>`: hidden, marked as
// ours and random, a name no person gives a file of their own.
constexpr std::string_view kTempMarker = ".wexly-tmp-";
constexpr std::size_t kTempRandomBytes = 8;
constexpr std::size_t kTempSuffixLength = 2 * kTempRandomBytes;
constexpr int kTempAttempts = 100;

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

fs::path parent_of(const fs::path& path) {
  fs::path parent = path.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

Status write_all(int fd, std::string_view content) {
  const char* data = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return error(errno_text("write"));
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  return ok_status();
}

std::string utc_stamp() {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  return stamp;
}

// A copy of a regular file under a name that did not exist before.
bool copy_to_new_name(const fs::path& from, const fs::path& to, mode_t mode) {
  auto text = read_file(from, kMaxSmallFileBytes);
  if (!text || !*text) return false;
  int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
  if (fd < 0) return false;
  bool written = ::fchmod(fd, mode) == 0 && write_all(fd, **text) && ::fsync(fd) == 0;
  if (::close(fd) != 0) written = false;
  if (!written) ::unlink(to.c_str());
  return written;
}

std::string temp_prefix(const fs::path& target) {
  std::string prefix = ".";
  prefix += target.filename().string();
  prefix += kTempMarker;
  return prefix;
}

bool is_temp_suffix(std::string_view suffix) {
  if (suffix.size() != kTempSuffixLength) return false;
  for (char c : suffix) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

Result<std::string> random_hex() {
  unsigned char bytes[kTempRandomBytes];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return error(errno_text("create temporary file"));
    }
    got += static_cast<std::size_t>(n);
  }
  constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : bytes) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 0xF];
  }
  return hex;
}

// Creates a new temporary beside `target`; never opens an existing file.
Status create_temp(const fs::path& target, TempFile& temp) {
  std::string prefix = (parent_of(target) / temp_prefix(target)).string();
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    std::string path = prefix + WEXLY_TRY(random_hex());
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      temp.fd = fd;
      temp.path = std::move(path);
      return ok_status();
    }
    if (errno != EEXIST) return error(errno_text("create temporary file"));
  }
  return error("create temporary file: no free name");
}

// A new temporary beside `target`, renamed over it.
Status write_and_rename(const fs::path& target, std::string_view content, mode_t mode) {
  TempFile temp;
  WEXLY_TRY(create_temp(target, temp));
  if (::fchmod(temp.fd, mode) != 0) return error(errno_text("set file mode"));
  WEXLY_TRY(write_all(temp.fd, content));
  if (::fsync(temp.fd) != 0) return error(errno_text("flush"));
  int fd = temp.fd;
  temp.fd = -1;
  if (::close(fd) != 0) return error(errno_text("close"));
  if (::rename(temp.path.c_str(), target.c_str()) != 0) return error(errno_text("rename"));
  temp.keep = true;
  return sync_directory(parent_of(target));
}

}  // namespace

fs::path write_target(const fs::path& path) {
  fs::path current = path;
  for (int followed = 0; followed <= kMaxLinks; ++followed) {
    struct stat info {};
    if (::lstat(current.c_str(), &info) != 0) {
      // Nothing there yet: a link that points nowhere is written through,
      // as an in-place write would, creating its target.
      return errno == ENOENT ? current : path;
    }
    if (S_ISREG(info.st_mode)) return current;
    if (!S_ISLNK(info.st_mode)) return path;
    std::error_code failed;
    fs::path target = fs::read_symlink(current, failed);
    if (failed) return path;
    current = target.is_absolute() ? target : parent_of(current) / target;
  }
  return path;
}

Status write_file_atomically(const fs::path& path, std::string_view content, mode_t mode) {
  return write_and_rename(write_target(path), content, mode);
}

Status replace_file_atomically(const fs::path& path, std::string_view content, mode_t mode) {
  return write_and_rename(path, content, mode);
}

Result<fs::path> keep_damaged_copy(const fs::path& path, std::optional<mode_t> mode) {
  fs::path source = write_target(path);
  struct stat info {};
  if (::lstat(source.c_str(), &info) != 0) return error(errno_text("stat"));
  bool regular = S_ISREG(info.st_mode);

  std::string base = source.string() + ".damaged-" + utc_stamp();
  std::string kept;
  // Never replace an earlier backup taken within the same second.
  for (int n = 0; n < 1000 && kept.empty(); ++n) {
    std::string name = n == 0 ? base : base + "-" + std::to_string(n);
    struct stat taken {};
    if (::lstat(name.c_str(), &taken) == 0) continue;
    // A second name for the same file: the file never leaves its place.
    if (::link(source.c_str(), name.c_str()) == 0) {
      kept = name;
    } else if (errno == EEXIST) {
      continue;
    } else if (regular && copy_to_new_name(source, name, mode.value_or(info.st_mode & 07777))) {
      kept = name;
    } else if (::rename(source.c_str(), name.c_str()) == 0) {
      // Neither linked nor copied (a directory; a file system without
      // links and a file that cannot be read): moved aside instead.
      kept = name;
    } else {
      return error(errno_text("move aside"));
    }
  }
  if (kept.empty()) return error("no free backup name");
  // The linked copy shares the file's mode; narrowing it also narrows the
  // file, which is about to be replaced anyway.
  if (regular && mode) (void)::chmod(kept.c_str(), *mode);
  (void)sync_directory(parent_of(source));
  return fs::path(kept);
}

void remove_stale_temporaries(const fs::path& path) {
  fs::path target = write_target(path);
  std::string prefix = temp_prefix(target);
  DIR* listing = ::opendir(parent_of(target).c_str());
  if (listing == nullptr) return;
  int dir_fd = ::dirfd(listing);
  uid_t self = ::geteuid();
  while (const dirent* entry = ::readdir(listing)) {
    std::string_view name = entry->d_name;
    if (!name.starts_with(prefix) || !is_temp_suffix(name.substr(prefix.size()))) continue;
    // Only what this user's own writes leave: never a link, a folder or
    // another user's file that happens to carry the name.
    struct stat info {};
    if (::fstatat(dir_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(info.st_mode) && info.st_uid == self) ::unlinkat(dir_fd, entry->d_name, 0);
  }
  ::closedir(listing);
}

Status sync_directory(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return error(errno_text("open directory"));
  int synced = ::fsync(fd);
  int failure = errno;
  ::close(fd);
  // Some file systems cannot flush a directory; their entries are as safe
  // as they get.
  if (synced != 0 && failure != EINVAL && failure != ENOTSUP) {
    errno = failure;
    return error(errno_text("flush directory"));
  }
  return ok_status();
}

}  // namespace wexly::util
