// The private folder for the program's lock file, its hand-over socket and
// the tray icon.
//
// Those files are created, locked and replaced by name, so only a folder
// that no other user can change is trusted: someone who could plant links
// or sockets in it could redirect the writes or answer in the program's
// place. As the XDG Base Directory rules and D-Bus have it, $XDG_RUNTIME_DIR
// counts only as an absolute path to a directory of the user's own that
// nobody else may enter; otherwise the user's cache folder serves, as GLib
// does when the variable is unset.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace wexly::platform::gtk {

// Why `path` cannot be trusted by `uid`, or nothing when it can: it must be
// a directory itself (not a link to one), owned by `uid`, with none of the
// `forbidden` permission bits.
std::optional<std::string> distrust_of_folder(const std::string& path, uid_t uid, mode_t forbidden);

struct RuntimeFolderChoice {
  std::string folder;                 // empty when no candidate could be trusted
  std::vector<std::string> refusals;  // why each refused candidate was refused, in the order tried
};

// `<base>/<identifier>`, created 0700 where missing, with `runtime_dir`
// ($XDG_RUNTIME_DIR; nothing or empty: unset) as the base when `uid` alone
// may enter it, else `cache_dir`. The folder itself must be `uid`'s and
// writable by nobody else.
RuntimeFolderChoice choose_runtime_folder(const std::optional<std::string>& runtime_dir,
                                          const std::string& cache_dir, const std::string& identifier, uid_t uid);

// $XDG_CACHE_HOME when it is an absolute path, else ~/.cache.
std::string user_cache_dir();

// The choice for this process, from its environment and effective user.
// Each refusal is one warning line on standard error (logging is not set up
// yet when the instance is claimed); an error when nothing could be trusted.
Result<std::string> private_runtime_folder(const std::string& identifier);

}  // namespace wexly::platform::gtk
