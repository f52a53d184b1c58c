#include "platform/gtk/spawn.hpp"

#include <glib.h>
#include <spawn.h>

#include <cstring>
#include <string>

extern char** environ;

namespace wexly::platform::gtk {

Status spawn_detached(const char* program, std::string_view argument) {
  std::string arg(argument);
  std::string name(program);
  char* argv[] = {name.data(), arg.data(), nullptr};
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, program, nullptr, nullptr, argv, environ);
  if (rc != 0) return error(std::strerror(rc));
  // Reaps the child whenever it ends, so no zombie stays behind.
  g_child_watch_add(pid, [](GPid child, gint, gpointer) { g_spawn_close_pid(child); }, nullptr);
  return ok_status();
}

}  // namespace wexly::platform::gtk
