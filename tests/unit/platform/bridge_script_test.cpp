/*
 * Checks two text helpers used with the page. event_script builds a JavaScript statement calling
 * __dispatch, with the event name as a quoted string literal and the payload inlined; it returns
 * nothing unless the payload is exactly one JSON value. reply_text keeps valid UTF-8 and replaces
 * invalid byte sequences with the replacement character.
 */
#include "platform/gtk/bridge_script.hpp"

#include <gtest/gtest.h>

namespace wexly::platform::gtk {
namespace {

TEST(EventScript, CallsTheListenerRegistryWithNameAndPayload) {
  // The statement begins with a window.__WEXLY__&& guard, so it does nothing on a page where the
  // registry is absent.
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
  // Empty, unfinished, trailing-text and non-JSON payloads are all refused, which keeps any text
  // outside one JSON value out of the statement.
  for (const char* payload : {"", "{", "1); alert(1", "{\"visible\":true} extra", "undefined"}) {
    EXPECT_FALSE(event_script("overlay-visibility-changed", payload).has_value()) << payload;
  }
}

TEST(ReplyText, ValidTextStaysAndInvalidSequencesBecomeReplacementCharacters) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  const std::string fffd = "\xEF\xBF\xBD";
  // The cut_sequence row shows that two leading bytes of a sequence cut off at the end become a
  // single replacement character, not one per byte.
  const Case cases[] = {
      {"plain", "Command get_pointsx not found", "Command get_pointsx not found"},
      {"quotes_and_controls", "a \"b\" \\ \n\t", "a \"b\" \\ \n\t"},
      {"multibyte", "caf\xC3\xA9 \xF0\x9F\x8E\x89", "caf\xC3\xA9 \xF0\x9F\x8E\x89"},
      {"stray_byte", "a\xFF" "b", "a" + fffd + "b"},
      {"cut_sequence", "Command \xE2\x82", "Command " + fffd},
  };
  for (const Case& c : cases) EXPECT_EQ(reply_text(c.text), c.expected) << c.name;
}

}  // namespace
}  // namespace wexly::platform::gtk
