/*
 * Runs the driver binary as a child process inside a fresh temporary root. The child reads input
 * lines from a pipe, writes --out lines to a JSON-lines file, and sends standard output and error
 * to files or to a pipe. A test configures the environment and the standard-output mode first,
 * then calls start() or run(), send(), close_input() and wait() in that order. The readers parse
 * the --out file again on every call, so they may run while the driver is still going. call() and
 * the helpers built on it poll that file until an answer with the wanted id appears. The
 * destructor kills any child still running and deletes the whole root.
 */
#include "harness.hpp"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

#ifndef WEXLY_DRIVER_PATH
#error "WEXLY_DRIVER_PATH must name the wexly-driver binary"
#endif

namespace wexly::testing {

// A missing or unreadable file leaves the stream failed, so the two iterators are equal at once
// and the result is an empty string.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Creates any missing parent folders first and truncates an existing file, so the file ends up
// holding exactly `text`.
void write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Tests in a throwaway child, because dropping ids can't be undone. The child drops supplementary
// groups, then the group ids, then the user ids; the group must change first, since a process that
// has given up root can no longer change its group. It then asks access() whether the binary is
// executable. A failed fork, or any nonzero exit, gives false.
bool driver_runnable_as(uid_t uid, gid_t gid) {
  pid_t child = ::fork();
  if (child == 0) {
    bool ok = ::setgroups(0, nullptr) == 0 && ::setresgid(gid, gid, gid) == 0 && ::setresuid(uid, uid, uid) == 0 &&
              ::access(WEXLY_DRIVER_PATH, X_OK) == 0;
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// mkdtemp overwrites the trailing XXXXXX in the string's own buffer and makes the folder private,
// so `pattern` then holds the real path.
DriverProcess::DriverProcess() {
  std::string pattern = (std::filesystem::temp_directory_path() / "wexly-driver-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  home_ = root_ / "home";
  cwd_ = root_ / "cwd";
  out_path_ = root_ / "out.jsonl";
  binary_ = WEXLY_DRIVER_PATH;
  std::filesystem::create_directories(home_);
  std::filesystem::create_directories(cwd_);
  env_["HOME"] = home_.string();
  env_["PATH"] = "/usr/local/bin:/usr/bin:/bin";
  // UTC by default, so times in the driver's output don't depend on the machine's zone unless a
  // test sets TZ.
  env_["TZ"] = "UTC";
  // Port 9 on loopback refuses at once: no test reaches a real service.
  env_["RANKING_API_BASE"] = "http://127.0.0.1:9";
}

// Closes stdin first so a live driver sees end of input, then kills and reaps any child still
// running so no zombie is left. The error_code overload keeps remove_all from throwing in a
// destructor.
DriverProcess::~DriverProcess() {
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  if (stdout_reader_ >= 0) ::close(stdout_reader_);
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

void DriverProcess::start() {
  int pipe_fds[2];
  // O_CLOEXEC keeps the parent's write end out of the exec'd driver; if the driver held it,
  // closing input would never give it end of file. dup2 clears the flag on descriptor 0, so the
  // read end still survives exec.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> env_strings;
  // Every env_ entry becomes a "KEY=value" string; nothing is inherited from the test's own
  // environment.
  for (const auto& [key, value] : env_) env_strings.push_back(key + "=" + value);
  std::vector<char*> envp;
  for (auto& entry : env_strings) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string binary = binary_.string(), out_flag = "--out", out = out_path_.string();
  std::string stdout_path = (root_ / "stdout.txt").string(), stderr_path = (root_ / "stderr.txt").string();
  std::string cwd = cwd_.string();
  // The driver is started as `binary --out <root>/out.jsonl`, with no other arguments.
  char* argv[] = {binary.data(), out_flag.data(), out.data(), nullptr};

  if (run_as_) {
    // The iterator skips the root itself, so root_ is chowned separately below. lchown changes a
    // symlink rather than its target.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root_)) {
      if (::lchown(entry.path().c_str(), run_as_->uid, run_as_->gid) != 0) throw std::runtime_error("chown failed");
    }
    if (::chown(root_.c_str(), run_as_->uid, run_as_->gid) != 0) throw std::runtime_error("chown failed");
  }
  int stdout_pipe[2] = {-1, -1};
  // Only the broken and piped modes need a pipe; otherwise standard output goes to stdout.txt.
  if ((broken_stdout_ || piped_stdout_) && ::pipe2(stdout_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // Shrinking the buffer makes the driver's writes block once 4096 unread bytes are waiting.
  if (piped_stdout_ && ::fcntl(stdout_pipe[1], F_SETPIPE_SZ, 4096) < 0) throw std::runtime_error("F_SETPIPE_SZ failed");
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::dup2(pipe_fds[0], 0);
    bool to_pipe = broken_stdout_ || piped_stdout_;
    // The child creates or truncates stdout.txt itself, so each start begins with empty output
    // files.
    int out_fd = to_pipe ? stdout_pipe[1] : ::open(stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (to_pipe) ::close(stdout_pipe[0]);
    int err_fd = ::open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out_fd, 1);
    ::dup2(err_fd, 2);
    // Closed after dup2, so descriptor 1 is free when exec runs.
    if (closed_stdout_) ::close(1);
    // Exit codes 126, 125 and 127 mark a failed chdir, a failed privilege drop and a failed exec;
    // wait() returns them like any other status.
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    if (run_as_) {
      auto [uid, gid, processes] = *run_as_;
      rlimit cap{processes, processes};
      // RLIM_INFINITY skips setrlimit. The cap is set while the child is still privileged, before
      // it takes the target user's ids.
      bool capped = processes == RLIM_INFINITY || ::setrlimit(RLIMIT_NPROC, &cap) == 0;
      if (!capped || ::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0) {
        ::_exit(125);
      }
    }
    ::signal(SIGPIPE, SIG_DFL);  // as a program started from a desktop gets it
    ::execve(binary.c_str(), argv, envp.data());
    ::_exit(127);
  }
  ::close(pipe_fds[0]);
  // Broken mode: closing both ends in the parent leaves the driver writing into a pipe that has no
  // reader.
  if (broken_stdout_) {
    ::close(stdout_pipe[0]);
    ::close(stdout_pipe[1]);
  } else if (piped_stdout_) {
    ::close(stdout_pipe[1]);
    // Piped mode: the parent keeps only the read end, which the test drains through
    // stdout_reader().
    stdout_reader_ = stdout_pipe[0];
  }
  stdin_fd_ = pipe_fds[1];
  // A driver that ended early must not kill the test with SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
}

// Appends the line feed and loops over partial writes, retrying after EINTR. Any other failure,
// such as a driver that has exited, drops the rest of the line silently.
void DriverProcess::send(const std::string& line) {
  std::string data = line + "\n";
  std::string_view rest = data;
  while (!rest.empty()) {
    ssize_t put = ::write(stdin_fd_, rest.data(), rest.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(put));
  }
}

void DriverProcess::close_input() {
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  stdin_fd_ = -1;
}

// Polls with WNOHANG every 10 ms. A normal exit gives its exit code, and death by a signal gives
// 128 plus the signal number; for example SIGKILL (9) gives 137. Past the deadline the child is
// killed and -1 is returned.
int DriverProcess::wait(std::chrono::milliseconds limit) {
  // Before start(), or after the child is reaped, the stored status is returned; it is -1 until a
  // real exit has been seen.
  if (pid_ <= 0) return status_;
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    int raw = 0;
    pid_t done = ::waitpid(pid_, &raw, WNOHANG);
    if (done == pid_) {
      pid_ = -1;
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      return status_;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
      status_ = -1;
      return status_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Input is closed before waiting, so a driver that runs until end of input can finish.
int DriverProcess::run(const std::vector<std::string>& lines) {
  start();
  for (const auto& line : lines) send(line);
  close_input();
  return wait();
}

// Splits the --out file at line feeds; a last line still being written may come back cut short.
std::vector<std::string> DriverProcess::out_text() const {
  std::vector<std::string> lines;
  std::istringstream in(read_file(out_path_));
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

std::vector<Json> DriverProcess::out() const {
  std::vector<Json> lines;
  for (const auto& text : out_text()) {
    // The non-throwing parse marks bad text as discarded, so a half-written line is skipped
    // instead of failing the test.
    Json line = Json::parse(text, nullptr, false);
    if (!line.is_discarded()) lines.push_back(std::move(line));
  }
  return lines;
}

std::string DriverProcess::stdout_text() const { return read_file(root_ / "stdout.txt"); }
std::string DriverProcess::stderr_text() const { return read_file(root_ / "stderr.txt"); }

// Polls every 20 ms and checks once more after the deadline, so a line written just in time still
// counts.
bool DriverProcess::wait_for(const std::function<bool(const std::vector<Json>&)>& ready,
                             std::chrono::milliseconds limit) const {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready(out())) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return ready(out());
}

// Returns the first output line whose "id" equals `id`, whatever other keys it has. Lines without
// an id, such as events, are skipped.
Json DriverProcess::answer(int id) const {
  for (const auto& line : out()) {
    if (line.contains("id") && line["id"] == id) return line;
  }
  return nullptr;
}

std::vector<Json> events_named(const std::vector<Json>& lines, const std::string& name) {
  std::vector<Json> found;
  for (const auto& line : lines) {
    if (line.contains("event") && line["event"] == name) found.push_back(line);
  }
  return found;
}

std::vector<Json> window_requests(const std::vector<Json>& lines) {
  std::vector<Json> found;
  for (const auto& line : lines) {
    if (line.contains("window")) found.push_back(line);
  }
  return found;
}

// A negative after_id starts collecting from the first line. Only lines with an id plus "ok",
// "err" or "done" count as answers. Example: with [answer 0, {"open":…}, answer 1] and (0, 1), the
// result is [{"open":…}]. If until_id never answers, collection runs to the end.
std::vector<Json> lines_between(const std::vector<Json>& lines, int after_id, int until_id) {
  std::vector<Json> found;
  bool inside = after_id < 0;
  for (const auto& line : lines) {
    bool is_answer = line.contains("id") && (line.contains("ok") || line.contains("err") || line.contains("done"));
    if (is_answer && line["id"] == until_id) break;
    if (inside) found.push_back(line);
    if (is_answer && line["id"] == after_id) inside = true;
  }
  return found;
}

}  // namespace wexly::testing

namespace wexly::testing {

// Overwrites any "id" already in `line`. On timeout, wait_for's false is ignored and null is
// returned, so callers see a null answer.
Json call(DriverProcess& driver, int id, Json line) {
  line["id"] = id;
  driver.send(line);
  Json found = nullptr;
  driver.wait_for([&](const std::vector<Json>& lines) {
    for (const auto& out : lines) {
      if (out.contains("id") && out["id"] == id) {
        found = out;
        return true;
      }
    }
    return false;
  });
  return found;
}

Json invoke(DriverProcess& driver, int id, const std::string& command, Json args) {
  // The args object is always sent, even when empty.
  return call(driver, id, Json{{"invoke", command}, {"args", std::move(args)}});
}

Json shell_action(DriverProcess& driver, int id, const std::string& action, Json extra) {
  Json line = std::move(extra);
  line["shell"] = action;
  return call(driver, id, std::move(line));
}

void start_synced(DriverProcess& driver) {
  driver.start();
  // Its answer is not checked; the call only marks where start-up ends in the output.
  invoke(driver, 0, "is_debug_mode");
}

std::vector<std::string> window_ops(const std::vector<Json>& lines) {
  std::vector<std::string> ops;
  for (const auto& line : lines) {
    if (!line.contains("window")) continue;
    // A request counts as failed only when "ok" is exactly false; a missing "ok" or any other
    // value is shown without "!".
    bool failed = line.contains("ok") && line["ok"] == false;
    ops.push_back(line["window"].get<std::string>() + (failed ? "!" : ""));
  }
  return ops;
}

bool wait_started(const DriverProcess& driver) {
  // True once any "points-updated" event is in --out, or false when wait_for's 15-second default
  // passes first.
  return driver.wait_for([](const std::vector<Json>& lines) { return !events_named(lines, "points-updated").empty(); });
}

}  // namespace wexly::testing
