#include "platform/gtk/held_key.hpp"

#include <X11/XKBlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>

namespace wexly::platform::gtk {
namespace {

// A release can miss the program (the grab broken, an event lost); then the
// key's state on the X server, checked this often while the key counts as
// held, ends the hold, so the shortcut never stays down for good.
constexpr guint kPollMs = 250;

Display* x_display() { return GDK_DISPLAY_XDISPLAY(gdk_display_get_default()); }

}  // namespace

struct HeldKeyEvents {
  // Keybinder looks at presses only; the releases of the grabbed key reach
  // the root window as well.
  static GdkFilterReturn on_event(GdkXEvent* native, GdkEvent*, gpointer data) {
    auto* self = static_cast<HeldKey*>(data);
    const auto* event = static_cast<const XEvent*>(native);
    if (event->type == KeyRelease && self->is_this_key(event->xkey.keycode)) {
      self->released(static_cast<std::uint32_t>(event->xkey.time));
    }
    return GDK_FILTER_CONTINUE;
  }

  static gboolean on_poll(gpointer data) {
    auto* self = static_cast<HeldKey*>(data);
    if (!self->up_on_server()) return G_SOURCE_CONTINUE;
    self->hold_.lost_release();
    self->poll_source_ = 0;
    return G_SOURCE_REMOVE;
  }
};

HeldKey::HeldKey(unsigned keyval) : keyval_(keyval) {
  // Detectable auto-repeat: a held key's repeats come as presses alone.
  // Where the server lacks it, each repeat is a release and a press with the
  // same time, which KeyHold tells apart as well.
  Bool detectable = False;
  XkbSetDetectableAutoRepeat(x_display(), True, &detectable);
  gdk_window_add_filter(gdk_get_default_root_window(), HeldKeyEvents::on_event, this);
}

HeldKey::~HeldKey() {
  stop_polling();
  gdk_window_remove_filter(gdk_get_default_root_window(), HeldKeyEvents::on_event, this);
}

bool HeldKey::press(std::uint32_t time) {
  bool is_new = hold_.press(time);
  if (!poll_source_) poll_source_ = g_timeout_add(kPollMs, HeldKeyEvents::on_poll, this);
  return is_new;
}

// Asked afresh each time: a change of keyboard layout may move the key.
std::vector<unsigned> HeldKey::keycodes() const {
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  std::vector<unsigned> found;
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), keyval_, &keys,
                                        &count)) {
    for (gint i = 0; i < count; ++i) found.push_back(keys[i].keycode);
  }
  g_free(keys);
  return found;
}

bool HeldKey::is_this_key(unsigned keycode) const {
  std::vector<unsigned> codes = keycodes();
  return std::find(codes.begin(), codes.end(), keycode) != codes.end();
}

bool HeldKey::up_on_server() const {
  Display* display = x_display();
  char pressed[32] = {};
  XQueryKeymap(display, pressed);
  // Events the server sent before its answer are queued now; a repeat among
  // them must not count as a new press, so they go first.
  if (XEventsQueued(display, QueuedAlready) > 0) return false;
  for (unsigned keycode : keycodes()) {
    if (keycode < 256 && (pressed[keycode / 8] >> (keycode % 8) & 1)) return false;
  }
  return true;
}

void HeldKey::released(std::uint32_t time) {
  hold_.release(time);
  stop_polling();
}

void HeldKey::stop_polling() {
  if (poll_source_) g_source_remove(poll_source_);
  poll_source_ = 0;
}

}  // namespace wexly::platform::gtk
