// The floor of the benchmarks: one GTK window of 800 x 600 with a WebKit view, and a line on
// stderr when its page has loaded. Nothing else unless asked:
//   --ui DIR        serve DIR from a scheme of its own and load its index.html (the same UI as
//                   the client's, served the same way) instead of an empty page
//   --bridge        give the page window.__KESTRUNE__.invoke the plain way: a message to the
//                   host, answered by a script call back into the page
//   --reply         with --bridge: answer through the message's own reply instead of a script call
//                   back, as a text that the page's postMessage promise rejects with (the reply
//                   the client gives)
//   --answers JSON  what invoke answers per command name (any other command: null; an entry
//                   {"$reject": error} rejects); the table is handed to the page with the
//                   bridge, and the host's answer names the entry
//   --automation    let a WebDriver session drive the view
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace {

// __ANSWERS__ is replaced by the --answers table.
const char* kBridge = R"JS((() => {
  const answers = __ANSWERS__;
  // An entry {"$reject": error} rejects the call with error.
  const answerOf = (cmd) => {
    const a = Object.hasOwn(answers, cmd) ? structuredClone(answers[cmd]) : null;
    if (a && typeof a === 'object' && Object.hasOwn(a, '$reject')) throw a.$reject;
    return a;
  };
  const port = window.webkit.messageHandlers.bare;
  const calls = new Map();
  let next = 1;
  window.__KESTRUNE__ = {
    invoke(cmd, args = {}) {
      if (__REPLY__)
        return port.postMessage(JSON.stringify({ kind: 'invoke', id: 0, cmd: String(cmd) }) + '\n' + JSON.stringify(args))
          .then(() => { throw 'no answer'; }, (e) => answerOf(e.message));
      return new Promise((resolve, reject) => {
        const id = next++;
        calls.set(id, { resolve, reject });
        port.postMessage(JSON.stringify({ kind: 'invoke', id, cmd: String(cmd) }) + '\n' + JSON.stringify(args));
      });
    },
    listen() { return () => {}; },
    ready() {},
    channel() { return '__CHANNEL__:0'; },
    pending() { return { calls: calls.size, channels: 0 }; },
  };
  window.__BARE_RECEIVER__ = (id, cmd) => {
    const call = calls.get(id);
    if (!call) return;
    calls.delete(id);
    try {
      call.resolve(answerOf(cmd));
    } catch (e) {
      call.reject(e);
    }
  };
})();)JS";

struct Bare {
  WebKitWebView* view = nullptr;
  std::string dir;
};

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED) {
    std::fputs("bare_webview: page loaded\n", stderr);
    std::fflush(stderr);
  }
}

void on_js_done(GObject* source, GAsyncResult* result, gpointer) {
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                          result, nullptr);
  if (value) g_object_unref(value);
}

// The command's name in {"kind":"invoke","id":N,"cmd":"name"}\n{args}; none when missing.
std::optional<std::string> command_of(const char* text) {
  const char* at = std::strstr(text, "\"cmd\":\"");
  if (!at) return std::nullopt;
  return std::string(at + 7, std::strcspn(at + 7, "\""));
}

// An invoke message, answered with the command's entry.
// (A JSC context of its own in this process would keep the page from loading, so the table
// lives in the page.)
void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer p) {
  auto* bare = static_cast<Bare*>(p);
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  const char* id_at = std::strstr(text, "\"id\":");
  if (auto cmd = command_of(text); id_at && cmd) {
    double id = std::strtod(id_at + 5, nullptr);
    GVariantDict d;
    g_variant_dict_init(&d, nullptr);
    g_variant_dict_insert(&d, "id", "d", id);
    g_variant_dict_insert(&d, "cmd", "s", cmd->c_str());
    webkit_web_view_call_async_javascript_function(bare->view, "window.__BARE_RECEIVER__(id, cmd);",
                                                   -1, g_variant_dict_end(&d), nullptr, nullptr,
                                                   nullptr, on_js_done, nullptr);
  }
  g_free(text);
}

// The same message, answered through its reply with the command's name as text.
gboolean on_message_with_reply(WebKitUserContentManager*, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer) {
  char* text = jsc_value_to_string(value);
  webkit_script_message_reply_return_error_message(reply, command_of(text).value_or("").c_str());
  g_free(text);
  return TRUE;
}

void on_scheme(WebKitURISchemeRequest* request, gpointer p) {
  auto* bare = static_cast<Bare*>(p);
  std::string path = bare->dir + webkit_uri_scheme_request_get_path(request);
  GFile* file = g_file_new_for_path(path.c_str());
  GError* error = nullptr;
  GFileInputStream* stream = g_file_read(file, nullptr, &error);
  if (!stream) {
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  } else {
    const char* type = g_str_has_suffix(path.c_str(), ".js")     ? "text/javascript"
                       : g_str_has_suffix(path.c_str(), ".css")  ? "text/css"
                       : g_str_has_suffix(path.c_str(), ".html") ? "text/html"
                       : g_str_has_suffix(path.c_str(), ".svg")  ? "image/svg+xml"
                                                                 : "application/octet-stream";
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(G_INPUT_STREAM(stream), -1);
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, type);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }
  g_object_unref(file);
}

WebKitWebView* on_create_view(WebKitAutomationSession*, gpointer p) {
  return static_cast<Bare*>(p)->view;
}

void on_automation(WebKitWebContext*, WebKitAutomationSession* session, gpointer p) {
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_view), p);
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fputs("bare_webview: cannot open display\n", stderr);
    return 1;
  }
  Bare bare;
  bool bridge = false;
  bool with_reply = false;
  bool automation = false;
  std::string answers = "{}";
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--ui" && i + 1 < argc) bare.dir = argv[++i];
    if (a == "--bridge") bridge = true;
    if (a == "--reply") with_reply = true;
    if (a == "--automation") automation = true;
    if (a == "--answers" && i + 1 < argc) answers = argv[++i];
  }

  WebKitWebContext* context = webkit_web_context_get_default();
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation), &bare);
  }
  if (!bare.dir.empty()) {
    webkit_web_context_register_uri_scheme(context, "bare", on_scheme, &bare, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "bare");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bare");
  }
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (bridge) {
    if (with_reply) {
      g_signal_connect(content, "script-message-with-reply-received::bare",
                       G_CALLBACK(on_message_with_reply), nullptr);
      webkit_user_content_manager_register_script_message_handler_with_reply(content, "bare",
                                                                             nullptr);
    } else {
      g_signal_connect(content, "script-message-received::bare", G_CALLBACK(on_message), &bare);
      webkit_user_content_manager_register_script_message_handler(content, "bare");
    }
    std::string source = kBridge;
    source.replace(source.find("__ANSWERS__"), 11, answers);
    source.replace(source.find("__REPLY__"), 9, with_reply ? "true" : "false");
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  bare.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                           "user-content-manager", content,
                                           "is-controlled-by-automation", automation, nullptr));
  g_signal_connect(bare.view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(bare.view));
  gtk_widget_show_all(window);
  if (bare.dir.empty())
    webkit_web_view_load_html(bare.view, "<!doctype html><html><body></body></html>",
                              "about:blank");
  else
    webkit_web_view_load_uri(bare.view, "bare://localhost/index.html");
  gtk_main();
  return 0;
}
