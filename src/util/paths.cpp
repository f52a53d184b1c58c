/*
 * Finds the home directory, from HOME or else the password database, and creates .mezzik below it.
 * Missing ancestors are made outermost first, and each parent is synced after its new entry.
 */
#include "util/paths.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "util/atomic_file.hpp"

namespace wexly::util {

std::optional<std::filesystem::path> home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return std::filesystem::path(home);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when it gives no limit; 16384 bytes are used then.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0') {
    return std::filesystem::path(found->pw_dir);
  }
  return std::nullopt;
}

std::filesystem::path mezzik_dir() {
  std::filesystem::path dir = home_dir().value_or(std::filesystem::path(".")) / ".mezzik";
  // The missing directories, innermost first.
  std::vector<std::filesystem::path> missing;
  // Climbs until a path exists. It stops at the root, whose parent is itself, or when a relative
  // path runs out.
  for (std::filesystem::path at = dir; !at.empty(); at = at.parent_path()) {
    struct stat info {};
    if (::stat(at.c_str(), &info) == 0) break;
    missing.push_back(at);
    if (at == at.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // Any failure but EEXIST ends the loop, since nothing below it can be made.
    if (::mkdir(it->c_str(), 0777) != 0 && errno != EEXIST) break;
    // A relative name like ".mezzik" has an empty parent, so "." is synced.
    std::filesystem::path parent = it->parent_path();
    (void)sync_directory(parent.empty() ? std::filesystem::path(".") : parent);
  }
  return dir;
}

}  // namespace wexly::util
