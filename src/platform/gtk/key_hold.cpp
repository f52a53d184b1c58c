/*
 * Tells a new press from an auto-repeat; a recorded release time of 0 counts as no release.
 */
#include "platform/gtk/key_hold.hpp"

namespace wexly::platform::gtk {

bool KeyHold::press(std::uint32_t time) {
  bool repeat = down_ || (released_at_ != 0 && time == released_at_);
  down_ = true;
  return !repeat;
}

void KeyHold::release(std::uint32_t time) {
  down_ = false;
  released_at_ = time;
}

}  // namespace wexly::platform::gtk
