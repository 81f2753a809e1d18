// The script bridge of the main view: the page's calls in, their answers, channel messages and
// events out, and the page loads after which answers for the old page are dropped.
#include <fmt/format.h>

#include "base/log.h"
#include "base/thread.h"
#include "ipc/dispatcher.h"
#include "shell/app.h"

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

// "+" and the value's JSON, or "-" and the error's: the text the page's promise receives.
std::string answer_text(bool ok, const std::string& json) {
  if (!g_utf8_validate(json.data(), static_cast<gssize>(json.size()), nullptr))
    return "-\"the answer is not valid UTF-8\"";
  return (ok ? "+" : "-") + json;
}

}  // namespace

// ---- page calls --------------------------------------------------------------------------

void App::call_page(const char* body, GVariant* args) {
  webkit_web_view_call_async_javascript_function(view_, body, -1, args, nullptr, nullptr, nullptr,
                                                 on_js_done, nullptr);
}

// ---- answers -------------------------------------------------------------------------------

// The promise of one page message, answered once and on the main thread. A call that its
// handler drops without answering is answered with an error when the last copy goes.
class App::Reply {
 public:
  Reply(std::shared_ptr<App> app, WebKitScriptMessageReply* reply, std::string cmd)
      : app_(std::move(app)),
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
    app_->post([app = app_, reply = reply_, text = answer_text(ok, json)] {
      app->return_answer(reply, text);
    });
  }

 private:
  std::shared_ptr<App> app_;
  WebKitScriptMessageReply* reply_;
  std::string cmd_;
  std::atomic<bool> done_{false};
};

void App::return_answer(WebKitScriptMessageReply* reply, const std::string& text) {
  // The answer crosses as the reply's text, which the page's promise receives as its rejection's
  // message. A script value cannot cross safely: WebKit serializes any value it is given under
  // the lock and atom-string table of its own shared context, which it replaces after 10 s idle.
  // A value of any other context (one of ours, or the one an older message arrived in) leaves its
  // strings registered in that table after its own collector has freed them, and the process
  // later crashes in the engine (its teardown, a table lookup, or its allocator's heap check).
  // Text is copied as it is, with no script engine in this process.
  webkit_script_message_reply_return_error_message(reply, text.c_str());
  webkit_script_message_reply_unref(reply);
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
  // `value` lives in WebKit's shared script context: it is read here, in this turn of the main
  // loop, and nothing of it is kept.
  auto answer_now = [&](bool ok, const std::string& json) {
    return_answer(webkit_script_message_reply_ref(reply), answer_text(ok, json));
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
  if (message->kind == BridgeMessage::Kind::Open) {
    answer_now(true, "null");
    open_external(message->url);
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
  auto pending = std::make_shared<Reply>(self, reply, message->cmd);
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
  if (auto thrown = base::run_catching([&] { call_handler_(std::move(call)); })) {
    lg::error(lg::kApp, "[kestrune] call failed to start{}", thrown->detail(": "));
    pending->answer(false, ipc::rejection_json("call failed to start" + thrown->detail(": ")));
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

}  // namespace shell
