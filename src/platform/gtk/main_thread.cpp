#include "platform/gtk/main_thread.hpp"

#include <glib.h>

namespace wexly::platform::gtk {

void MainThread::post(std::function<void()> step) const {
  auto* queued = new std::function<void()>(std::move(step));
  // Default priority rather than idle: a queued window request should not
  // wait behind redraws.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      queued, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace wexly::platform::gtk
