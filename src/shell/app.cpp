#include "shell/app.h"

#include "base/crypto.h"
#include "base/log.h"
#include "base/thread.h"
#include "base/version.h"
#include "shell/assets.h"
#include "shell/config.h"

namespace shell {
namespace {

namespace lg = base::log;

void on_eval_done(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value) g_object_unref(value);
  if (error) g_error_free(error);  // a failed script of ours is ignored
}

// The UI is one local page drawn with HTML and CSS: it plays no media, uses neither camera,
// microphone nor WebGL, and never goes back to a cached page. What it never uses stays off.
// Its window.open is its page script's, which asks the shell to open the address even when
// the call follows an answer rather than a click (the checkout address arrives after the order
// is placed); WebKit's own popup rule never sees it.
void configure_settings(WebKitSettings* settings) {
  g_object_set(settings, "enable-page-cache", FALSE, "enable-webgl", FALSE, "enable-webaudio",
               FALSE, "enable-media-stream", FALSE, "enable-webrtc", FALSE, "enable-mediasource",
               FALSE, "enable-encrypted-media", FALSE, nullptr);
}

}  // namespace

std::shared_ptr<App> App::create(const AppOptions& options) {
  std::shared_ptr<App> app(new App());
  app->build(options);
  return app;
}

App::~App() = default;

void App::build(const AppOptions& options) {
  context_ = webkit_web_context_new();
  // One local page, served from memory: no back/forward page cache and the smallest memory
  // cache are enough.
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  if (options.automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }
  std::string scheme(config::kScheme);
  webkit_web_context_register_uri_scheme(context_, scheme.c_str(), on_scheme_request, this,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  content_ = webkit_user_content_manager_new();
  // The page's postMessage returns a promise that the shell answers directly: one message per
  // call, instead of a message and a script run back in the page.
  g_signal_connect(content_, "script-message-with-reply-received::kestrune", G_CALLBACK(on_message),
                   this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, "kestrune",
                                                                         nullptr);
  const gchar* allow[] = {"kestrune://*/*", nullptr};
  // A fresh key per process: only the script injected into the top frame knows it.
  base::crypto::Bytes<16> key;
  base::crypto::random_bytes(key);
  bridge_key_ = base::crypto::to_hex(key);
  std::string source = bridge_script(bridge_key_);
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);

  view_ = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content_,
                   "is-controlled-by-automation", options.automation ? TRUE : FALSE, nullptr));
  g_object_ref_sink(view_);
  configure_settings(webkit_web_view_get_settings(view_));
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "close", G_CALLBACK(on_view_close), this);

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  std::string title(config::kProductName);
  gtk_window_set_title(window_, title.c_str());
  gtk_window_set_default_size(window_, config::kMainWidth, config::kMainHeight);
  if (options.icon) gtk_window_set_icon(window_, options.icon);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect_swapped(window_, "notify::visible",
                           G_CALLBACK(+[](App* self) { self->refresh_visible(); }), this);
  gtk_widget_show_all(GTK_WIDGET(window_));
  refresh_visible();

  std::string url(config::kMainUrl);
  webkit_web_view_load_uri(view_, url.c_str());
}

void App::refresh_visible() { visible_ = gtk_widget_get_visible(GTK_WIDGET(window_)); }

// ---- posting to the main thread ----------------------------------------------------------

void App::post(std::function<void()> fn) {
  bool schedule = false;
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(fn));
    schedule = !scheduled_;
    scheduled_ = true;
  }
  if (schedule) g_idle_add_full(G_PRIORITY_DEFAULT, drain, this, nullptr);
}

gboolean App::drain(gpointer p) {
  auto* self = static_cast<App*>(p);
  std::deque<std::function<void()>> jobs;
  {
    std::lock_guard lock(self->mu_);
    jobs.swap(self->queue_);
    self->scheduled_ = false;
  }
  for (auto& job : jobs)
    if (auto thrown = base::run_catching(job))
      lg::error(lg::kApp, "[kestrune] main-thread job failed{}", thrown->detail(": "));
  return G_SOURCE_REMOVE;
}

// ---- AppHandle ---------------------------------------------------------------------------

void App::emit(std::string_view event, const base::OJson& payload) {
  post([self = shared_from_this(), name = std::string(event), json = base::dump_compact(payload)] {
    for (auto& e : self->gate_.emit({name, json})) self->deliver_event(e.name, e.json);
  });
}

void App::show_main() {
  post([self = shared_from_this()] {
    gtk_widget_show(GTK_WIDGET(self->window_));
    self->refresh_visible();
  });
}

void App::hide_main() {
  post([self = shared_from_this()] {
    gtk_widget_hide(GTK_WIDGET(self->window_));
    self->refresh_visible();
  });
}

void App::unminimize_main() {
  post([self = shared_from_this()] { gtk_window_deiconify(self->window_); });
}

void App::focus_main() {
  post([self = shared_from_this()] { gtk_window_present(self->window_); });
}

void App::eval_script(std::string script) {
  post([self = shared_from_this(), script = std::move(script)] {
    webkit_web_view_evaluate_javascript(self->view_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        on_eval_done, nullptr);
  });
}

void App::exit(int code) {
  post([self = shared_from_this(), code] {
    self->exit_code_ = code;
    gtk_main_quit();
  });
}

// ---- window signals ----------------------------------------------------------------------

gboolean App::on_delete(GtkWidget*, GdkEvent*, gpointer p) {
  auto* self = static_cast<App*>(p);
  return self->close_handler_ && self->close_handler_() ? TRUE : FALSE;
}

void App::on_view_close(WebKitWebView*, gpointer p) {
  // window.close() of the page is a close request of the main window.
  auto* self = static_cast<App*>(p);
  if (self->close_handler_) self->close_handler_();
}

// ---- automation (test builds) ------------------------------------------------------------

void App::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer p) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  std::string name(config::kPackageName);
  webkit_application_info_set_name(info, name.c_str());
  webkit_application_info_set_version(info, base::kVersionMajor, base::kVersionMinor,
                                      base::kVersionPatch);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), p);
}

WebKitWebView* App::on_automation_create_view(WebKitAutomationSession*, gpointer p) {
  // The session drives the one main view; the shell opens no other.
  return static_cast<App*>(p)->view_;
}

}  // namespace shell
