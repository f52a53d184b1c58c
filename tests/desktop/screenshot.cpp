// Saves the X display's root window as a PNG: the desktop test's artifact.
//
//   wexly-screenshot <out.png>
#include <gtk/gtk.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: wexly-screenshot <out.png>\n", stderr);
    return 2;
  }
  // Set before gtk_init_check chooses the backend, so the root window read below is the X
  // display's even where another backend would be picked.
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fputs("wexly-screenshot: cannot open the display\n", stderr);
    return 1;
  }
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
  GError* err = nullptr;
  // A null shot sets no GError, so err stays null and the message falls back to the root-window
  // text.
  if (!shot || !gdk_pixbuf_save(shot, argv[1], "png", &err, nullptr)) {
    std::fprintf(stderr, "wexly-screenshot: %s\n", err ? err->message : "cannot read the root window");
    return 1;
  }
  g_object_unref(shot);
  return 0;
}
