// The running application on GTK: the main window with its web view, the script bridge and the
// queue through which other threads reach the main thread. Created and used on the main thread;
// the AppHandle methods and `post` may be called from any thread and never wait.
#pragma once
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/app_handle.h"
#include "base/json.h"
#include "shell/bridge_core.h"

namespace shell {

// One call of the page: the command, its arguments, and how to answer and stream.
struct PageCall {
  std::string cmd;
  base::Json args;
  std::function<void(bool ok, std::string json_text)> reply;
  // False when the page that made the call is gone (the message is dropped).
  std::function<bool(std::uint64_t channel, std::string json_text)> channel_sink;
};

struct AppOptions {
  bool automation = false;  // test builds: hand the view to a WebDriver session
  GdkPixbuf* icon = nullptr;
};

class App : public base::AppHandle, public std::enable_shared_from_this<App> {
 public:
  // Creates the window "main" (shown) and starts loading the UI. Main thread.
  static std::shared_ptr<App> create(const AppOptions& options);
  ~App() override;

  // AppHandle: posted to the main thread.
  void emit(std::string_view event, const base::OJson& payload) override;
  void show_main() override;
  void hide_main() override;
  void unminimize_main() override;
  void focus_main() override;
  bool main_visible() const override { return visible_.load(); }
  void eval_script(std::string script) override;
  void exit(int code) override;

  // Runs `fn` on the main thread, after what was posted before it. Any thread.
  void post(std::function<void()> fn);

  // Where the page's calls go (main thread).
  void set_call_handler(std::function<void(PageCall)> handler) {
    call_handler_ = std::move(handler);
  }
  // Where window events go; returns true to prevent a close (main thread).
  void set_close_handler(std::function<bool()> handler) { close_handler_ = std::move(handler); }

  int exit_code() const { return exit_code_; }
  GtkWindow* window() const { return window_; }
  WebKitWebView* view() const { return view_; }

  // Main thread: the page-side receivers.
  void deliver_channel(std::uint64_t generation, std::uint64_t call, std::uint64_t id,
                       const std::string& json);
  void deliver_event(const std::string& name, const std::string& json);

 private:
  App() = default;
  void build(const AppOptions& options);
  class Reply;
  void on_script_message(JSCValue* value, WebKitScriptMessageReply* reply);
  // Main thread: hands `text` to the page's promise and lets go of `reply`.
  void return_answer(WebKitScriptMessageReply* reply, const std::string& text);
  void call_page(const char* body, GVariant* args);
  void refresh_visible();

  static gboolean drain(gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer);
  static void on_view_close(WebKitWebView*, gpointer);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                   gpointer);
  static gboolean on_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*,
                             gpointer);
  static WebKitWebView* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
  // Main thread: hands an http(s) address to the system browser, within open_limit_.
  void open_external(const std::string& uri);
  static void on_scheme_request(WebKitURISchemeRequest*, gpointer);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession*, gpointer);
  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer);

  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;

  std::string bridge_key_;  // what every message of the top frame's bridge script carries
  std::function<void(PageCall)> call_handler_;
  std::function<bool()> close_handler_;

  std::mutex mu_;
  std::deque<std::function<void()>> queue_;
  bool scheduled_ = false;

  std::atomic<bool> visible_{false};
  int exit_code_ = 0;
  // Counts page loads: answers for an older page are dropped. Changed on the main thread only;
  // read by channel senders on other threads.
  std::atomic<std::uint64_t> generation_{0};
  EventGate gate_;
  OpenBurstLimit open_limit_;
};

}  // namespace shell
