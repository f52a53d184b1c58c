// A toplevel GTK window holding one web view: the Window the app asks for.
//
// Every request may come from any thread; it runs on the main thread and the
// caller waits for its answer. The GTK objects are touched only there.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gtk/main_thread.hpp"
#include "platform/gtk/web_environment.hpp"
#include "platform/shell.hpp"

namespace wexly::platform::gtk {

class WebWindow final : public Window, public std::enable_shared_from_this<WebWindow> {
 public:
  // Takes a page's admitted command call; called on the main thread.
  using CommandSink = std::function<void(CommandCall)>;

  // What happens to the window besides the app's own requests; each runs on
  // the main thread with the window's label.
  struct Callbacks {
    std::function<void(const std::string& label)> close_requested;  // the window stays
    std::function<void(const std::string& label)> destroyed;
  };

  // Builds the window on the main thread; pages of the own origin shown in
  // it may call the program's commands when its label is one of
  // `command_windows` (the permission set's windows).
  static Result<std::shared_ptr<WebWindow>> create(const WindowOptions& options, const WebEnvironment& web,
                                                   MainThread main, std::vector<std::string> command_windows,
                                                   CommandSink commands, Callbacks callbacks);
  ~WebWindow() override;

  const std::string& label() const override { return label_; }
  Result<std::optional<Monitor>> current_monitor() override;
  Result<PhysicalSize> outer_size() override;
  Status configure() override;
  Status move_to(std::int32_t x, std::int32_t y) override;
  Status show() override;
  Status hide() override;
  Status focus() override;
  Status eval(std::string_view script) override;
  Status open_devtools() override;

  // Main thread only: hands an event to the page when it is on the own origin.
  void deliver_event(const std::string& script);

 private:
  WebWindow(std::string label, MainThread main) : label_(std::move(label)), main_(main) {}

  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                    gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  void take_message(JSCValue* message, WebKitScriptMessageReply* reply);
  int scale() const;

  std::string label_;
  MainThread main_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::vector<std::string> command_windows_;
  CommandSink commands_;
  Callbacks callbacks_;
};

}  // namespace wexly::platform::gtk
