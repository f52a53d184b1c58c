/*
 * Walks the log root through directory descriptors. find_logs treats each directory under the root
 * as a project. find_project_logs records the project's log files as main logs and looks in every
 * sub-directory's subagents folder for sub-agent logs. Each record carries the stamp, device and
 * inode from the same stat that confirmed it was a regular file. keep_one_path_per_file then
 * leaves one path per file.
 */
#include "stats/jsonl_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <simdjson.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <unordered_map>

namespace wexly::stats::jsonl {
namespace {

// An open directory listing.
class Listing {
 public:
  // fdopendir takes over the descriptor only on success, so it is closed here when that fails;
  // ok() then stays false.
  Listing(int parent_fd, const char* name) {
    int fd = ::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    dir_ = ::fdopendir(fd);
    if (dir_ == nullptr) ::close(fd);
  }
  ~Listing() {
    if (dir_ != nullptr) ::closedir(dir_);
  }
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;

  bool ok() const { return dir_ != nullptr; }
  // The descriptor stays owned by the DIR, so callers use it for openat and fstatat but never
  // close it.
  int fd() const { return ::dirfd(dir_); }

  // The next entry other than "." and ".."; nullptr at the end (or when the
  // listing fails part-way: what was listed so far stands).
  const dirent* next() {
    while (const dirent* entry = ::readdir(dir_)) {
      const char* n = entry->d_name;
      if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
      return entry;
    }
    return nullptr;
  }

 private:
  DIR* dir_ = nullptr;
};

// The listing's type hint decides where it can; links and unknown types
// take a metadata read (links followed).
bool may_be(const dirent* entry, unsigned char type) {
  // True means only "possibly": a link or unknown hint makes the caller stat the entry before
  // deciding.
  return entry->d_type == type || entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN;
}

// Flags 0 follow links, so a link reports its target's type, stamp and identity; a dangling link
// fails.
bool stat_at(int dir_fd, const char* name, struct stat& st) { return ::fstatat(dir_fd, name, &st, 0) == 0; }

bool is_directory(int dir_fd, const dirent* entry) {
  if (entry->d_type == DT_DIR) return true;
  if (!may_be(entry, DT_DIR)) return false;
  struct stat st;
  return stat_at(dir_fd, entry->d_name, st) && S_ISDIR(st.st_mode);
}

FileStamp stamp_of(const struct stat& st) {
  return FileStamp{static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::uint32_t>(st.st_mtim.tv_nsec),
                   static_cast<std::uint64_t>(st.st_size)};
}

// Folder "/r/p" and name "a.jsonl" give path "/r/p/a.jsonl" with name_start 5.
void add_log(std::vector<FoundLog>& out, const std::string& folder, const char* name, bool is_main,
             const struct stat& st) {
  FoundLog log;
  log.path.reserve(folder.size() + 1 + std::strlen(name));
  log.path = folder;
  log.path += '/';
  log.name_start = log.path.size();
  log.path += name;
  log.is_main = is_main;
  log.stamp = stamp_of(st);
  log.device = st.st_dev;
  log.inode = st.st_ino;
  out.push_back(std::move(log));
}

// One openat of "<session>/subagents" relative to the project; an entry without that folder simply
// adds nothing.
void find_subagent_logs(int project_fd, const std::string& project, const char* session,
                        std::vector<FoundLog>& out) {
  std::string relative = std::string(session) + "/subagents";
  Listing listing(project_fd, relative.c_str());
  if (!listing.ok()) return;
  std::string folder = project + '/' + relative;
  while (const dirent* entry = listing.next()) {
    if (!is_log_name(entry->d_name) || !may_be(entry, DT_REG)) continue;
    struct stat st;
    if (stat_at(listing.fd(), entry->d_name, st) && S_ISREG(st.st_mode)) add_log(out, folder, entry->d_name, false, st);
  }
}

void find_project_logs(int root_fd, const std::string& root, const char* name, std::vector<FoundLog>& out) {
  Listing listing(root_fd, name);
  if (!listing.ok()) return;
  std::string project = root + '/' + name;
  while (const dirent* entry = listing.next()) {
    bool directory = entry->d_type == DT_DIR;
    if (is_log_name(entry->d_name) && may_be(entry, DT_REG)) {
      struct stat st;
      // An entry that cannot be stat'ed, such as a dangling link, is skipped rather than tried as
      // a folder.
      if (!stat_at(listing.fd(), entry->d_name, st)) continue;
      if (S_ISREG(st.st_mode)) {
        add_log(out, project, entry->d_name, true, st);
        continue;
      }
      // A directory named like a log is still searched for a subagents folder.
      directory = S_ISDIR(st.st_mode);
    } else if (!directory) {
      directory = is_directory(listing.fd(), entry);
    }
    if (directory) find_subagent_logs(listing.fd(), project, entry->d_name, out);
  }
}

struct FileIdentity {
  dev_t device;
  ino_t inode;
  bool operator==(const FileIdentity&) const = default;
};

struct FileIdentityHash {
  std::size_t operator()(const FileIdentity& id) const noexcept {
    return std::hash<std::uint64_t>{}(static_cast<std::uint64_t>(id.inode) * 0x9E3779B97F4A7C15ull ^
                                      static_cast<std::uint64_t>(id.device));
  }
};

// Counting a file once per path it is reachable by would count a linked
// project twice. The smallest path wins rather than the first listed, since
// listing order may change between walks and the tracker's tallies are kept
// by path.
void keep_one_path_per_file(std::vector<FoundLog>& logs) {
  std::unordered_map<FileIdentity, std::size_t, FileIdentityHash> kept;
  kept.reserve(logs.size());
  std::vector<bool> dropped(logs.size(), false);
  bool any_dropped = false;
  for (std::size_t i = 0; i < logs.size(); ++i) {
    auto [at, inserted] = kept.try_emplace(FileIdentity{logs[i].device, logs[i].inode}, i);
    if (inserted) continue;
    any_dropped = true;
    // Example: "/r/b/x.jsonl" at 0 and "/r/a/x.jsonl" at 1 are one file. At i = 1 the smaller
    // later path wins and index 0 is dropped. An identical path is not smaller, so it is dropped.
    if (logs[i].path < logs[at->second].path) {
      dropped[at->second] = true;
      at->second = i;
    } else {
      dropped[i] = true;
    }
  }
  if (!any_dropped) return;
  // Compacts in place, keeping the survivors in listing order.
  std::size_t put = 0;
  for (std::size_t i = 0; i < logs.size(); ++i) {
    if (dropped[i]) continue;
    if (put != i) logs[put] = std::move(logs[i]);
    ++put;
  }
  logs.resize(put);
}

}  // namespace

bool is_log_name(std::string_view name) {
  // "a.jsonl" passes; "a.jsonl.bak" and ".jsonl" (dot at 0) do not; the comparison is
  // case-sensitive.
  std::size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot > 0 && name.substr(dot + 1) == "jsonl";
}

std::string session_id_of(std::string_view name) {
  std::size_t dot = name.rfind('.');
  // "abc.jsonl" gives "abc"; a name with no dot, or only a leading one, is kept whole.
  std::string_view stem = dot != std::string_view::npos && dot > 0 ? name.substr(0, dot) : name;
  if (!simdjson::validate_utf8(stem.data(), stem.size())) return {};
  return std::string(stem);
}

std::vector<FoundLog> find_logs(const std::string& root) {
  std::vector<FoundLog> out;
  Listing listing(AT_FDCWD, root.c_str());
  if (!listing.ok()) return out;
  while (const dirent* entry = listing.next()) {
    // Plain files directly under the root are ignored; links to directories count as projects.
    if (is_directory(listing.fd(), entry)) find_project_logs(listing.fd(), root, entry->d_name, out);
  }
  // Runs over all projects together, so a project linked under two names is counted once.
  keep_one_path_per_file(out);
  return out;
}

}  // namespace wexly::stats::jsonl
