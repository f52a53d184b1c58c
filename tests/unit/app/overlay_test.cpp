// Overlay operations against a scripted window and the headless shell, for
// what the driver cannot set up: a window the user resized, and a visible
// flag without a window.
#include "app/overlay.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "platform/headless/headless_shell.hpp"

namespace wexly::app {
namespace {

// Answers the monitor and size queries with the Results it was built with, and records the last
// move_to position in `moved`. Every move fails, so a placement that stopped on the move's error
// would still be seen. The other operations succeed and do nothing.
class ScriptedWindow final : public platform::Window {
 public:
  ScriptedWindow(Result<std::optional<platform::Monitor>> monitor, Result<platform::PhysicalSize> size)
      : monitor_(std::move(monitor)), size_(std::move(size)) {}

  const std::string& label() const override { return label_; }
  Result<std::optional<platform::Monitor>> current_monitor() override { return monitor_; }
  Result<platform::PhysicalSize> outer_size() override { return size_; }
  Status configure() override { return ok_status(); }
  Status move_to(std::int32_t x, std::int32_t y) override {
    // The position is recorded before the failure is returned, so the test sees what placement
    // asked for.
    moved = std::pair{x, y};
    return error("moving is not allowed here");  // ignored by the placement
  }
  Status show() override { return ok_status(); }
  Status hide() override { return ok_status(); }
  Status focus() override { return ok_status(); }
  Status eval(std::string_view) override { return ok_status(); }
  Status open_devtools() override { return ok_status(); }

  // Stays nullopt when placement never calls move_to, which the cases with no monitor or a failed
  // query expect.
  std::optional<std::pair<std::int32_t, std::int32_t>> moved;

 private:
  std::string label_ = "overlay";
  Result<std::optional<platform::Monitor>> monitor_;
  Result<platform::PhysicalSize> size_;
};

// The expected position is the monitor origin plus its size minus the window's outer size. The big
// monitor with a 760 x 1240 window gives 2560-760 = 1800 and 1440-1240 = 200. The left monitor
// gives -1920+1920-380 = -380 and 1080-620 = 460. A window larger than its monitor gives -80 and
// -220, so the result is not clamped.
TEST(OverlayPlacement, BottomRightCornerOfTheMonitorInPhysicalPixels) {
  using Position = std::optional<std::pair<std::int32_t, std::int32_t>>;
  struct Case {
    const char* name;
    Result<std::optional<platform::Monitor>> monitor;
    Result<platform::PhysicalSize> size;
    Position expected;
  };
  // The scale of 2.0 plays no part in the expected positions, because both sizes are already
  // physical.
  const platform::Monitor big{0, 0, 2560, 1440, 2.0};
  const Case cases[] = {
      {"380 x 620 at scale 2", std::optional(big), platform::PhysicalSize{760, 1240}, std::pair{1800, 200}},
      {"resized by the user", std::optional(big), platform::PhysicalSize{500, 700}, std::pair{2060, 740}},
      {"monitor to the left", std::optional(platform::Monitor{-1920, 0, 1920, 1080, 1.0}),
       platform::PhysicalSize{380, 620}, std::pair{-380, 460}},
      {"window larger than the monitor", std::optional(platform::Monitor{0, 0, 300, 400, 1.0}),
       platform::PhysicalSize{380, 620}, std::pair{-80, -220}},
      {"no monitor", std::optional<platform::Monitor>{}, platform::PhysicalSize{380, 620}, std::nullopt},
      {"monitor query fails", error("no display"), platform::PhysicalSize{380, 620}, std::nullopt},
      {"size query fails", std::optional(big), error("gone"), std::nullopt},
  };
  for (const auto& c : cases) {
    // A new window for each case, so a move from an earlier case cannot carry over.
    ScriptedWindow window(c.monitor, c.size);
    place_overlay_window(window);
    EXPECT_EQ(window.moved, c.expected) << c.name;
  }
}

// Keeps each JSON line from the headless shell, in arrival order; the lock guards the appends,
// while the tests read `lines` directly after the calls return.
class MemoryRecorder final : public platform::headless::Recorder {
 public:
  void write_line(std::string_view json) override {
    std::lock_guard<std::mutex> hold(mutex_);
    lines.emplace_back(json);
  }
  void flush() override {}
  std::vector<std::string> lines;

 private:
  std::mutex mutex_;
};

// The flag is set directly, so it says visible while the headless shell has no overlay window.
// Toggling twice must write nothing and leave the flag as it was.
TEST(OverlayToggle, TrayToggleWithVisibleFlagButNoWindowDoesNothing) {
  MemoryRecorder recorder;
  platform::headless::HeadlessShell shell(platform::headless::Config{}, recorder);
  AppState state;
  *state.overlay_visible.lock() = true;
  toggle_overlay_quietly(shell, state);
  toggle_overlay_quietly(shell, state);
  EXPECT_TRUE(recorder.lines.empty());
  EXPECT_TRUE(get_overlay_visible(state));
}

// Even with no window to hide, the flag is cleared and the visibility event is written.
TEST(OverlayToggle, HideWithoutWindowStillRecordsTheHiddenState) {
  MemoryRecorder recorder;
  platform::headless::HeadlessShell shell(platform::headless::Config{}, recorder);
  AppState state;
  *state.overlay_visible.lock() = true;
  hide_overlay_quietly(shell, state);
  EXPECT_FALSE(get_overlay_visible(state));
  // No tray item yet: only the event.
  EXPECT_EQ(recorder.lines,
            std::vector<std::string>{R"({"event":"overlay-visibility-changed","payload":{"visible":false}})"});
}

// Matches a part of a line, not a whole line; an empty list gives false.
bool has_line(const std::vector<std::string>& lines, std::string_view part) {
  for (const auto& line : lines) {
    if (line.find(part) != std::string::npos) return true;
  }
  return false;
}

// A later start of the program shows the widget through this path: it must
// show as the tray toggle does, and never hide a widget already shown.
TEST(OverlayShowQuietly, ShowsAsTheTrayToggleWhateverTheFlag) {
  // failing_step names the one headless step the shell is set to fail. The cases expect that a
  // failed configure or show still counts as shown, with the flag, the show line and the visible
  // event, and that only a failed create leaves nothing shown.
  struct Case {
    const char* name;
    const char* failing_step;  // nullptr: none
    bool shown_before;
    bool shown_after;
  };
  const Case cases[] = {
      {"hidden", nullptr, false, true},
      {"already shown", nullptr, true, true},
      {"configure fails", "configure", false, true},
      {"show fails", "show", false, true},
      {"create fails", "create", false, false},
  };
  for (const auto& c : cases) {
    platform::headless::Config config;
    if (c.failing_step) config.failures.emplace(c.failing_step);
    MemoryRecorder recorder;
    platform::headless::HeadlessShell shell(config, recorder);
    AppState state;
    if (c.shown_before) {
      ASSERT_TRUE(show_overlay_leniently(shell, state)) << c.name;
      // The lines from the earlier show are dropped, so the checks below see only what
      // show_overlay_quietly wrote.
      recorder.lines.clear();
    }
    show_overlay_quietly(shell, state);
    EXPECT_EQ(get_overlay_visible(state), c.shown_after) << c.name;
    EXPECT_EQ(has_line(recorder.lines, R"("window":"show")"), c.shown_after) << c.name;
    // A widget already shown must get another show, never a hide, unlike a plain toggle.
    EXPECT_FALSE(has_line(recorder.lines, R"("window":"hide")")) << c.name;
    EXPECT_EQ(has_line(recorder.lines, R"({"visible":true})"), c.shown_after) << c.name;
  }
}

// From hidden, the quiet show must write the same lines, in the same order, as the tray toggle.
TEST(OverlayShowQuietly, RecordsWhatTheTrayToggleRecordsFromHidden) {
  MemoryRecorder toggled_lines;
  platform::headless::HeadlessShell toggled_shell(platform::headless::Config{}, toggled_lines);
  AppState toggled;
  toggle_overlay_quietly(toggled_shell, toggled);
  MemoryRecorder quiet_lines;
  platform::headless::HeadlessShell quiet_shell(platform::headless::Config{}, quiet_lines);
  AppState quiet;
  show_overlay_quietly(quiet_shell, quiet);
  EXPECT_EQ(quiet_lines.lines, toggled_lines.lines);
}

}  // namespace
}  // namespace wexly::app
