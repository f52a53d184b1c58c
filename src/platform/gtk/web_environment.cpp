#include "platform/gtk/web_environment.hpp"

#include <cstdlib>
#include <string>

#include "platform/gtk/bridge_script.hpp"
#include "platform/gtk/served_page.hpp"
#include "platform/page_calls.hpp"

namespace wexly::platform::gtk {
namespace {

constexpr const char* kScheme = "wexly";
constexpr const char* kNoPanelBackdrop =
    ".panel{backdrop-filter:none!important;-webkit-backdrop-filter:none!important}";

bool env_flag(const char* name) {
  const char* value = std::getenv(name);
  return value && *value && std::string(value) != "0";
}

// Pages of the program stay on its own origin: a navigation elsewhere (a
// link dropped onto the widget, a script setting location) is refused, and
// no page opens windows. The bridge judges a call by the view's URI, which
// during a navigation already names the target while the old page still
// runs, so a foreign page must never get into a view at all.
gboolean keep_to_own_origin(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                            gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri && is_own_origin(uri)) return FALSE;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void finish_not_found(WebKitURISchemeRequest* request, const std::string& why) {
  GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, why.c_str());
  webkit_uri_scheme_request_finish_error(request, err);
  g_error_free(err);
}

}  // namespace

void WebEnvironment::set_web_process_environment() {
  // Read by the web process when it starts; a value the user set wins.
  g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
  g_setenv("WEBKIT_SKIA_CPU_PAINTING_THREADS", "1", FALSE);
  // The page's few scripts run as well in JavaScriptCore's interpreter; no
  // JIT code or compiler threads (about 5 MB less).
  g_setenv("JSC_useJIT", "0", FALSE);
  // WebKit's system memory monitor in this process re-reads the cgroup and
  // meminfo files byte by byte every one to five seconds, the largest idle
  // cost of a hidden widget. The web process still watches its own
  // footprint (the memory-pressure settings); one small page with no caches
  // has little to give back on a system-wide alarm.
  g_setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", FALSE);
}

WebEnvironment::WebEnvironment(const app::AppContext& context) : context_(context) {
  // A context of its own (the default one is shared with nothing, but this
  // keeps the scheme registration with its handler). Not ephemeral: WebKit
  // stops writing console messages in ephemeral sessions, and the page
  // keeps no data anyway.
  web_context_ = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, nullptr));
  // One small page: no memory or disk cache at all.
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  webkit_web_context_register_uri_scheme(web_context_, kScheme, &WebEnvironment::serve, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);

  settings_ = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings_, TRUE);
  webkit_settings_set_enable_page_cache(settings_, FALSE);
  // Compositing always on: the transparent window needs it (without it
  // WebKit leaves traces of earlier frames in the see-through parts). The
  // tiles are painted on the CPU (see set_web_process_environment), so only the
  // compositor touches the GPU.
  webkit_settings_set_hardware_acceleration_policy(settings_, WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
  // Test and diagnosis aid: the page's console messages on standard error
  // (WebKit writes them there, though the setting names stdout).
  if (env_flag("WEXLY_WEBKIT_CONSOLE")) webkit_settings_set_enable_write_console_messages_to_stdout(settings_, TRUE);
}

WebEnvironment::~WebEnvironment() {
  if (settings_) g_object_unref(settings_);
  if (web_context_) g_object_unref(web_context_);
}

WebKitWebView* WebEnvironment::new_web_view() const {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script =
      webkit_user_script_new(std::string(bridge_script()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  // The panel's backdrop blur has nothing to blur here: the body is
  // transparent and WebKit never sees what lies behind the window. Yet in
  // software compositing it keeps a filter layer that is re-rendered on
  // every frame (each caret blink), several percent of a core for an
  // unchanged picture.
  WebKitUserStyleSheet* sheet =
      webkit_user_style_sheet_new(kNoPanelBackdrop, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                  WEBKIT_USER_STYLE_LEVEL_AUTHOR, nullptr, nullptr);
  webkit_user_content_manager_add_style_sheet(content, sheet);
  webkit_user_style_sheet_unref(sheet);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler, nullptr);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "settings", settings_,
                                            "user-content-manager", content, nullptr));
  g_object_unref(content);
  g_signal_connect(view, "decide-policy", G_CALLBACK(keep_to_own_origin), nullptr);
  return view;
}

void WebEnvironment::serve(WebKitURISchemeRequest* request, gpointer self_ptr) {
  const auto* self = static_cast<const WebEnvironment*>(self_ptr);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!is_own_origin(uri)) {
    finish_not_found(request, "unknown host");
    return;
  }
  const app::EmbeddedPage* page = self->context_.find_asset(webkit_uri_scheme_request_get_path(request));
  if (!page) {
    finish_not_found(request, "no such page");
    return;
  }
  auto served = serve_page(*page, self->context_.policy);
  if (!served) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, served.error().c_str());
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }

  gsize length = served->body.size();
  GBytes* bytes = g_bytes_new(served->body.data(), length);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(length));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_content_type(response, "text/html; charset=utf-8");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", served->policy.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

}  // namespace wexly::platform::gtk
