#include "platform/gtk/runtime_folder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "util/file.hpp"
#include "util/paths.hpp"

namespace wexly::platform::gtk {
namespace {

using util::errno_text;

// The runtime base: nobody else may even look in (XDG: "MUST be 0700").
constexpr mode_t kOthersMayEnter = 077;
// The program's own folder: others may look, but never change it.
constexpr mode_t kOthersMayWrite = 022;

std::string mode_text(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// `folder` made 0700 if missing (whatever the umask would leave of it),
// then checked like any folder found there.
std::optional<std::string> distrust_of_own_folder(const std::string& folder, uid_t uid) {
  if (::mkdir(folder.c_str(), 0700) == 0) {
    (void)::chmod(folder.c_str(), 0700);
  } else if (errno != EEXIST) {
    return errno_text("cannot be created");
  }
  return distrust_of_folder(folder, uid, kOthersMayWrite);
}

// `path` and its missing parents, each made 0700 as GLib makes the user's
// base folders, whatever the umask: under an odd one (0277) a plain mkdir
// would leave the user a cache folder they cannot write.
void make_missing_folders(const std::filesystem::path& path) {
  struct stat info {};
  if (path.empty() || path == path.parent_path() || ::stat(path.c_str(), &info) == 0) return;
  make_missing_folders(path.parent_path());
  if (::mkdir(path.c_str(), 0700) == 0) (void)::chmod(path.c_str(), 0700);
}

}  // namespace

std::optional<std::string> distrust_of_folder(const std::string& path, uid_t uid, mode_t forbidden) {
  if (path.empty() || path.front() != '/') return "is not an absolute path";
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return errno_text("cannot be examined");
  if (S_ISLNK(info.st_mode)) return "is a symbolic link";
  if (!S_ISDIR(info.st_mode)) return "is not a directory";
  if (info.st_uid != uid) return "belongs to user id " + std::to_string(info.st_uid);
  if ((info.st_mode & forbidden) != 0) {
    const char* who = (info.st_mode & forbidden & 022) != 0 ? "is writable by other users" : "is open to other users";
    return std::string(who) + " (mode " + mode_text(info.st_mode) + ")";
  }
  return std::nullopt;
}

RuntimeFolderChoice choose_runtime_folder(const std::optional<std::string>& runtime_dir,
                                          const std::string& cache_dir, const std::string& identifier, uid_t uid) {
  RuntimeFolderChoice choice;
  if (runtime_dir && !runtime_dir->empty()) {
    if (auto distrust = distrust_of_folder(*runtime_dir, uid, kOthersMayEnter)) {
      choice.refusals.push_back("XDG_RUNTIME_DIR " + *runtime_dir + ": it " + *distrust);
    } else {
      std::string folder = *runtime_dir + "/" + identifier;
      if (auto own = distrust_of_own_folder(folder, uid)) {
        choice.refusals.push_back(folder + ": it " + *own);
      } else {
        choice.folder = folder;
        return choice;
      }
    }
  }
  // The cache folder is the user's own; GLib makes it too when it is missing.
  make_missing_folders(cache_dir);
  std::string folder = cache_dir + "/" + identifier;
  if (auto own = distrust_of_own_folder(folder, uid)) {
    choice.refusals.push_back(folder + ": it " + *own);
  } else {
    choice.folder = folder;
  }
  return choice;
}

std::string user_cache_dir() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  if (cache && cache[0] == '/') return cache;
  return (util::home_dir().value_or(std::filesystem::path("/")) / ".cache").string();
}

Result<std::string> private_runtime_folder(const std::string& identifier) {
  const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
  RuntimeFolderChoice choice =
      choose_runtime_folder(runtime_dir ? std::optional<std::string>(runtime_dir) : std::nullopt, user_cache_dir(),
                            identifier, ::geteuid());
  std::string instead = choice.folder.empty() ? "" : "; using " + choice.folder + " instead";
  for (const std::string& refusal : choice.refusals) {
    std::string line = "wexly-desktop: warning: not using " + refusal + instead + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  if (choice.folder.empty()) return error("no private runtime folder for the lock file and the tray icon");
  return choice.folder;
}

}  // namespace wexly::platform::gtk
