// The WebKit side shared by every window: one web context that serves the
// program's own origin from the stored pages, and the settings that keep the
// web processes small.
#pragma once

#include <webkit2/webkit2.h>

#include "context/context.hpp"

namespace wexly::platform::gtk {

class WebEnvironment {
 public:
  // Registers the wexly:// scheme (secure) on a new web context. `context`
  // must outlive this object.
  explicit WebEnvironment(const app::AppContext& context);
  ~WebEnvironment();
  WebEnvironment(const WebEnvironment&) = delete;
  WebEnvironment& operator=(const WebEnvironment&) = delete;

  // Paints the page on the CPU with one thread, which keeps a small page's
  // web process some 40 MB smaller than GPU painting, and runs its scripts
  // without the JIT. Sets environment variables the web processes inherit:
  // call before any other thread runs.
  static void set_web_process_environment();

  // A new web view with its own content manager and the bridge script
  // injected at document start, kept to pages of the own origin. The caller
  // owns the floating reference.
  WebKitWebView* new_web_view() const;

 private:
  static void serve(WebKitURISchemeRequest* request, gpointer self);

  const app::AppContext& context_;
  WebKitWebContext* web_context_ = nullptr;
  WebKitSettings* settings_ = nullptr;
};

}  // namespace wexly::platform::gtk
