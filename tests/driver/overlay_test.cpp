// The overlay window through the real start-up: the set-up step's show, the
// tray and shortcut handlers, the page's overlay commands, placement, and
// each failure of the window layer.
#include <gtest/gtest.h>

#include "harness.hpp"

namespace wexly::testing {
namespace {

// The helpers up to tray_click build the exact JSON lines the driver writes for each window, tray
// and event step, so a test compares whole lines by value rather than picking out single fields.
Json move_to(int x, int y) { return Json{{"window", "move"}, {"x", x}, {"y", y}}; }
Json plain(const char* op) { return Json{{"window", op}}; }
Json failed(const char* op) { return Json{{"window", op}, {"ok", false}}; }
Json tray_text(const char* text) { return Json{{"tray", "set-text"}, {"item", "toggle"}, {"text", text}}; }
Json visibility(bool visible) {
  return Json{{"event", "overlay-visibility-changed"}, {"payload", {{"visible", visible}}}};
}

// What a successful show adds to the output, in order.
std::vector<Json> show_lines(int x, int y) {
  return {plain("configure"), move_to(x, y), plain("show"), plain("focus"), tray_text("Hide Widget"), visibility(true)};
}
// A successful hide writes three lines, hide first, then the tray item's text and the event. The
// failure tests replace the first entry with failed("hide").
std::vector<Json> hide_lines() { return {plain("hide"), tray_text("Show Widget"), visibility(false)}; }

// The defaults make the one tray event that toggles (a left click on release). Every other button,
// state or kind must write nothing.
Json tray_click(const char* button = "left", const char* state = "up", const char* kind = "click") {
  return Json{{"kind", kind}, {"button", button}, {"state", state}};
}

// Defaults are Space pressed. A test varies the modifiers, the key or the state to check which
// combinations toggle.
Json keys(std::vector<std::string> mods, const char* key = "space", const char* state = "pressed") {
  return Json{{"mods", mods}, {"key", key}, {"state", state}};
}

// Everything the driver wrote before the first answer: the start-up.
std::vector<Json> startup_lines(const DriverProcess& driver) {
  std::vector<Json> lines;
  for (const auto& line : driver.out()) {
    if (line.contains("id")) break;
    lines.push_back(line);
  }
  return lines;
}

// Set-up order: tray, shortcut, hidden window, then the show, then one metrics and one points
// refresh. The request for get_overlay_visible only ends the run after set-up.
TEST(OverlayStartup, SetUpBuildsTrayRegistersShortcutShowsOverlayThenRefreshes) {
  DriverProcess driver;
  ASSERT_EQ(driver.run({R"({"id":1,"invoke":"get_overlay_visible"})"}), 0);
  std::vector<Json> expected = {
      {{"tray", "created"},
       {"items", Json::array({{{"id", "toggle"}, {"text", "Show Widget"}}, {{"id", "quit"}, {"text", "Quit"}}})}},
      {{"shortcut", "register"}, {"accel", "Alt+Space"}, {"ok", true}},
      {{"window", "create"},
       {"label", "overlay"},
       {"page", "overlay.html"},
       {"title", "Wexly Rankings"},
       {"width", 380},
       {"height", 620},
       {"visible", false},
       {"decorations", false},
       {"shadow", false},
       {"transparent", true},
       {"always_on_top", true},
       {"resizable", true}},
  };
  // A 380 x 620 window in the corner of a 1920 x 1080 monitor is placed at 1540, 460. The tests
  // that set no monitor expect this same spot.
  for (auto& line : show_lines(1920 - 380, 1080 - 620)) expected.push_back(line);
  std::vector<Json> lines = startup_lines(driver);
  // The +2 leaves room for the metrics-updated and points-updated events that must follow the show
  // lines directly.
  ASSERT_GE(lines.size(), expected.size() + 2);
  // static_cast<long> turns the size into the iterator's signed offset type.
  EXPECT_EQ(std::vector<Json>(lines.begin(), lines.begin() + static_cast<long>(expected.size())), expected);
  EXPECT_EQ(lines[expected.size()]["event"], "metrics-updated");
  EXPECT_EQ(lines[expected.size() + 1]["event"], "points-updated");
  EXPECT_EQ(driver.answer(1)["ok"], true);
}

TEST(OverlayStartup, PlacesTheWindowAtTheMonitorsBottomRightCorner) {
  struct Case {
    const char* monitor;
    const char* scale;
    std::optional<std::pair<int, int>> position;
  };
  // The window's corner sits at the monitor's bottom-right, with the window size scaled. At scale
  // 2 the window is 760 x 1240, so 2560-760 = 1800 and 1440-1240 = 200. At -1280,-200:
  // -1280+1280-380 = -380 and -200+1024-620 = 204. At 1.5 the window is 570 x 930, giving 2310,
  // 870.
  const Case cases[] = {
      {"0,0,1920,1080", "1", std::pair{1540, 460}},
      {"0,0,2560,1440", "2", std::pair{1800, 200}},  // a 760 x 1240 window
      {"1920,0,1280,1024", "1", std::pair{2820, 404}},
      {"-1280,-200,1280,1024", "1", std::pair{-380, 204}},
      {"0,0,2880,1800", "1.5", std::pair{2310, 870}},
      {"none", "1", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.monitor) + " at scale " + c.scale);
    DriverProcess driver;
    driver.set_env("WEXLY_HEADLESS_MONITOR", c.monitor);
    driver.set_env("WEXLY_HEADLESS_SCALE", c.scale);
    ASSERT_EQ(driver.run({}), 0);
    auto requests = window_requests(driver.out());
    std::vector<Json> ops;
    for (const auto& r : requests) ops.push_back(r["window"]);
    // With no monitor, the move is left out and the show goes on. The window then keeps whatever
    // position it was created with.
    if (c.position) {
      EXPECT_EQ(ops, (std::vector<Json>{"create", "configure", "move", "show", "focus"}));
      // Index 2 is the move, because create and configure come before it.
      EXPECT_EQ(requests.at(2), move_to(c.position->first, c.position->second));
    } else {
      EXPECT_EQ(ops, (std::vector<Json>{"create", "configure", "show", "focus"}));
    }
  }
}

TEST(OverlayHandlers, TrayLeftReleaseTogglesAndOtherTrayEventsDoNothing) {
  DriverProcess driver;
  start_synced(driver);
  // The overlay is visible after start-up, so this first left release hides it. Events 2 to 8 must
  // write nothing, and event 9 shows it again.
  EXPECT_EQ(shell_action(driver, 1, "tray-icon", tray_click())["done"], true);
  EXPECT_EQ(shell_action(driver, 2, "tray-icon", tray_click("left", "down"))["done"], true);
  EXPECT_EQ(shell_action(driver, 3, "tray-icon", tray_click("right", "up"))["done"], true);
  EXPECT_EQ(shell_action(driver, 4, "tray-icon", tray_click("middle", "up"))["done"], true);
  EXPECT_EQ(shell_action(driver, 5, "tray-icon", tray_click("left", "up", "double-click"))["done"], true);
  EXPECT_EQ(shell_action(driver, 6, "tray-icon", tray_click("left", "up", "enter"))["done"], true);
  EXPECT_EQ(shell_action(driver, 7, "tray-icon", tray_click("left", "up", "move"))["done"], true);
  EXPECT_EQ(shell_action(driver, 8, "tray-icon", tray_click("left", "up", "leave"))["done"], true);
  EXPECT_EQ(shell_action(driver, 9, "tray-icon", tray_click())["done"], true);
  driver.close_input();
  ASSERT_EQ(driver.wait(), 0);
  auto lines = driver.out();
  EXPECT_EQ(lines_between(lines, 0, 1), hide_lines());
  // What each action wrote is taken as the lines between the answers to the call before it and to
  // it.
  for (int id = 2; id <= 8; ++id) EXPECT_EQ(lines_between(lines, id - 1, id), std::vector<Json>{}) << "event " << id;
  EXPECT_EQ(lines_between(lines, 8, 9), show_lines(1540, 460));
}

TEST(OverlayHandlers, TrayMenuToggleAndUnknownItem) {
  DriverProcess driver;
  start_synced(driver);
  shell_action(driver, 1, "tray-menu", {{"item", "toggle"}});
  // A menu item the handler does not know still gets an answer, but it writes nothing and leaves
  // the visibility as it was.
  shell_action(driver, 2, "tray-menu", {{"item", "settings"}});
  shell_action(driver, 3, "tray-menu", {{"item", "toggle"}});
  driver.close_input();
  ASSERT_EQ(driver.wait(), 0);
  auto lines = driver.out();
  EXPECT_EQ(lines_between(lines, 0, 1), hide_lines());
  EXPECT_EQ(lines_between(lines, 1, 2), std::vector<Json>{});
  EXPECT_EQ(lines_between(lines, 2, 3), show_lines(1540, 460));
}

TEST(OverlayHandlers, TrayMenuQuitEndsAtOnceWithStatusZero) {
  DriverProcess driver;
  // Quit ends the process before it answers. Its own answer and the answer to the request queued
  // after it must both be missing, while the exit status stays 0.
  EXPECT_EQ(driver.run({R"({"id":1,"shell":"tray-menu","item":"quit"})", R"({"id":2,"invoke":"is_debug_mode"})"}), 0);
  EXPECT_TRUE(driver.answer(1).is_null());
  EXPECT_TRUE(driver.answer(2).is_null());
}

TEST(OverlayHandlers, ShortcutTogglesOnlyOnAltOrSuperSpacePressed) {
  DriverProcess driver;
  start_synced(driver);
  // Only Space pressed with exactly Alt or exactly Super toggles. An extra modifier, no modifier,
  // another key or a release writes nothing.
  shell_action(driver, 1, "shortcut", keys({"alt"}));                          // hides
  shell_action(driver, 2, "shortcut", keys({"alt"}, "space", "released"));     // nothing
  shell_action(driver, 3, "shortcut", keys({"alt", "ctrl"}));                  // nothing
  shell_action(driver, 4, "shortcut", keys({"alt"}, "enter"));                 // nothing
  shell_action(driver, 5, "shortcut", keys({}));                               // nothing
  shell_action(driver, 6, "shortcut", keys({"super"}));                        // shows
  shell_action(driver, 7, "shortcut", keys({"alt", "super"}));                 // nothing
  shell_action(driver, 8, "shortcut", keys({"alt"}));                          // hides
  driver.close_input();
  ASSERT_EQ(driver.wait(), 0);
  auto lines = driver.out();
  EXPECT_EQ(lines_between(lines, 0, 1), hide_lines());
  for (int id : {2, 3, 4, 5}) EXPECT_EQ(lines_between(lines, id - 1, id), std::vector<Json>{}) << "line " << id;
  EXPECT_EQ(lines_between(lines, 5, 6), show_lines(1540, 460));
  EXPECT_EQ(lines_between(lines, 6, 7), std::vector<Json>{});
  EXPECT_EQ(lines_between(lines, 7, 8), hide_lines());
}

TEST(OverlayCommands, ShowHideToggleAndVisibleFlag) {
  DriverProcess driver;
  start_synced(driver);
  EXPECT_EQ(invoke(driver, 1, "get_overlay_visible")["ok"], true);
  // Hide and show answer null. Toggle answers the visibility it leaves, so the two toggles give
  // true and then false.
  EXPECT_EQ(invoke(driver, 2, "hide_overlay")["ok"], nullptr);
  EXPECT_EQ(invoke(driver, 3, "get_overlay_visible")["ok"], false);
  EXPECT_EQ(invoke(driver, 4, "toggle_overlay")["ok"], true);
  EXPECT_EQ(invoke(driver, 5, "toggle_overlay")["ok"], false);
  EXPECT_EQ(invoke(driver, 6, "show_overlay")["ok"], nullptr);
  // A show while shown applies everything again.
  EXPECT_EQ(invoke(driver, 7, "show_overlay")["ok"], nullptr);
  EXPECT_EQ(invoke(driver, 8, "get_overlay_visible")["ok"], true);
  driver.close_input();
  ASSERT_EQ(driver.wait(), 0);
  auto lines = driver.out();
  EXPECT_EQ(lines_between(lines, 1, 2), hide_lines());
  EXPECT_EQ(lines_between(lines, 3, 4), show_lines(1540, 460));
  EXPECT_EQ(lines_between(lines, 4, 5), hide_lines());
  EXPECT_EQ(lines_between(lines, 5, 6), show_lines(1540, 460));
  EXPECT_EQ(lines_between(lines, 6, 7), show_lines(1540, 460));
}

TEST(OverlayCommands, ReloadAndDeveloperTools) {
  DriverProcess driver;
  start_synced(driver);
  // Reload runs a script in the page and does not rebuild the window. Opening the developer tools
  // is a single plain op.
  EXPECT_EQ(invoke(driver, 1, "reload_overlay")["ok"], nullptr);
  EXPECT_EQ(invoke(driver, 2, "open_overlay_devtools")["ok"], nullptr);
  driver.close_input();
  ASSERT_EQ(driver.wait(), 0);
  auto lines = driver.out();
  EXPECT_EQ(lines_between(lines, 0, 1), (std::vector<Json>{{{"window", "eval"}, {"script", "location.reload()"}}}));
  EXPECT_EQ(lines_between(lines, 1, 2), std::vector<Json>{plain("devtools")});
}

// ---- failures of the window layer (WEXLY_HEADLESS_FAIL) ----

TEST(OverlayFailures, CreateFails) {
  DriverProcess driver;
  driver.set_env("WEXLY_HEADLESS_FAIL", "create");
  start_synced(driver);
  // A failed create at set-up leaves the overlay hidden. Each later show tries the create again
  // and writes only that one failed attempt.
  EXPECT_EQ(invoke(driver, 1, "get_overlay_visible")["ok"], false);
  EXPECT_EQ(invoke(driver, 2, "show_overlay")["err"], "Failed to create overlay window: headless create failure");
  EXPECT_EQ(invoke(driver, 3, "toggle_overlay")["err"], "Failed to create overlay window: headless create failure");
  // The tray's show writes the failed create like the commands do, but it sends no error anywhere.
  shell_action(driver, 4, "tray-icon", tray_click());  // show branch of the tray toggle: silent
  EXPECT_EQ(invoke(driver, 5, "open_overlay_devtools")["err"], "Overlay window not found");
  // Reload answers ok with no window and writes nothing, while devtools reports the missing
  // window.
  EXPECT_EQ(invoke(driver, 6, "reload_overlay")["ok"], nullptr);
  // A hide without a window still records the hidden state.
  EXPECT_EQ(invoke(driver, 7, "hide_overlay")["ok"], nullptr);
  driver.close_input();
  ASSERT_EQ(driver.wait(), 0);
  auto lines = driver.out();
  auto start = startup_lines(driver);
  EXPECT_EQ(window_ops(start), std::vector<std::string>{"create!"});
  EXPECT_TRUE(events_named(start, "overlay-visibility-changed").empty());
  EXPECT_EQ(window_ops(lines_between(lines, 1, 2)), std::vector<std::string>{"create!"});
  EXPECT_EQ(lines_between(lines, 1, 2).size(), 1u);
  EXPECT_EQ(window_ops(lines_between(lines, 3, 4)), std::vector<std::string>{"create!"});
  EXPECT_EQ(lines_between(lines, 3, 4).size(), 1u);
  EXPECT_EQ(lines_between(lines, 4, 5), std::vector<Json>{});
  EXPECT_EQ(lines_between(lines, 5, 6), std::vector<Json>{});
  // With no window there is no hide op. Only the tray text and the event follow.
  EXPECT_EQ(lines_between(lines, 6, 7), (std::vector<Json>{tray_text("Show Widget"), visibility(false)}));
}

TEST(OverlayFailures, ConfigureFails) {
  DriverProcess driver;
  driver.set_env("WEXLY_HEADLESS_FAIL", "configure");
  start_synced(driver);
  EXPECT_EQ(invoke(driver, 1, "get_overlay_visible")["ok"], false);
  // The command's show stops at the failed configure. The tray's toggle writes the same failure
  // but then carries on through the move, show, focus and tray steps, so the overlay ends up
  // visible.
  EXPECT_EQ(invoke(driver, 2, "show_overlay")["err"], "Failed to configure overlay: headless configure failure");
  shell_action(driver, 3, "tray-menu", {{"item", "toggle"}});  // the tray toggle goes on regardless
  EXPECT_EQ(invoke(driver, 4, "get_overlay_visible")["ok"], true);
  driver.close_input();
  ASSERT_EQ(driver.wait(), 0);
  auto lines = driver.out();
  auto start = startup_lines(driver);
  EXPECT_EQ(window_ops(start), (std::vector<std::string>{"create", "configure!"}));
  // The set-up show stopped at configure, so no visibility event is sent.
  EXPECT_TRUE(events_named(start, "overlay-visibility-changed").empty());
  EXPECT_EQ(lines_between(lines, 1, 2), std::vector<Json>{failed("configure")});
  std::vector<Json> toggled = show_lines(1540, 460);
  toggled[0] = failed("configure");
  EXPECT_EQ(lines_between(lines, 2, 3), toggled);
}

TEST(OverlayFailures, ShowFails) {
  DriverProcess driver;
  driver.set_env("WEXLY_HEADLESS_FAIL", "show");
  start_synced(driver);
  // The set-up step's show ignores the failure and goes on.
  EXPECT_EQ(invoke(driver, 1, "get_overlay_visible")["ok"], true);
  EXPECT_EQ(invoke(driver, 2, "hide_overlay")["ok"], nullptr);
  EXPECT_EQ(invoke(driver, 3, "show_overlay")["err"], "headless show failure");
  EXPECT_EQ(invoke(driver, 4, "toggle_overlay")["err"], "headless show failure");
  EXPECT_EQ(invoke(driver, 5, "get_overlay_visible")["ok"], false);
  driver.close_input();
  ASSERT_EQ(driver.wait(), 0);
  auto lines = driver.out();
  // A command's show stops at the failed show: no focus, no tray text, no event. The visible flag
  // stays false after the hide.
  std::vector<Json> command_show = {plain("configure"), move_to(1540, 460), failed("show")};
  EXPECT_EQ(lines_between(lines, 2, 3), command_show);
  EXPECT_EQ(lines_between(lines, 3, 4), command_show);
  auto start = startup_lines(driver);
  EXPECT_EQ(events_named(start, "overlay-visibility-changed"), std::vector<Json>{visibility(true)});
}

TEST(OverlayFailures, FocusFails) {
  DriverProcess driver;
  driver.set_env("WEXLY_HEADLESS_FAIL", "focus");
  start_synced(driver);
  EXPECT_EQ(invoke(driver, 1, "hide_overlay")["ok"], nullptr);
  EXPECT_EQ(invoke(driver, 2, "show_overlay")["err"], "headless focus failure");
  EXPECT_EQ(invoke(driver, 3, "get_overlay_visible")["ok"], false);
  shell_action(driver, 4, "shortcut", keys({"alt"}));  // the handler's show ignores it
  EXPECT_EQ(invoke(driver, 5, "get_overlay_visible")["ok"], true);
  driver.close_input();
  ASSERT_EQ(driver.wait(), 0);
  auto lines = driver.out();
  // The command writes every step up to the failed focus, yet it reports an error and leaves
  // visible false. The shortcut handler's show writes the same failed focus and still finishes,
  // setting visible true.
  EXPECT_EQ(lines_between(lines, 1, 2),
            (std::vector<Json>{plain("configure"), move_to(1540, 460), plain("show"), failed("focus")}));
  std::vector<Json> handler_show = show_lines(1540, 460);
  handler_show[3] = failed("focus");
  EXPECT_EQ(lines_between(lines, 3, 4), handler_show);
}

TEST(OverlayFailures, HideFails) {
  DriverProcess driver;
  driver.set_env("WEXLY_HEADLESS_FAIL", "hide");
  start_synced(driver);
  // Command hides stop at the failed hide and keep visible true. The handlers' hides go on to the
  // tray text and the event, so visible becomes false.
  EXPECT_EQ(invoke(driver, 1, "hide_overlay")["err"], "headless hide failure");
  EXPECT_EQ(invoke(driver, 2, "toggle_overlay")["err"], "headless hide failure");
  EXPECT_EQ(invoke(driver, 3, "get_overlay_visible")["ok"], true);
  shell_action(driver, 4, "shortcut", keys({"alt"}));  // the handler's hide ignores it
  EXPECT_EQ(invoke(driver, 5, "get_overlay_visible")["ok"], false);
  shell_action(driver, 6, "tray-icon", tray_click());  // shows again
  shell_action(driver, 7, "tray-icon", tray_click());  // the tray's hide ignores it too
  driver.close_input();
  ASSERT_EQ(driver.wait(), 0);
  auto lines = driver.out();
  EXPECT_EQ(lines_between(lines, 0, 1), std::vector<Json>{failed("hide")});
  EXPECT_EQ(lines_between(lines, 1, 2), std::vector<Json>{failed("hide")});
  std::vector<Json> ignored = hide_lines();
  ignored[0] = failed("hide");
  EXPECT_EQ(lines_between(lines, 3, 4), ignored);
  EXPECT_EQ(lines_between(lines, 6, 7), ignored);
}

TEST(OverlayFailures, NoMonitorOrFailedMonitorQueryLeavesThePosition) {
  DriverProcess driver;
  driver.set_env("WEXLY_HEADLESS_FAIL", "monitor");
  ASSERT_EQ(driver.run({}), 0);
  // A failed monitor query drops only the move, the same as having no monitor.
  EXPECT_EQ(window_ops(driver.out()), (std::vector<std::string>{"create", "configure", "show", "focus"}));
}

TEST(OverlayFailures, ShortcutRegistrationFailsButStartUpGoesOn) {
  DriverProcess driver;
  driver.set_env("WEXLY_HEADLESS_FAIL", "shortcut");
  ASSERT_EQ(driver.run({R"({"id":1,"invoke":"get_overlay_visible"})"}), 0);
  auto start = startup_lines(driver);
  // Index 1 is the shortcut line, after the tray. Its failure is logged, and the show, the refresh
  // and the stats watcher all still run.
  EXPECT_EQ(start.at(1), (Json{{"shortcut", "register"}, {"accel", "Alt+Space"}, {"ok", false}}));
  EXPECT_EQ(events_named(start, "overlay-visibility-changed"), std::vector<Json>{visibility(true)});
  EXPECT_EQ(events_named(start, "metrics-updated").size(), 1u);
  EXPECT_EQ(driver.answer(1)["ok"], true);
  std::string log = driver.stdout_text();
  EXPECT_NE(log.find("[wexly_desktop][ERROR] [shortcut] failed to register Alt/Super+Space: headless shortcut failure\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("registered Alt/Super+Space successfully"), std::string::npos);
  EXPECT_NE(log.find("[stats-watcher] started"), std::string::npos);
}

}  // namespace
}  // namespace wexly::testing
