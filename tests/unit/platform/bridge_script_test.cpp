#include "platform/gtk/bridge_script.hpp"

#include <gtest/gtest.h>

namespace wexly::platform::gtk {
namespace {

TEST(OwnOrigin, OnlyWexlyLocalhost) {
  struct Case {
    const char* uri;
    bool own;
  };
  const Case cases[] = {
      {"wexly://localhost/overlay.html", true},
      {"wexly://localhost", true},
      {"wexly://localhost/", true},
      {"wexly://localhost?x=1", true},
      {"wexly://localhost#top", true},
      {"wexly://localhost.evil.example/overlay.html", false},
      {"wexly://localhost@evil.example/overlay.html", false},
      {"wexly://localhost:8080/overlay.html", false},
      {"wexly://other/overlay.html", false},
      {"http://localhost/overlay.html", false},
      {"https://rankings.wexly.dev/", false},
      {"about:blank", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_own_origin(c.uri), c.own) << c.uri;
}

TEST(EventScript, CallsTheListenerRegistryWithNameAndPayload) {
  auto script = event_script("metrics-updated", R"({"stats":{"totalMessages":3}})");
  ASSERT_TRUE(script.has_value());
  EXPECT_EQ(*script,
            R"(window.__WEXLY__&&window.__WEXLY__.event.__dispatch("metrics-updated",{"stats":{"totalMessages":3}});)");
}

TEST(EventScript, NameIsQuotedAsAString) {
  auto script = event_script("a\"b\\c\n", "null");
  ASSERT_TRUE(script.has_value());
  EXPECT_EQ(*script, R"(window.__WEXLY__&&window.__WEXLY__.event.__dispatch("a\"b\\c\n",null);)");
}

TEST(EventScript, PayloadThatIsNotJsonIsNotDelivered) {
  for (const char* payload : {"", "{", "1); alert(1", "{\"visible\":true} extra", "undefined"}) {
    EXPECT_FALSE(event_script("overlay-visibility-changed", payload).has_value()) << payload;
  }
}

}  // namespace
}  // namespace wexly::platform::gtk
