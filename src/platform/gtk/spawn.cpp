/*
 * Starts a helper program through posix_spawnp with one argument and no shell. spawn_detached
 * hands the child to the caller's reaper at once. run_opener polls waitpid until the child ends or
 * the wait runs out, and on timeout passes it to the reaper so that it still gets reaped. Both go
 * through start(), which refuses an argument that begins with "-" and gives the child SIGPIPE's
 * default action back.
 */
#include "platform/gtk/spawn.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "util/result.hpp"

extern char** environ;

namespace wexly::platform::gtk {
namespace {

Result<pid_t> start(const char* program, std::string_view argument) {
  // An empty argument passes this check and is handed on as an empty argv entry.
  if (!argument.empty() && argument.front() == '-') {
    return error(std::string("refused to pass an argument beginning with \"-\" to ") + program +
                 " (it would be read as an option)");
  }
  std::string arg(argument);
  std::string name(program);
  // argv wants mutable char pointers; the two local copies keep that storage alive until
  // posix_spawnp returns.
  char* argv[] = {name.data(), arg.data(), nullptr};
  // The program ignores SIGPIPE for itself; the child gets the default back.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // The default set from the line before is applied only when POSIX_SPAWN_SETSIGDEF is among the
  // flags.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, program, nullptr, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  // posix_spawnp returns the error number instead of setting errno, so rc itself is turned into
  // the text.
  if (rc != 0) return error(std::strerror(rc));
  return pid;
}

// xdg-open's documented exit codes.
std::string meaning_of(int code) {
  switch (code) {
    case 1:
      return " (error in command line syntax)";
    case 2:
      return " (a file named on the command line does not exist)";
    case 3:
      return " (a required tool could not be found)";
    case 4:
      return " (the action failed)";
    default:
      return "";
  }
}

}  // namespace

Status spawn_detached(const char* program, std::string_view argument, const Reaper& reap) {
  pid_t pid = WEXLY_TRY(start(program, argument));
  reap(pid);
  return ok_status();
}

Status run_opener(const char* program, std::string_view argument, std::chrono::milliseconds wait,
                  const Reaper& reap) {
  pid_t pid = WEXLY_TRY(start(program, argument));
  // A short poll: the opener usually ends within a few hundred milliseconds,
  // and a worker thread does the waiting.
  constexpr auto kPoll = std::chrono::milliseconds(5);
  // The deadline is fixed once, before the loop. With a wait of 5000 ms and a 5 ms poll, that is
  // at most about 1000 waitpid calls.
  auto give_up = std::chrono::steady_clock::now() + wait;
  while (true) {
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child is still running, and the loop goes on to
    // the deadline check.
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return ok_status();
      if (WIFEXITED(status)) {
        int code = WEXITSTATUS(status);
        return error(std::string(program) + " failed with exit status " + std::to_string(code) + meaning_of(code));
      }
      // An end that is not a normal exit is taken as a signal; WUNTRACED is not passed, so stops
      // are not reported here.
      int signal_number = WTERMSIG(status);
      return error(std::string(program) + " was ended by signal " + std::to_string(signal_number) + " (" +
                   ::strsignal(signal_number) + ")");
    }
    // An interrupted waitpid is retried at once, without sleeping.
    if (done < 0 && errno == EINTR) continue;
    // ECHILD: someone else reaped it (SIGCHLD ignored); its status is lost.
    if (done < 0) return ok_status();
    if (std::chrono::steady_clock::now() >= give_up) {
      reap(pid);
      return ok_status();
    }
    std::this_thread::sleep_for(kPoll);
  }
}

}  // namespace wexly::platform::gtk
