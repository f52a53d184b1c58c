// The dispatcher's answer when a failure escapes a command's body.
#include "app/dispatcher.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>

#include "support/recording_shell.hpp"

namespace wexly::app {
namespace {

// A shell whose window table fails with whatever the test throws.
class ThrowingShell : public test::RecordingShell {
 public:
  std::shared_ptr<platform::Window> find_window(std::string_view) override {
    fail();
    return nullptr;
  }
  std::function<void()> fail;
};

TEST(Dispatcher, AFailureInsideACommandIsItsAnswerNamingTheCommand) {
  struct Case {
    const char* name;
    std::function<void()> fail;
    std::string answer;
  };
  const Case cases[] = {
      {"a standard exception", [] { throw std::runtime_error("window table gone"); },
       "command reload_overlay failed: window table gone"},
      {"out of memory", [] { throw std::bad_alloc(); }, "command reload_overlay failed: std::bad_alloc"},
      {"anything else thrown", [] { throw 7; }, "command reload_overlay failed"},
  };
  ThrowingShell shell;
  auto pool = util::TaskPool::create(1);
  ASSERT_TRUE(pool.ok()) << pool.error();
  auto network = util::NetworkPool::create(1);
  ASSERT_TRUE(network.ok()) << network.error();
  stats::MetricsHandle metrics{stats::MetricsEngine{}};
  stats::PointsHandle points{stats::PointsEngine{stats::PointsState{}}};
  stats::RankingHandle ranking{stats::RankingEngine{stats::RankingConfig{}}};
  Services services{shell,
                    **pool,
                    **network,
                    AppState{},
                    metrics,
                    points,
                    ranking,
                    Autostart(AutostartEntry{}),
                    "com.wexly.test",
                    RefreshContext{nullptr, metrics, points, ranking, network->get()},
                    std::chrono::seconds(1)};
  for (const auto& c : cases) {
    shell.fail = c.fail;
    std::optional<Result<std::string>> answer;
    platform::CommandCall call{"reload_overlay", "{}", [&answer](Result<std::string> result) { answer = result; }};
    ASSERT_TRUE(dispatch_command(services, call)) << c.name;
    ASSERT_TRUE(answer.has_value()) << c.name << ": an immediate command answers at once";
    ASSERT_FALSE(answer->ok()) << c.name;
    EXPECT_EQ(answer->error(), c.answer) << c.name;
  }
}

}  // namespace
}  // namespace wexly::app
