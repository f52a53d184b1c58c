// wexly-bare-page: the widget's window with a bare page in it, as the
// baseline of the desktop benchmarks (bench/idle-cpu, bench/memory-pss).
// Same shell, same WebKit settings and environment, same window options as
// the overlay; only the page differs. Runs until killed.
//
//   wexly-bare-page            the window shown
//   wexly-bare-page --hidden   shown once, then hidden (as a hidden widget)

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "context/context.hpp"
#include "app/overlay.hpp"
#include "platform/gtk/gtk_shell.hpp"
#include "support/brotli.hpp"

using namespace wexly;

namespace {

constexpr const char* kBarePage =
    "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"UTF-8\">\n<title>bare</title>\n</head>\n"
    "<body></body>\n</html>\n";

using wexly::test::brotli;

}  // namespace

int main(int argc, char** argv) {
  bool hidden = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--hidden") == 0) {
      hidden = true;
    } else {
      std::fprintf(stderr, "usage: %s [--hidden]\n", argv[0]);
      return 2;
    }
  }
  auto built = app::build_app_context();
  if (!built) {
    std::fprintf(stderr, "context: %s\n", built.error().c_str());
    return 1;
  }
  app::AppContext context = std::move(*built);
  const std::string text = kBarePage;
  const std::vector<std::uint8_t> compressed = brotli(text);
  context.assets.push_back(app::EmbeddedPage{"/bare.html", compressed, text.size(), "'sha256-none'"});

  auto shell = platform::gtk::make_gtk_shell(context);
  if (!shell) return 1;
  platform::WindowOptions options = app::overlay_window_options();
  options.label = "bare";
  options.page = "bare.html";
  auto window = shell->create_window(options);
  if (!window) {
    std::fprintf(stderr, "window: %s\n", window.error().c_str());
    return 1;
  }
  return shell->run([&] {
    (void)app::configure_overlay_window(**window);
    app::place_overlay_window(**window);
    (void)(*window)->show();
    if (hidden) (void)(*window)->hide();
  });
}
