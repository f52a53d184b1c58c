// The key of a global shortcut, followed from its press to its release.
//
// A held key makes the X server repeat its press every few tens of
// milliseconds after a short delay, and keybinder reports each of those as
// a press. HeldKey tells the first press from the repeats that follow, so a
// shortcut held down acts once.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/gtk/key_hold.hpp"

namespace wexly::platform::gtk {

class HeldKey {
 public:
  // On the main thread, once GDK has opened the X display.
  explicit HeldKey(unsigned keyval);
  ~HeldKey();
  HeldKey(const HeldKey&) = delete;
  HeldKey& operator=(const HeldKey&) = delete;

  // For each press of the key, with the X server's time of the event: true
  // for a new press, false for the key's auto-repeat.
  bool press(std::uint32_t time);

 private:
  friend struct HeldKeyEvents;

  std::vector<unsigned> keycodes() const;
  bool is_this_key(unsigned keycode) const;
  bool up_on_server() const;
  void released(std::uint32_t time);
  void stop_polling();

  unsigned keyval_;
  KeyHold hold_;
  unsigned poll_source_ = 0;
};

}  // namespace wexly::platform::gtk
