// Wexly Desktop: the desktop program, the app's start-up over the GTK shell.
#include "app/startup.hpp"
#include "platform/gtk/gtk_shell.hpp"

int main() {
  return wexly::app::run_application(
      [](const wexly::app::AppContext& context) { return wexly::platform::gtk::make_gtk_shell(context); });
}
