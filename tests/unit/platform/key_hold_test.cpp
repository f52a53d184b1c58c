/*
 * Feeds KeyHold sequences of press, release and lost-release events for the shortcut key, stamped
 * with X server times, and checks which presses it reports as new. Repeats of a held key must not
 * count, whether the server sends them as bare presses or as a release and a press with the same
 * time. A real release, even one followed 1 ms later by a press, ends the hold, and so does
 * lost_release.
 */
#include "platform/gtk/key_hold.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using wexly::platform::gtk::KeyHold;

// One event of the shortcut key, with the X server's time.
struct Event {
  // lost_release stands for a release found on the server rather than received, so its time field
  // is not used.
  enum Kind { press, release, lost_release } kind;
  std::uint32_t time = 0;
};

TEST(KeyHold, OnlyANewPressCountsWhetherOrNotTheServerDetectsAutoRepeat) {
  struct Case {
    const char* name;
    std::vector<Event> events;
    // In the second case the release and press at 1500 share a time and count as a repeat, while
    // the press at 2000 follows a release at 1600 and is new.
    std::vector<bool> new_presses;  // press() for each press, in order
  };
  const std::vector<Case> cases = {
      {"detectable auto-repeat: a hold's repeats are presses alone",
       {{Event::press, 1000}, {Event::press, 1500}, {Event::press, 1530}, {Event::release, 1600}, {Event::press, 2000}},
       {true, false, false, true}},
      {"no detectable auto-repeat: each repeat is a release and a press at the same time",
       {{Event::press, 1000},
        {Event::release, 1500},
        {Event::press, 1500},
        {Event::release, 1530},
        {Event::press, 1530},
        {Event::release, 1600},
        {Event::press, 2000}},
       {true, false, false, true}},
      {"a quick second press one millisecond after its release",
       {{Event::press, 1000}, {Event::release, 1100}, {Event::press, 1101}},
       {true, true}},
      {"a release that never arrived, found on the server",
       {{Event::press, 1000}, {Event::lost_release}, {Event::press, 5000}},
       {true, true}},
      // X servers stamp with a millisecond counter that starts at 0.
      {"a first press at time 0", {{Event::press, 0}}, {true}},
  };
  for (const auto& c : cases) {
    // A fresh KeyHold for each case, so no hold carries over between cases.
    KeyHold hold;
    std::vector<bool> seen;
    for (const auto& event : c.events) {
      // Only presses give a result; releases and lost releases just update the hold.
      if (event.kind == Event::press) seen.push_back(hold.press(event.time));
      if (event.kind == Event::release) hold.release(event.time);
      if (event.kind == Event::lost_release) hold.lost_release();
    }
    EXPECT_EQ(seen, c.new_presses) << c.name;
  }
}

}  // namespace
