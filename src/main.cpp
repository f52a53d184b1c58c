// Wexly Desktop: the desktop program, the app's start-up over the GTK shell.
#include <cstdio>
#include <optional>
#include <span>

#include "app/command_line.hpp"
#include "app/startup.hpp"
#include "platform/gtk/gtk_shell.hpp"
#include "platform/gtk/single_instance.hpp"
#include "util/fail_start.hpp"

namespace {

using wexly::platform::gtk::SingleInstance;

// Lives as long as the process: it holds the bus name and the lock.
SingleInstance instance;

// Without a display variable the program can show nothing: it ends before
// the claim and before the engines write any of the user's files.
std::optional<int> claim_instance(const wexly::app::Identity& identity) {
  if (auto display = wexly::platform::gtk::check_display_set(); !display) {
    std::fprintf(stderr, "%s\n", display.error().c_str());
    return wexly::util::kFailedStartStatus;
  }
  auto claimed = instance.claim(identity.identifier);
  if (!claimed) {
    // Nothing tells whether another instance runs: better two than none.
    std::fprintf(stderr, "wexly-desktop: %s; starting anyway\n", claimed.error().c_str());
    return std::nullopt;
  }
  switch (*claimed) {
    case SingleInstance::Claim::first:
      return std::nullopt;
    case SingleInstance::Claim::handed_over:
      std::printf("wexly-desktop: already running; its widget is shown\n");
      return 0;
    case SingleInstance::Claim::unreachable:
      std::fprintf(stderr, "wexly-desktop: already running, but it does not answer\n");
      return 1;
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  // First of all: help, the version or a wrong argument read no .env, open
  // no display, write no file and send nothing. GTK's own options are not
  // taken (see docs/design.md).
  std::span<const char* const> arguments(argv, argc > 0 ? static_cast<std::size_t>(argc) : 0);
  if (!arguments.empty()) arguments = arguments.subspan(1);  // the program's own name
  if (auto status = wexly::app::handle_arguments(arguments, WEXLY_VERSION, stdout, stderr)) {
    std::fflush(stdout);
    std::fflush(stderr);
    return *status;
  }
  return wexly::app::run_application(
      [](const wexly::app::AppContext& context) { return wexly::platform::gtk::make_gtk_shell(context, &instance); },
      claim_instance);
}
