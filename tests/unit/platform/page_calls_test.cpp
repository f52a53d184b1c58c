/*
 * Tests the checks a command call from the page goes through. is_own_origin accepts only the wexly
 * scheme with host exactly localhost and no port or user info. admit_call also requires the
 * calling window's label to be in the permitted set, matched exactly and case-sensitively.
 * hand_over_call gives the call to a handler and replies "Command <name> not found" when no
 * handler takes it.
 */
#include "platform/page_calls.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace wexly::platform {
namespace {

TEST(OwnOrigin, OnlyWexlyLocalhost) {
  struct Case {
    const char* uri;
    bool own;
  };
  // A path, query or fragment may follow the host, but a longer host, user info before '@' or a
  // port makes the origin foreign.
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

struct AdmitCase {
  const char* name;
  const char* window;
  const char* uri;
  bool admitted;
};

// gtest finds PrintTo by argument-dependent lookup, so a failing case is printed by its name.
void PrintTo(const AdmitCase& c, std::ostream* out) { *out << c.name; }

class AdmitCall : public testing::TestWithParam<AdmitCase> {};

TEST_P(AdmitCall, OnlyOwnPagesInPermittedWindows) {
  const std::vector<std::string> windows{"overlay"};
  const AdmitCase& c = GetParam();
  // Every refusal carries the same error text, whatever the cause.
  Status admitted = admit_call(windows, {c.window, c.uri});
  EXPECT_EQ(admitted.ok(), c.admitted);
  if (!c.admitted) {
    EXPECT_EQ(admitted.error(), "command calls are not allowed from this page");
  }
}

constexpr AdmitCase kAdmitCases[] = {
    {"widget_page", "overlay", "wexly://localhost/overlay.html", true},
    {"own_origin_with_query", "overlay", "wexly://localhost/overlay.html?x=1", true},
    {"other_origin", "overlay", "http://127.0.0.1:9/", false},
    {"blank_page", "overlay", "about:blank", false},
    {"no_page_yet", "overlay", "", false},
    {"window_outside_the_set", "other", "wexly://localhost/overlay.html", false},
    {"label_differs_in_case", "Overlay", "wexly://localhost/overlay.html", false},
    {"label_is_a_prefix", "over", "wexly://localhost/overlay.html", false},
};
// Each instance is named after its row's name, so names must stay unique and made of letters,
// digits and underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(Origins, AdmitCall, testing::ValuesIn(kAdmitCases),
                         [](const testing::TestParamInfo<AdmitCase>& row) { return std::string(row.param.name); });

TEST(AdmitCall, NoWindowIsPermittedByAnEmptySet) {
  EXPECT_FALSE(admit_call({}, {"overlay", "wexly://localhost/overlay.html"}).ok());
}

// What one call was answered with; nullopt while it is unanswered.
struct Answer {
  std::optional<Result<std::string>> result;
  int replies = 0;
};

// The reply callback captures answer by reference, so answer must outlive the call. replies counts
// how many times the call was answered.
CommandCall call_named(std::string name, Answer& answer) {
  return CommandCall{std::move(name), "{}", [&answer](Result<std::string> result) {
                       ++answer.replies;
                       answer.result = std::move(result);
                     }};
}

TEST(HandOverCall, ATakenCallIsTheHandlersToAnswer) {
  Answer answer;
  std::string seen;
  hand_over_call(
      [&seen](CommandCall& call) {
        seen = call.name;
        call.reply(std::string("true"));
        return true;
      },
      call_named("get_points", answer));
  EXPECT_EQ(seen, "get_points");
  // Exactly one reply: the one the handler sent before returning true.
  ASSERT_EQ(answer.replies, 1);
  EXPECT_EQ(answer.result->value(), "true");
}

TEST(HandOverCall, ACallNoHandlerTakesIsNotFound) {
  struct Case {
    const char* name;
    std::function<bool(CommandCall&)> handler;
  };
  // A handler that returns false and an empty std::function both end in the same not-found reply.
  const Case cases[] = {
      {"declined", [](CommandCall&) { return false; }},
      {"no_handler", nullptr},
  };
  for (const Case& c : cases) {
    Answer answer;
    hand_over_call(c.handler, call_named("get_pointsx", answer));
    ASSERT_EQ(answer.replies, 1) << c.name;
    ASSERT_FALSE(answer.result->ok()) << c.name;
    EXPECT_EQ(answer.result->error(), "Command get_pointsx not found") << c.name;
  }
}

}  // namespace
}  // namespace wexly::platform
