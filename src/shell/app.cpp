#include "shell/app.h"

#include <fmt/format.h>

#include "base/crypto.h"
#include "base/log.h"
#include "base/version.h"
#include "ipc/dispatcher.h"
#include "shell/assets.h"
#include "shell/config.h"

namespace shell {
namespace {

namespace lg = base::log;

// The page-side receiver of events and channel messages; arguments arrive as JS values, the
// JSON as text.
constexpr const char* kChannelJs =
    "const r = window.__KESTRUNE_RECEIVER__; if (r) r.channel(call, id, json);";
constexpr const char* kEventJs =
    "const r = window.__KESTRUNE_RECEIVER__; if (r) r.event(name, json);";

void on_js_done(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                          result, &error);
  if (value) g_object_unref(value);
  if (error) {
    lg::debug(lg::kApp, "[kestrune] page call failed: {}", error->message);
    g_error_free(error);
  }
}

void on_eval_done(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value) g_object_unref(value);
  if (error) g_error_free(error);  // a failed script of ours is ignored
}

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

// The UI is one local page drawn with HTML and CSS: it plays no media, uses neither camera,
// microphone nor WebGL, and never goes back to a cached page. What it never uses stays off.
// Its window.open calls reach the shell even when they follow an answer rather than a click
// (the checkout address arrives after the order is placed): the shell opens no window for
// them, it hands http(s) addresses to the system browser.
void configure_settings(WebKitSettings* settings) {
  g_object_set(settings, "enable-page-cache", FALSE, "enable-webgl", FALSE, "enable-webaudio",
               FALSE, "enable-media-stream", FALSE, "enable-webrtc", FALSE, "enable-mediasource",
               FALSE, "enable-encrypted-media", FALSE, "javascript-can-open-windows-automatically",
               TRUE, nullptr);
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
  for (auto& job : jobs) {
    try {
      job();
    } catch (const std::exception& e) {
      lg::error(lg::kApp, "[kestrune] main-thread job failed: {}", e.what());
    } catch (...) {
      lg::error(lg::kApp, "[kestrune] main-thread job failed");
    }
  }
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

// ---- page calls --------------------------------------------------------------------------

void App::call_page(const char* body, GVariant* args) {
  webkit_web_view_call_async_javascript_function(view_, body, -1, args, nullptr, nullptr, nullptr,
                                                 on_js_done, nullptr);
}

// ---- answers -------------------------------------------------------------------------------

namespace {
// "+" and the value's JSON, or "-" and the error's: what the page's promise receives.
std::string answer_text(bool ok, const std::string& json) {
  if (!g_utf8_validate(json.data(), static_cast<gssize>(json.size()), nullptr))
    return "-\"the answer is not valid UTF-8\"";
  return (ok ? "+" : "-") + json;
}
}  // namespace

// The promise of one page message, answered once and on the main thread. A call that its
// handler drops without answering is answered with an error when the last copy goes.
class App::Reply {
 public:
  Reply(std::shared_ptr<App> app, JSCContext* context, WebKitScriptMessageReply* reply,
        std::string cmd)
      : app_(std::move(app)),
        context_(JSC_CONTEXT(g_object_ref(context))),
        reply_(webkit_script_message_reply_ref(reply)),
        cmd_(std::move(cmd)) {}
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply() {
    answer(false, ipc::rejection_json(fmt::format("command {} ended without an answer", cmd_)));
  }

  // Any thread; only the first answer counts.
  void answer(bool ok, std::string json) {
    if (done_.exchange(true)) return;
    app_->post([context = context_, reply = reply_, text = answer_text(ok, json)] {
      return_answer(context, reply, text);
    });
  }

 private:
  std::shared_ptr<App> app_;
  JSCContext* context_;  // the message's: the answer's string value is made in it
  WebKitScriptMessageReply* reply_;
  std::string cmd_;
  std::atomic<bool> done_{false};
};

void App::return_answer(JSCContext* context, WebKitScriptMessageReply* reply,
                        const std::string& text) {
  JSCValue* value = jsc_value_new_string(context, text.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(reply);
  g_object_unref(context);
}

void App::deliver_channel(std::uint64_t generation, std::uint64_t call, std::uint64_t id,
                          const std::string& json) {
  if (generation != generation_) return;
  if (!g_utf8_validate(json.data(), static_cast<gssize>(json.size()), nullptr)) return;
  GVariantDict d;
  g_variant_dict_init(&d, nullptr);
  g_variant_dict_insert(&d, "call", "d", static_cast<double>(call));
  g_variant_dict_insert(&d, "id", "d", static_cast<double>(id));
  g_variant_dict_insert(&d, "json", "s", json.c_str());
  call_page(kChannelJs, g_variant_dict_end(&d));
}

void App::deliver_event(const std::string& name, const std::string& json) {
  if (!g_utf8_validate(json.data(), static_cast<gssize>(json.size()), nullptr) ||
      !g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr))
    return;
  GVariantDict d;
  g_variant_dict_init(&d, nullptr);
  g_variant_dict_insert(&d, "name", "s", name.c_str());
  g_variant_dict_insert(&d, "json", "s", json.c_str());
  call_page(kEventJs, g_variant_dict_end(&d));
}

gboolean App::on_message(WebKitUserContentManager*, JSCValue* value,
                         WebKitScriptMessageReply* reply, gpointer p) {
  static_cast<App*>(p)->on_script_message(value, reply);
  return TRUE;
}

void App::on_script_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  auto answer_now = [&](bool ok, const std::string& json) {
    return_answer(JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))),
                  webkit_script_message_reply_ref(reply), answer_text(ok, json));
  };
  // Only our own pages reach the core. Navigation anywhere else is refused, so the main
  // frame's address names the document that posted.
  const char* uri = webkit_web_view_get_uri(view_);
  if (uri == nullptr || !is_trusted_page_uri(uri)) {
    lg::warn(lg::kApp, "[kestrune] bridge message from an untrusted page refused");
    answer_now(false, ipc::rejection_json("refused"));
    return;
  }
  if (!jsc_value_is_string(value)) {
    answer_now(false, ipc::rejection_json("a bridge message is a text"));
    return;
  }
  char* raw = jsc_value_to_string(value);
  auto message = parse_bridge_message(raw ? raw : "");
  g_free(raw);
  if (!message) {
    lg::warn(lg::kApp, "[kestrune] malformed bridge message: {}", message.error());
    answer_now(false, ipc::rejection_json(message.error()));
    return;
  }
  if (message->key != bridge_key_) {
    // The port is there in every frame of the page; only the top frame's document may call.
    lg::warn(lg::kApp, "[kestrune] bridge message from another frame refused");
    answer_now(false, ipc::rejection_json("refused"));
    return;
  }
  if (message->kind == BridgeMessage::Kind::Ready) {
    answer_now(true, "null");
    for (auto& e : gate_.ready()) deliver_event(e.name, e.json);
    return;
  }
  if (!message->args_error.empty()) {
    lg::warn(lg::kApp, "[kestrune] {}", message->args_error);
    answer_now(false, ipc::rejection_json(message->args_error));
    return;
  }
  auto self = shared_from_this();
  auto generation = generation_.load();
  auto id = message->id;
  auto pending = std::make_shared<Reply>(self, jsc_value_get_context(value), reply, message->cmd);
  PageCall call;
  call.cmd = std::move(message->cmd);
  call.args = std::move(message->args);
  call.reply = [pending](bool ok, std::string json) { pending->answer(ok, std::move(json)); };
  // Messages carry the call: the page hands them only to a channel that this call owns.
  call.channel_sink = [self, generation, id](std::uint64_t channel, std::string json) {
    if (self->generation_.load() != generation) return false;
    self->post([self, generation, id, channel, json = std::move(json)] {
      self->deliver_channel(generation, id, channel, json);
    });
    return true;
  };
  if (!call_handler_) return;
  // No exception may cross this GLib callback; a call that cannot even start is rejected.
  try {
    call_handler_(std::move(call));
  } catch (const std::exception& e) {
    lg::error(lg::kApp, "[kestrune] call failed to start: {}", e.what());
    pending->answer(false, ipc::rejection_json(fmt::format("call failed to start: {}", e.what())));
  }
}

// ---- view and window signals -------------------------------------------------------------

void App::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer p) {
  auto* self = static_cast<App*>(p);
  if (event == WEBKIT_LOAD_COMMITTED) {
    // A new document: answers for the old one are dropped, and events wait for its ready().
    ++self->generation_;
    self->gate_.page_loaded();
  } else if (event == WEBKIT_LOAD_FINISHED) {
    lg::debug(lg::kApp, "[kestrune] main page loaded");
  }
}

gboolean App::on_delete(GtkWidget*, GdkEvent*, gpointer p) {
  auto* self = static_cast<App*>(p);
  return self->close_handler_ && self->close_handler_() ? TRUE : FALSE;
}

void App::on_view_close(WebKitWebView*, gpointer p) {
  // window.close() of the page is a close request of the main window.
  auto* self = static_cast<App*>(p);
  if (self->close_handler_) self->close_handler_();
}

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
    } else {
      lg::debug(lg::kApp, "[kestrune] navigation to {} refused", target);
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }
  open_external(uri);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

WebKitWebView* App::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
  // window.open: WebKit asks for the new view here without any policy decision first.
  open_external(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
  return nullptr;
}

void App::open_external(const char* uri) {
  // A new window never becomes a second view: an http(s) address goes to the system browser,
  // anything else is refused.
  std::string_view target = uri ? uri : "";
  const char* scheme = uri ? g_uri_peek_scheme(uri) : nullptr;
  std::string_view s = scheme ? scheme : "";
  if (s != "https" && s != "http") {
    lg::debug(lg::kApp, "[kestrune] new window for {} refused", target);
    return;
  }
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri, nullptr, &error)) {
    lg::warn(lg::kApp, "[kestrune] could not open {} in the browser: {}", target,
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
