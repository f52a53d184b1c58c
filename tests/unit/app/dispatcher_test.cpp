// The dispatcher's answer when a failure escapes a command's body.
#include "app/dispatcher.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>

#include "support/files.hpp"
#include "support/recording_shell.hpp"

namespace wexly::app {
namespace {

// A shell whose window table fails with whatever the test throws.
class ThrowingShell : public test::RecordingShell {
 public:
  // Runs the test's fail before any lookup, so a command that looks up a window throws from inside
  // its own body. The return is reached only when fail does not throw.
  std::shared_ptr<platform::Window> find_window(std::string_view) override {
    fail();
    return nullptr;
  }
  // Set per case. It must hold a target when find_window runs, or calling it throws
  // std::bad_function_call.
  std::function<void()> fail;
};

// The dispatcher's services around `shell`, with engines of their own.
class TestServices {
 public:
  // Services is declared after the pools and handles it borrows, so they are built first. The
  // .value() calls require both pools to have been created. Autostart gets an empty entry, and the
  // refresh period is one second.
  explicit TestServices(platform::Shell& shell)
      : services_{shell,
                  *pool_.value(),
                  *network_.value(),
                  AppState{},
                  metrics_,
                  points_,
                  ranking_,
                  Autostart(AutostartEntry{}),
                  "com.wexly.test",
                  RefreshContext{nullptr, metrics_, points_, ranking_, network_.value().get()},
                  std::chrono::seconds(1)} {}
  // Removes the home folder that some tests create and point HOME at. Errors are ignored.
  ~TestServices() {
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
  }

  // The answer of an immediate command.
  Result<std::string> call_immediate(const std::string& name, const std::string& args) {
    // The callback stores the result. For an immediate command it has already run when
    // dispatch_command returns.
    std::optional<Result<std::string>> answer;
    platform::CommandCall call{name, args, [&answer](Result<std::string> result) { answer = result; }};
    EXPECT_TRUE(dispatch_command(services_, call)) << name;
    EXPECT_TRUE(answer.has_value()) << name << ": an immediate command answers at once";
    // When no answer arrived, the caller still gets an error result, so its own checks run and
    // report too.
    return answer ? *answer : Result<std::string>(error("no answer"));
  }

  // A home folder for the commands that save the ranking file.
  const std::filesystem::path home =
      std::filesystem::temp_directory_path() / ("wexly-dispatcher-" + std::to_string(::getpid()));

 private:
  Result<std::unique_ptr<util::TaskPool>> pool_ = util::TaskPool::create(1);
  Result<std::unique_ptr<util::NetworkPool>> network_ = util::NetworkPool::create(1);
  stats::MetricsHandle metrics_{stats::MetricsEngine{}};
  stats::PointsHandle points_{stats::PointsEngine{stats::PointsState{}}};
  stats::RankingHandle ranking_{stats::RankingEngine{stats::RankingConfig{}}};
  Services services_;
};

// The thrown kind shapes the answer. A std::exception adds its what() text, std::bad_alloc shows
// as "std::bad_alloc", and any other thrown value gives only the command name. reload_overlay is
// used because its body reaches find_window.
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
  TestServices test(shell);
  for (const auto& c : cases) {
    shell.fail = c.fail;
    auto answer = test.call_immediate("reload_overlay", "{}");
    ASSERT_FALSE(answer.ok()) << c.name;
    EXPECT_EQ(answer.error(), c.answer) << c.name;
  }
}

// Members a command never reads may hold anything the JSON reader would reject: a number beyond
// double, a lone surrogate in a value or key, or 1,100 levels of nesting. The call then still
// answers null. A member the command does read reports invalid JSON and names that key.
TEST(Dispatcher, AnArgumentNobodyReadsIsSkippedWhateverItsValue) {
  struct Case {
    const char* name;
    const char* command;
    std::string args;
    std::string answer;  // the value's JSON, or the error
  };
  auto invalid = [](const std::string& cmd, const std::string& key, const std::string& reason) {
    return "invalid args `" + key + "` for command `" + cmd + "`: invalid JSON: " + reason;
  };
  const std::string bad_number = "Problem while parsing a number";
  const std::string bad_string = "Problem while parsing a string";
  // Nesting 1,100 levels deep, placed only under keys no command reads.
  const std::string deep = std::string(1100, '[') + std::string(1100, ']');
  // In the last case the bad escape sits in x, yet the error names level, the key the command
  // reads.
  const Case cases[] = {
      {"a number beyond the double range", "log_from_frontend", R"({"level":"info","message":"m","x":1e400})", "null"},
      {"a lone surrogate", "log_from_frontend", R"({"x":"\ud800","level":"info","message":"m"})", "null"},
      {"a key with a lone surrogate", "log_from_frontend", R"({"level":"info","\udc00":1,"message":"m"})", "null"},
      {"a key nested 1,100 deep", "log_from_frontend", R"({"level":"info","message":"m","x":)" + deep + "}", "null"},
      {"inside the settings", "update_sync_settings",
       R"({"settings":{"tokens":false,"x":-1e400,"y":"\ud800"},"z":)" + deep + "}", "null"},
      {"a text read", "log_from_frontend", R"({"level":"info","message":"\ud800"})",
       invalid("log_from_frontend", "message", bad_string)},
      {"a flag read", "set_autostart_enabled", R"({"enabled":1e400})",
       invalid("set_autostart_enabled", "enabled", bad_number)},
      {"a settings flag read", "update_sync_settings", R"({"settings":{"tokens":1e400}})",
       invalid("update_sync_settings", "settings", bad_number)},
      {"the settings read", "update_sync_settings", R"({"settings":"\ud800"})",
       invalid("update_sync_settings", "settings", bad_string)},
      {"a text the reader refuses", "log_from_frontend", R"({"level":"info","message":"m","x":"\q"})",
       invalid("log_from_frontend", "level", bad_string)},
  };
  test::RecordingShell shell;
  TestServices test(shell);
  // Commands that save the ranking file write under HOME, so HOME points at the per-process folder
  // for the rest of the test.
  std::filesystem::create_directories(test.home);
  wexly::test::ScopedEnv home("HOME", test.home.string());
  for (const auto& c : cases) {
    auto answer = test.call_immediate(c.command, c.args);
    EXPECT_EQ(answer.ok() ? *answer : answer.error(), c.answer) << c.name;
  }
  // The settings' own flag was read past the members it skipped.
  EXPECT_EQ(test.call_immediate("get_sync_settings", "{}").value(),
            R"({"tokens":false,"messages":true,"sessions":true,"tool_calls":true,"prompts":false,)"
            R"("prompt_hashes":true,"daily_breakdown":true,"model_names":true,"hour_activity":true})");
}

}  // namespace
}  // namespace wexly::app
