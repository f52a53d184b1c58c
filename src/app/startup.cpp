#include "app/startup.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "app/dispatcher.hpp"
#include "app/dotenv.hpp"
#include "app/logging.hpp"
#include "app/setup.hpp"
#include "ranking/ranking_config.hpp"
#include "util/events.hpp"
#include "util/fail_start.hpp"

namespace wexly::app {
namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

using util::fail_start;

// The engines' events go to the pages through the shell, which outlives every
// refresh and sync task.
util::EmitEvent emit_through(platform::Shell& shell) {
  return [&shell](std::string_view name, std::string_view payload_json) { shell.emit(name, payload_json); };
}

struct ContextJob {
  std::optional<Result<AppContext>> result;
};

void* build_context_on_thread(void* raw) {
  auto* job = static_cast<ContextJob*>(raw);
  try {
    job->result = build_app_context();
  } catch (const std::exception& failure) {
    job->result = error(failure.what());
  } catch (...) {
    job->result = error("unknown failure");
  }
  return nullptr;
}

// The context is built on a thread of its own with a large stack.
AppContext build_context() {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextStackBytes);
  ContextJob job;
  pthread_t thread;
  int started = pthread_create(&thread, &attributes, build_context_on_thread, &job);
  pthread_attr_destroy(&attributes);
  if (started != 0) fail_start(std::string("unable to create thread with 8MiB stack: ") + std::strerror(started));
  pthread_join(thread, nullptr);
  if (!job.result || !*job.result) {
    fail_start("failed to create the application context: " + (job.result ? job.result->error() : "no result"));
  }
  return std::move(job.result->value());
}

}  // namespace

void keep_standard_descriptors_open() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is `fd` itself, as the lower ones are open.
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0 && null != fd) {
      ::dup2(null, fd);
      ::close(null);
    }
  }
}

namespace {

int run(const MakeShell& make_shell, const ClaimInstance& claim_instance, const StartupOptions& options) {
  // A reader of standard output that went away must not end the program at
  // the next log line: the write fails with EPIPE instead, and logging goes on.
  ::signal(SIGPIPE, SIG_IGN);
  keep_standard_descriptors_open();
  // Nothing logs yet: these wait for the set-up step.
  const std::vector<std::string> dotenv_notes = load_dotenv();

  // The context names the application, which the instance claim needs
  // before any engine reads (or creates) a state file.
  AppContext context = build_context();
  if (claim_instance) {
    if (std::optional<int> status = claim_instance(context.identity)) {
      std::fflush(stdout);
      std::fflush(stderr);
      ::_exit(*status);
    }
  }

  // The engines log nothing anywhere yet: logging starts with the shell.
  stats::MetricsHandle metrics{stats::MetricsEngine{}};
  stats::PointsHandle points{stats::PointsEngine::create()};
  stats::RankingHandle ranking{stats::RankingEngine::create()};
  AppState state;

  std::unique_ptr<platform::Shell> shell = make_shell(context);
  if (!shell) fail_start("error while building the application: no shell");
  // Plug-in facilities, in order: launch at login, logging, the shortcut
  // handler (installed with the other handlers below).
  Autostart autostart(AutostartEntry{context.identity.product_name, context.identity.description,
                                     context.identity.identifier, executable_path().value_or(std::filesystem::path())});
  if (auto logging = install_logging(context.identity.product_name, context.identity.identifier); !logging) {
    // Logs are an aid, not the job: start with standard output alone.
    std::string line = "log files are off, logging to standard output only: " + logging.error() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }

  auto pool = util::TaskPool::create();
  if (!pool) fail_start("unable to create the task pool's threads: " + pool.error());
  auto network = util::NetworkPool::create(util::NetworkPool::kDefaultThreads, options.request_time_limit);
  if (!network) fail_start("unable to create the network pool's threads: " + network.error());
  RefreshContext refresh{emit_through(*shell), metrics, points, ranking, network->get()};

  Services services{*shell, **pool, **network, state, metrics, points, ranking, std::move(autostart),
                    context.identity.identifier, refresh, options.refresh_period};

  platform::Handlers handlers;
  handlers.command = [&services](platform::CommandCall& call) { return dispatch_command(services, call); };
  handlers.tray_menu = [&services](std::string_view item) { handle_tray_menu(services, item); };
  handlers.tray_icon = [&services](const platform::TrayIconEvent& event) { handle_tray_icon(services, event); };
  handlers.shortcut = [&services](const platform::Shortcut& shortcut, platform::ShortcutState key_state) {
    handle_shortcut(services, shortcut, key_state);
  };
  handlers.close_request = [&services](std::string_view label) { handle_close_request(services, label); };
  handlers.another_start = [&services] { handle_another_start(services); };
  shell->set_handlers(std::move(handlers));
  if (options.attach) options.attach(services);

  int status = shell->run([&services, &dotenv_notes] {
    if (auto ready = run_setup(services, dotenv_notes); !ready) {
      fail_start("error while running the set-up step: " + ready.error());
    }
  });
  // Threads of the watcher and the pool still hold the shared state, so the
  // process ends here rather than unwinding it.
  shell->exit_now(status);
  return status;  // not reached
}

}  // namespace

int run_application(const MakeShell& make_shell) { return run(make_shell, {}, StartupOptions{}); }

int run_application(const MakeShell& make_shell, const ClaimInstance& claim_instance) {
  return run(make_shell, claim_instance, StartupOptions{});
}

int run_application(const MakeShell& make_shell, const StartupOptions& options) {
  return run(make_shell, {}, options);
}

}  // namespace wexly::app
