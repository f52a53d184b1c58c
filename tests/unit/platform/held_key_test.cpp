// The shortcut key's hold on a real X display (Xvfb under CTest): a release
// that never reached the program is found on the server by the poll, so the
// next press of the key counts again.
#include "platform/gtk/held_key.hpp"

#include <gtk/gtk.h>
#include <gtest/gtest.h>

namespace {

using wexly::platform::gtk::HeldKey;

void run_main_loop_for(guint ms) {
  bool done = false;
  g_timeout_add(
      ms,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &done);
  while (!done) g_main_context_iteration(nullptr, TRUE);
}

TEST(HeldKey, APressWhoseReleaseWasMissedEndsOnceTheServerHasTheKeyUp) {
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no X display to open";
  HeldKey space(GDK_KEY_space);
  // Pressed as far as the program knows; on the server Space stays up.
  ASSERT_TRUE(space.press(1000));
  ASSERT_FALSE(space.press(1040)) << "a press while the key counts as held is its repeat";
  run_main_loop_for(1100);  // a few of the 250 ms polls
  EXPECT_TRUE(space.press(5000)) << "the next press was taken for a repeat of the missed hold";
}

}  // namespace
