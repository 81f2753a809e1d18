// Where the main view may go: our own pages, served from the embedded UI; http(s) addresses
// that the top frame's page script asks to open go to the system browser, within bounds;
// everything else is refused.
#include "base/log.h"
#include "shell/app.h"
#include "shell/assets.h"

namespace shell {
namespace {

namespace lg = base::log;

void finish_scheme(WebKitURISchemeRequest* request, int status, const char* reason,
                   std::string_view mime, std::string bytes) {
  auto size = static_cast<gint64>(bytes.size());
  auto* holder = new std::string(std::move(bytes));
  GBytes* data = g_bytes_new_with_free_func(
      holder->data(), holder->size(), [](gpointer p) { delete static_cast<std::string*>(p); },
      holder);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_status(response, status, reason);
  std::string type(mime);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(data);
}

}  // namespace

gboolean App::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                               WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string_view target = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    // Our own pages only. about:blank is no exception: WebKit does not say which frame a
    // navigation is for, and a main frame sent there stays blank until a restart. A frame that
    // the page creates starts on its own empty document without any navigation, so it still
    // works.
    if (is_trusted_page_uri(target)) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    lg::debug(lg::kApp, "[kestrune] navigation to {} refused", target);
  } else {
    // A link of a frame below the top one: WebKit does not say which frame it came from, and
    // the top frame's links arrive as "open" messages of its page script.
    lg::debug(lg::kApp, "[kestrune] new window for {} refused", target);
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

WebKitWebView* App::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
  // window.open of a frame below the top one (the top frame's is its page script's): WebKit
  // asks for the new view here without saying which frame asked, so nothing opens.
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  lg::debug(lg::kApp, "[kestrune] new window for {} refused", uri ? uri : "");
  return nullptr;
}

void App::open_external(const std::string& uri) {
  // A new window never becomes a second view: an http(s) address goes to the system browser,
  // anything else is refused.
  const char* scheme = g_uri_peek_scheme(uri.c_str());
  std::string_view s = scheme ? scheme : "";
  if (s != "https" && s != "http") {
    lg::debug(lg::kApp, "[kestrune] new window for {} refused", uri);
    return;
  }
  if (!open_limit_.allow(uri, OpenBurstLimit::Clock::now())) {
    lg::warn(lg::kApp, "[kestrune] too many new windows, {} not opened", uri);
    return;
  }
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    lg::warn(lg::kApp, "[kestrune] could not open {} in the browser: {}", uri,
             error ? error->message : "unknown error");
    if (error) g_error_free(error);
  }
}

void App::on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (uri == nullptr || path == nullptr || !is_trusted_page_uri(uri)) {
    finish_scheme(request, 404, "Not Found", "text/plain", "not found");
    return;
  }
  char* decoded = g_uri_unescape_string(path, nullptr);
  if (decoded == nullptr) {
    finish_scheme(request, 404, "Not Found", "text/plain", "not found");
    return;
  }
  auto served = serve_asset(decoded, lookup_embedded_asset);
  g_free(decoded);
  if (!served) {
    finish_scheme(request, 404, "Not Found", "text/plain", "not found");
    return;
  }
  auto mime = mime_type_for(served->path);
  finish_scheme(request, 200, "OK", mime, std::move(served->bytes));
}

}  // namespace shell
