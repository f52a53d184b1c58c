/*
 * Checks the application context that build_app_context assembles: its identity strings, the
 * content security policy it writes, its icon list, its one embedded page with that page's script
 * hash, and the permissions granted to the overlay window. All context tests share one context,
 * built lazily on first use. ContentSecurityPolicy parsing, writing back and appending are also
 * tested on their own, along with the inputs parsing refuses.
 */
#include "context/context.hpp"

#include <gtest/gtest.h>

#include <set>

namespace wexly::app {
namespace {

// The context is built once, in a function-local static, so every test reads the same value. On
// failure the error is recorded as a test failure and a default AppContext is returned, so value()
// is never read from a failed result.
const AppContext& context() {
  static const AppContext built = [] {
    auto result = build_app_context();
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error());
    return result.ok() ? std::move(result.value()) : AppContext{};
  }();
  return built;
}

TEST(AppContext, Identity) {
  const Identity& id = context().identity;
  EXPECT_EQ(id.product_name, "Wexly Desktop");
  EXPECT_EQ(id.version, "0.1.0");
  EXPECT_EQ(id.identifier, "com.wexly.desktop");
  EXPECT_EQ(id.package_name, "wexly-desktop");
  EXPECT_EQ(id.description, "Wexly Desktop - Claude Code ranking widget");
  EXPECT_EQ(context().frontend_dist, "../web");
}

TEST(AppContext, PolicyDirectivesInOrder) {
  EXPECT_EQ(context().policy.to_string(),
            "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data:; connect-src 'self' https://rankings.wexly.dev http://localhost:8000");
}

TEST(AppContext, BundleIconsInOrder) {
  EXPECT_EQ(context().bundle_icons,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/icon.ico"}));
}

TEST(AppContext, OneStoredPageWithItsScriptHash) {
  ASSERT_EQ(context().assets.size(), 1u);
  const EmbeddedPage* page = context().find_asset("/overlay.html");
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(context().find_asset("/index.html"), nullptr);
  // The brotli bytes must be fewer than the page's size, so the page is held in compressed form.
  EXPECT_LT(page->brotli.size(), page->size);
  // 'sha256-' + 44 base64 characters + '
  ASSERT_EQ(page->script_hash.size(), 8u + 44u + 1u);
  EXPECT_EQ(page->script_hash.substr(0, 8), "'sha256-");
  EXPECT_EQ(page->script_hash.back(), '\'');
}

TEST(PermissionSet, GrantsByGroupForTheOverlayOnly) {
  const PermissionSet& set = context().permissions;
  EXPECT_EQ(set.windows, std::vector<std::string>{"overlay"});
  // 96 is the sum of the group sizes checked in GroupSizes: 7+4+2+5+22+8+1+11+4+32.
  EXPECT_EQ(set.grant_count(), 96u);

  struct Case {
    const char* window;
    const char* group;
    const char* operation;
    bool allowed;
  };
  // Granted operations sit beside ungranted neighbours in the same group (close, create,
  // unregister_all). The rows also cover groups with no grants at all (autostart, log) and windows
  // outside the set, including an empty label.
  const Case cases[] = {
      {"overlay", "event", "listen", true},
      {"overlay", "event", "emit_to", true},
      {"overlay", "window", "show", true},
      {"overlay", "window", "set_position", true},
      {"overlay", "window", "start_dragging", true},
      {"overlay", "webview", "internal_toggle_devtools", true},
      {"overlay", "global_shortcut", "register", true},
      {"overlay", "tray", "set_icon", true},
      {"overlay", "window", "close", false},
      {"overlay", "window", "create", false},
      {"overlay", "window", "set_always_on_top", false},
      {"overlay", "webview", "create_webview", false},
      {"overlay", "global_shortcut", "unregister_all", false},
      {"overlay", "app", "set_dock_visibility", false},
      {"overlay", "autostart", "enable", false},
      {"overlay", "log", "log", false},
      {"main", "event", "listen", false},
      {"", "window", "show", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(set.allows(c.window, c.group, c.operation), c.allowed) << c.window << " " << c.group << ":" << c.operation;
  }
}

TEST(PermissionSet, GroupSizes) {
  std::map<std::string, std::size_t> sizes;
  std::set<std::string> unique;
  for (const auto& [group, operations] : context().permissions.granted) {
    sizes[group] = operations.size();
    // insert returns false as its second member on a repeat, so each group:operation pair must
    // appear exactly once across all groups.
    for (const auto& op : operations) EXPECT_TRUE(unique.insert(group + ":" + op).second) << "twice: " << op;
  }
  // autostart and log are present with zero operations, so granting anything in either would break
  // the comparison.
  const std::map<std::string, std::size_t> expected{
      {"app", 7},   {"event", 4}, {"global_shortcut", 2}, {"image", 5},    {"menu", 22},    {"path", 8},
      {"resources", 1}, {"tray", 11}, {"webview", 4}, {"window", 32}, {"autostart", 0}, {"log", 0}};
  EXPECT_EQ(sizes, expected);
}

TEST(ContentSecurityPolicy, ParseAndWriteBack) {
  // The input has doubled spaces, no space after a ';', an empty directive between ';;' and
  // trailing spaces. to_string joins each directive's name and sources with single spaces and
  // separates directives with "; ".
  auto policy = ContentSecurityPolicy::parse("  default-src  'self' ;script-src 'self';; img-src data:  ");
  ASSERT_TRUE(policy.ok());
  EXPECT_EQ(policy->to_string(), "default-src 'self'; script-src 'self'; img-src data:");

  // append adds a source to an existing directive in place and puts a new directive at the end, so
  // the order of directives is kept.
  policy->append("script-src", "'sha256-x'");
  policy->append("style-src", "'nonce-1'");
  EXPECT_EQ(policy->to_string(), "default-src 'self'; script-src 'self' 'sha256-x'; img-src data:; style-src 'nonce-1'");
}

TEST(ContentSecurityPolicy, RefusesEmptyAndRepeatedDirectives) {
  EXPECT_FALSE(ContentSecurityPolicy::parse("").ok());
  // Only separators and spaces leave no directive at all, so this is refused just like the empty
  // string.
  EXPECT_FALSE(ContentSecurityPolicy::parse(" ; ").ok());
  auto twice = ContentSecurityPolicy::parse("script-src 'self'; script-src 'none'");
  ASSERT_FALSE(twice.ok());
  // A repeated directive is refused, and the error names it.
  EXPECT_NE(twice.error().find("script-src"), std::string::npos);
}

}  // namespace
}  // namespace wexly::app
