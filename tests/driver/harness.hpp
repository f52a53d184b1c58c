// Runs build/wexly-driver as a child process in a temporary home, feeds it
// input lines and reads back what it wrote to --out and to standard output.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace wexly::testing {

using Json = nlohmann::json;

class DriverProcess {
 public:
  // A fresh temporary root with `home/` and `cwd/` inside; nothing runs yet.
  DriverProcess();
  ~DriverProcess();
  DriverProcess(const DriverProcess&) = delete;
  DriverProcess& operator=(const DriverProcess&) = delete;

  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& home() const { return home_; }
  const std::filesystem::path& cwd() const { return cwd_; }
  std::filesystem::path log_dir() const { return home_ / ".local/state/com.wexly.desktop"; }

  // Environment beyond the defaults (HOME, PATH, a refused RANKING_API_BASE).
  void set_env(const std::string& key, const std::string& value) { env_[key] = value; }
  void unset_env(const std::string& key) { env_.erase(key); }
  void set_binary(std::filesystem::path binary) { binary_ = std::move(binary); }
  // Standard output goes to a pipe whose reading end is already closed.
  void break_stdout() { broken_stdout_ = true; }
  // The driver starts with standard output closed.
  void close_stdout() { closed_stdout_ = true; }
  // Standard output goes to a pipe of the smallest size (4,096 bytes) that
  // nothing reads until the test reads stdout_reader().
  void pipe_stdout() { piped_stdout_ = true; }
  int stdout_reader() const { return stdout_reader_; }
  // The driver runs as user id `uid` (which then owns the temporary root)
  // with at most `processes` processes and threads of that user; needs root.
  void limit_processes(uid_t uid, unsigned long processes) { run_as_ = {{uid, uid, processes}}; }
  // The driver runs as user `uid`, group `gid` (which then own the temporary
  // root), with the process limit it inherits; needs root.
  void run_as(uid_t uid, gid_t gid) { run_as_ = {{uid, gid, RLIM_INFINITY}}; }

  void start();
  void send(const std::string& line);
  void send(const Json& line) { send(line.dump()); }
  void close_input();
  // The exit status (or -1 when it did not end in time and was killed).
  int wait(std::chrono::milliseconds limit = std::chrono::seconds(30));

  // start(), every line, close_input(), wait().
  int run(const std::vector<std::string>& lines);

  // The --out lines so far, parsed.
  std::vector<Json> out() const;
  std::vector<std::string> out_text() const;
  std::string stdout_text() const;
  std::string stderr_text() const;

  // Polls out() until `ready` holds; false when `limit` passed first.
  bool wait_for(const std::function<bool(const std::vector<Json>&)>& ready,
                std::chrono::milliseconds limit = std::chrono::seconds(15)) const;

  // The answer line of input `id`, or null.
  Json answer(int id) const;

 private:
  std::filesystem::path root_, home_, cwd_, out_path_, binary_;
  std::map<std::string, std::string> env_;
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int status_ = -1;
  bool broken_stdout_ = false;
  bool closed_stdout_ = false;
  bool piped_stdout_ = false;
  int stdout_reader_ = -1;
  struct RunAs {
    uid_t uid;
    gid_t gid;
    rlim_t processes;
  };
  std::optional<RunAs> run_as_;
};

// Whether user `uid` may run the driver: a private folder above the build (a
// mktemp -d checkout, a chroot made in one) keeps other users out.
bool driver_runnable_as(uid_t uid, gid_t gid);

// Helpers over output lines.
std::vector<Json> events_named(const std::vector<Json>& lines, const std::string& name);
std::vector<Json> window_requests(const std::vector<Json>& lines);
// The lines from the answer of `id` on (exclusive) up to the answer of `until` (exclusive).
std::vector<Json> lines_between(const std::vector<Json>& lines, int after_id, int until_id);

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& text);

}  // namespace wexly::testing

namespace wexly::testing {

// Sends `line` (which carries "id": id) and waits for its answer.
Json call(DriverProcess& driver, int id, Json line);
// A page command call.
Json invoke(DriverProcess& driver, int id, const std::string& command, Json args = Json::object());
// A shell action ({"shell": action, ...extra}).
Json shell_action(DriverProcess& driver, int id, const std::string& action, Json extra = Json::object());
// start(), then a first call with id 0 that marks the end of the start-up
// in the output (lines_between(lines, 0, n) is what input n caused).
void start_synced(DriverProcess& driver);
// The window requests as "op", or "op!" when the request failed.
std::vector<std::string> window_ops(const std::vector<Json>& lines);
// Waits until the start-up's first refresh has been reported.
bool wait_started(const DriverProcess& driver);

}  // namespace wexly::testing
