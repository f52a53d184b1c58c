// The shell's own page commands that need only a shell to talk to.
#include "app/shell_commands.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/files.hpp"
#include "support/recording_shell.hpp"

namespace wexly::app {
namespace {

using test::RecordingShell;
using test::ScopedEnv;

// The website variable wins over the service base, which is used only when the website variable is
// unset; with neither set, a built-in default is opened.
TEST(OpenRankingWebsite, ItsOwnAddressElseTheServiceBase) {
  struct Case {
    const char* name;
    std::optional<std::string> api_base;
    std::optional<std::string> website;
    const char* opened;
  };
  const Case cases[] = {
      {"neither set", std::nullopt, std::nullopt, "https://rankings.wexly.dev"},
      {"service base only", "https://base.example", std::nullopt, "https://base.example"},
      {"website address", "https://base.example", "https://site.example/x", "https://site.example/x"},
      {"website address alone", std::nullopt, "https://site.example/x", "https://site.example/x"},
  };
  // Each case makes its own variables and RecordingShell, so `opened` holds only the address from
  // that case.
  for (const auto& c : cases) {
    ScopedEnv base("RANKING_API_BASE", c.api_base);
    ScopedEnv website("RANKING_WEBSITE_URL", c.website);
    RecordingShell shell;
    ASSERT_TRUE(open_ranking_website(shell).ok()) << c.name;
    EXPECT_EQ(shell.opened, std::vector<std::string>{c.opened}) << c.name;
  }
}

// The opener's error text is passed through unchanged as the command's error.
TEST(OpenRankingWebsite, TheOpenersFailureIsTheAnswer) {
  ScopedEnv website("RANKING_WEBSITE_URL", std::string("https://site.example"));
  RecordingShell shell;
  shell.open_error = "no handler for this address";
  auto opened = open_ranking_website(shell);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(), "no handler for this address");
}

}  // namespace
}  // namespace wexly::app
