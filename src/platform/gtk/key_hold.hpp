// Which presses of a held key are new, from its presses and releases and
// the X server's times of them; toolkit-free, so it is tested without a
// display (held_key.hpp feeds it the server's events).
#pragma once

#include <cstdint>

namespace wexly::platform::gtk {

class KeyHold {
 public:
  // True for a new press, false for the key's auto-repeat: a press while the
  // key is down (a server with detectable auto-repeat sends repeats as
  // presses alone), or one with the time of the release just before it (a
  // server without it sends each repeat as a release and a press at once).
  bool press(std::uint32_t time);
  void release(std::uint32_t time);
  // The key is up on the server although no release arrived.
  void lost_release() { down_ = false; }
  bool down() const { return down_; }

 private:
  bool down_ = false;
  std::uint32_t released_at_ = 0;
};

}  // namespace wexly::platform::gtk
