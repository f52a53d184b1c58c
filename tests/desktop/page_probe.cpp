// Checks, in the real WebKit, what the policy and the bridge must refuse:
//
//   1. the stored page with its inline script changed after the digest was
//      taken: WebKit refuses to run the script, so no command call arrives;
//   2. the genuine page in the window `overlay`: its script runs and its
//      calls reach the command handler;
//   3. the window never leaves the own origin: navigations to another one
//      are refused;
//   4. the genuine page in a window with another label: refused as well;
//   5. an event reaches the listening page;
//   6. the developer tools open;
//   7. the configure step asked from a worker is queued, not awaited;
//   8. a reply reaches the page as the command's result, or as its plain
//      error text (the rejection value itself), an unknown name as
//      "Command {name} not found".
//   9. the panel's backdrop blur is switched off by the shell (the page
//      source keeps it).
//
// Needs an X display (run under xvfb-run and dbus-run-session). Prints one
// line per check and exits 0 when all hold.
#include <gtk/gtk.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "context/context.hpp"
#include "platform/gtk/gtk_shell.hpp"
#include "platform/gtk/served_page.hpp"
#include "support/brotli.hpp"

using namespace wexly;

namespace {

// Everything written to standard error, WebKit's console lines included
// (the web processes inherit the descriptor).
class StderrTap {
 public:
  StderrTap() {
    int fds[2];
    if (pipe(fds) != 0) return;
    original_ = dup(2);
    dup2(fds[1], 2);
    close(fds[1]);
    reader_ = std::thread([this, in = fds[0]] {
      char buffer[4096];
      for (ssize_t n; (n = read(in, buffer, sizeof buffer)) > 0;) {
        if (write(original_, buffer, static_cast<size_t>(n)) < 0) break;
        std::lock_guard lock(mutex_);
        text_.append(buffer, static_cast<size_t>(n));
      }
    });
    reader_.detach();
  }
  bool contains(const std::string& needle) {
    std::lock_guard lock(mutex_);
    return text_.find(needle) != std::string::npos;
  }

 private:
  int original_ = 2;
  std::thread reader_;
  std::mutex mutex_;
  std::string text_;
};

using wexly::test::brotli;

// How long a step may take on a loaded machine (WebKit renders in software
// here); a wait for something to happen ends as soon as it has.
constexpr double kAtMost = 60;

// Runs the main loop until `done` holds or `seconds` pass.
bool spin_until(const std::function<bool()>& done, double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    if (done()) return true;
    g_usleep(20000);
  }
  return done();
}

int failures = 0;
void report(bool ok, const char* what) {
  std::printf("%s: %s\n", ok ? "ok" : "FAILED", what);
  std::fflush(stdout);
  if (!ok) ++failures;
}

}  // namespace

int main() {
  setenv("WEXLY_WEBKIT_CONSOLE", "1", 1);
  StderrTap console;

  auto built = app::build_app_context();
  if (!built) {
    std::fprintf(stderr, "context: %s\n", built.error().c_str());
    return 1;
  }
  app::AppContext context = std::move(*built);
  const app::EmbeddedPage genuine = *context.find_asset("/overlay.html");
  auto page = platform::gtk::decode_brotli(genuine.brotli, genuine.size);
  std::string tampered_text = *page;
  tampered_text.insert(tampered_text.find("</script>"), "// changed after the build\n");
  std::vector<std::uint8_t> tampered = brotli(tampered_text);
  context.assets.push_back(app::EmbeddedPage{"/tampered.html", tampered, tampered_text.size(), genuine.script_hash});

  auto shell = platform::gtk::make_gtk_shell(context);
  if (!shell) return 1;
  std::atomic<int> calls{0};
  platform::Handlers handlers;
  handlers.command = [&](platform::CommandCall& call) {
    ++calls;
    if (call.name == "probe_unknown") return false;
    if (call.name == "probe_value") {
      call.reply(std::string(R"({"a":[1,"x"]})"));
    } else {
      call.reply(error("probe: no commands here"));
    }
    return true;
  };
  shell->set_handlers(std::move(handlers));

  auto options = [](std::string label, std::string page_name) {
    platform::WindowOptions o;
    o.label = std::move(label);
    o.page = std::move(page_name);
    o.title = "probe";
    o.width = 380;
    o.height = 620;
    return o;
  };

  // 1. The changed script does not run.
  auto overlay = shell->create_window(options("overlay", "tampered.html"));
  if (!overlay) return 1;
  (void)(*overlay)->show();
  bool refused = spin_until([&] { return console.contains("Refused to execute"); }, kAtMost);
  spin_until([] { return false; }, 1.0);
  report(refused && calls == 0, "a page whose inline script differs from its digest does not run its script");

  // 2. The genuine page runs and calls commands.
  (void)(*overlay)->eval("location.replace('wexly://localhost/overlay.html')");
  report(spin_until([&] { return calls > 0; }, kAtMost), "the genuine page's script runs and its calls arrive");

  // 5. Events reach the page: metrics-updated goes to the page's updateStats.
  spin_until([] { return false; }, 0.5);
  shell->emit("metrics-updated",
              R"({"stats":{"version":1,"lastComputedDate":"","dailyActivity":[],"dailyModelTokens":[],)"
              R"("modelUsage":{},"totalSessions":4242,"totalMessages":0,"longestSession":null,)"
              R"("firstSessionDate":null,"hourCounts":{},"totalSpeculationTimeSavedMs":0},"recentSessions":[]})");
  spin_until([] { return false; }, 0.5);
  (void)(*overlay)->eval("console.log('probe sessions=' + document.getElementById('statSessions').textContent)");
  report(spin_until([&] { return console.contains("probe sessions=4.2K"); }, kAtMost), "an emitted event reaches the page");

  // 8. Replies: a value, an unknown name and an error, as the page sees them.
  (void)(*overlay)->eval(
      "(function (invoke) {"
      "  Promise.all([invoke('probe_value'), invoke('probe_unknown').catch(function (e) { return e; }),"
      "               invoke('get_points').catch(function (e) { return e; })])"
      "    .then(function (r) { console.log('probe replies=' + JSON.stringify(r)); });"
      "})(window.__WEXLY__.core.invoke)");
  report(spin_until([&] {
           return console.contains(
               R"(probe replies=[{"a":[1,"x"]},"Command probe_unknown not found","probe: no commands here"])");
         }, kAtMost),
         "replies reach the page as the result or as the plain error text");
  // 9. The panel's blur is off: it blurs nothing in a transparent window
  // but costs a filter layer on every frame.
  (void)(*overlay)->eval(
      "{const s = getComputedStyle(document.querySelector('.panel'));"
      " console.log('probe backdrop=' + (s.backdropFilter || s.webkitBackdropFilter) + ';')}");
  report(page->find("backdrop-filter: blur(24px)") != std::string::npos &&
             spin_until([&] { return console.contains("probe backdrop=none;"); }, kAtMost),
         "the panel's backdrop blur is off in the shell, kept in the page source");

  // 6. The developer tools open: the web inspector's own window appears.
  auto toplevels = [] {
    GList* list = gtk_window_list_toplevels();
    guint count = g_list_length(list);
    g_list_free(list);
    return count;
  };
  guint windows_before = toplevels();
  report((*overlay)->open_devtools().ok() && spin_until([&] { return toplevels() > windows_before; }, kAtMost),
         "the developer tools open the web inspector");

  // 3. The overlay window never shows a page of another origin: navigations
  // away are refused and the own page keeps running.
  bool stayed = true;
  int attempt = 0;
  for (const char* target : {"about:blank", "http://127.0.0.1:9/", "window.open"}) {
    std::string tag = "probe location " + std::to_string(++attempt) + "=";
    std::string go = std::string(target) == "window.open" ? "window.open('about:blank')"
                                                          : std::string("location.replace('") + target + "')";
    (void)(*overlay)->eval(go);
    spin_until([] { return false; }, 1.0);
    (void)(*overlay)->eval("console.log('" + tag + "' + location.href)");
    stayed = spin_until([&] { return console.contains(tag + "wexly://localhost/overlay.html"); }, kAtMost) && stayed;
  }
  report(stayed, "navigations to another origin are refused");

  // 7. The configure step from a worker is queued, not awaited: it returns
  // while the main loop is not running, and the loop then applies it.
  GtkWindow* overlay_gtk = nullptr;
  {
    GList* list = gtk_window_list_toplevels();
    for (GList* at = list; at; at = at->next) {
      if (g_strcmp0(gtk_window_get_title(GTK_WINDOW(at->data)), "probe") == 0) overlay_gtk = GTK_WINDOW(at->data);
    }
    g_list_free(list);
  }
  std::atomic<bool> returned{false};
  bool configured_ok = false;
  std::thread worker([&] {
    configured_ok = (*overlay)->configure().ok();
    returned = true;
  });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kAtMost);
  while (!returned && std::chrono::steady_clock::now() < deadline) g_usleep(10000);
  bool queued = returned.load();
  spin_until([&] { return returned.load(); }, kAtMost);  // frees the worker if it waits after all
  worker.join();
  spin_until([] { return false; }, 0.3);
  report(queued && configured_ok && overlay_gtk &&
             gtk_window_get_type_hint(overlay_gtk) == GDK_WINDOW_TYPE_HINT_UTILITY,
         "the configure step from a worker is queued and then applied");

  // 4. The genuine page in a window with another label is refused.
  int before = calls;
  auto other = shell->create_window(options("other", "overlay.html"));
  if (!other) return 1;
  report(spin_until([&] { return console.contains("Failed to load identity: command calls are not allowed"); }, kAtMost) &&
             calls == before,
         "the program's own page in a window other than `overlay` is refused");

  std::printf(failures ? "page probe failed\n" : "page probe passed\n");
  std::fflush(stdout);
  shell->exit_now(failures ? 1 : 0);
}
