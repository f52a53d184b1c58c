#include "platform/gtk/spawn.hpp"

#include <glib.h>
#include <signal.h>
#include <spawn.h>

#include <cstring>
#include <string>

extern char** environ;

namespace wexly::platform::gtk {

Status spawn_detached(const char* program, std::string_view argument) {
  std::string arg(argument);
  std::string name(program);
  char* argv[] = {name.data(), arg.data(), nullptr};
  // The program ignores SIGPIPE for itself; the child gets the default back.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, program, nullptr, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) return error(std::strerror(rc));
  // Reaps the child whenever it ends, so no zombie stays behind.
  g_child_watch_add(pid, [](GPid child, gint, gpointer) { g_spawn_close_pid(child); }, nullptr);
  return ok_status();
}

}  // namespace wexly::platform::gtk
