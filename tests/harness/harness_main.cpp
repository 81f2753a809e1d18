// The headless command harness, in two modes. HOME_API_BASE, HOME and XDG_DATA_HOME are taken
// from the environment as by the client; log lines go to stderr. KESTRUNE_HARNESS_TIMEOUT_MS
// replaces the HTTP client's timeout.
//
// `kestrune_harness <command> ['<json args>']` runs one command of the real table through the
// dispatcher on this thread. It prints the answer's JSON text on stdout and exits 0, or prints
// the rejection text on stdout and exits 1; emitted events, window calls and channel messages
// go to stderr. Usage errors exit 2.
//
// `kestrune_harness --serve` is a long-lived client without a window: commands run as in the
// program (synchronous ones in arrival order on one command thread), so background work such
// as a transfer goes on between commands. It reads one JSON object per line on stdin,
//   {"id": <any JSON>, "cmd": "<command>", "args": {...}}
// and writes one JSON object per line on stdout, in the order things happen:
//   {"id": <id>, "ok": true, "value": <answer>}     {"id": <id>, "ok": false, "error": "<text>"}
//   {"event": "<name>", "payload": <payload>}         {"channel": <n>, "message": <message>}
//   {"app": "<window call>"}                          {"bad_line": "<reason>"}
// A line {"id": <any JSON>, "heartbeat": true} runs one beat of the heartbeat at once (the
// program beats every minute on a thread of its own), on the reading thread, with a memory of
// what earlier beats announced kept for the whole run; it answers like a command, with null or
// the beat's error text. A line {"id": <any JSON>, "pause_guardian": <hours>} pauses the
// guardian as the tray's item does, answering with the end of the pause.
// It lives until stdin closes and every command sent has answered (work that commands started,
// such as a transfer, is not waited for).
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/file.h"
#include "base/json.h"
#include "base/log.h"
#include "base/paths.h"
#include "care/guardian_state.h"
#include "heartbeat/heartbeat.h"
#include "ipc/dispatcher.h"
#include "net/http.h"

namespace {

// Where the harness writes what the core does: plain lines on stderr in the one-shot mode, JSON
// lines on stdout in the serve mode. Any thread.
class Output {
 public:
  explicit Output(bool json) : json_(json) {}
  bool json() const { return json_; }
  void line(const std::string& text) {
    std::lock_guard lock(mu_);
    std::FILE* to = json_ ? stdout : stderr;
    std::fputs(text.c_str(), to);
    std::fputc('\n', to);
    std::fflush(to);
  }
  void object(const base::OJson& value) { line(base::dump_compact(value)); }

 private:
  const bool json_;
  std::mutex mu_;
};

class PrintingApp : public base::AppHandle {
 public:
  explicit PrintingApp(Output& out) : out_(out) {}
  void emit(std::string_view event, const base::OJson& payload) override {
    if (out_.json())
      out_.object({{"event", event}, {"payload", payload}});
    else
      out_.line(fmt::format("event {} {}", event, base::dump_compact(payload)));
  }
  void show_main() override {
    visible_ = true;
    call("show_main");
  }
  void hide_main() override {
    visible_ = false;
    call("hide_main");
  }
  void unminimize_main() override { call("unminimize_main"); }
  void focus_main() override { call("focus_main"); }
  bool main_visible() const override { return visible_; }
  void eval_script(std::string script) override { call("eval_script " + script); }
  void exit(int code) override { call(fmt::format("exit {}", code)); }

 private:
  void call(const std::string& what) {
    if (out_.json())
      out_.object({{"app", what}});
    else
      out_.line("app " + what);
  }
  Output& out_;
  std::atomic<bool> visible_ = true;
};

// Ends without running static destructors: threads a command started (transfers, uploads)
// may still be running, and the answer is already out.
[[noreturn]] void finish(int code, const std::string& out) {
  std::fputs(out.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(code);
}

// A message of the page's channel, or a value, as JSON; text that does not parse stays text.
base::OJson as_json(const std::string& text) {
  auto parsed = base::parse_json(text);
  return parsed ? base::to_ordered(*parsed) : base::OJson(text);
}

int run_one(const std::string& name, base::Json args) {
  Output out(false);
  ipc::Dispatcher dispatcher(ipc::command_table(), std::make_shared<PrintingApp>(out),
                             ipc::make_inline_executor());
  std::optional<std::pair<bool, std::string>> answer;
  ipc::Invoke call{name, std::move(args),
                   [&](bool ok, std::string text) { answer.emplace(ok, std::move(text)); },
                   [&out](std::uint64_t id, std::string text) {
                     out.line(fmt::format("channel {} {}", id, text));
                     return true;
                   }};
  // The shell answers unknown names itself; here the harness stands in for it.
  if (!ipc::dispatch_ipc_command(dispatcher, std::move(call))) finish(1, ipc::not_found_text(name));
  if (!answer) finish(1, "no answer");
  if (answer->first) finish(0, answer->second);
  // A rejection is a JSON string; print the text itself.
  auto text = base::parse_as<std::string>(answer->second);
  finish(1, text ? *text : answer->second);
}

// The commands sent and not yet answered.
class Pending {
 public:
  void add() {
    std::lock_guard lock(mu_);
    ++count_;
  }
  void done() {
    {
      std::lock_guard lock(mu_);
      --count_;
    }
    cv_.notify_all();
  }
  void wait_all() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return count_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int count_ = 0;
};

int serve() {
  Output out(true);
  Pending pending;
  auto app = std::make_shared<PrintingApp>(out);
  ipc::Dispatcher dispatcher(ipc::command_table(), app, ipc::make_threaded_executor());
  heartbeat::HeartbeatState beats;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    auto request = base::parse_json(line);
    if (request && request->is_object() && request->contains("heartbeat") &&
        (*request)["heartbeat"] == true) {
      auto id = base::to_ordered(request->value("id", base::Json()));
      if (auto beat = heartbeat::send_heartbeat(*app, beats); beat)
        out.object({{"id", id}, {"ok", true}, {"value", nullptr}});
      else
        out.object({{"id", id}, {"ok", false}, {"error", beat.error()}});
      continue;
    }
    if (request && request->is_object() && request->contains("pause_guardian") &&
        (*request)["pause_guardian"].is_number_unsigned()) {
      auto id = base::to_ordered(request->value("id", base::Json()));
      if (auto paused = care::pause_guardian((*request)["pause_guardian"].get<std::uint64_t>()))
        out.object({{"id", id}, {"ok", true}, {"value", *paused}});
      else
        out.object({{"id", id}, {"ok", false}, {"error", paused.error()}});
      continue;
    }
    if (!request || !request->is_object() || !request->contains("cmd") ||
        !(*request)["cmd"].is_string()) {
      out.object(
          {{"bad_line", request ? "expected {\"id\", \"cmd\", \"args\"}" : request.error()}});
      continue;
    }
    auto id = base::to_ordered(request->value("id", base::Json()));
    auto name = (*request)["cmd"].get<std::string>();
    auto args = request->value("args", base::Json::object());
    pending.add();
    ipc::Invoke call{name, std::move(args),
                     [&out, &pending, id](bool ok, std::string text) {
                       if (ok) {
                         out.object({{"id", id}, {"ok", true}, {"value", as_json(text)}});
                       } else {
                         auto error = base::parse_as<std::string>(text);
                         out.object({{"id", id}, {"ok", false}, {"error", error ? *error : text}});
                       }
                       pending.done();
                     },
                     [&out](std::uint64_t channel, std::string text) {
                       out.object({{"channel", channel}, {"message", as_json(text)}});
                       return true;
                     }};
    if (!ipc::dispatch_ipc_command(dispatcher, std::move(call))) {
      out.object({{"id", id}, {"ok", false}, {"error", ipc::not_found_text(name)}});
      pending.done();
    }
  }
  pending.wait_all();
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  base::log::init_from_env();
  // As the program does at its start.
  if (auto data = base::user_data_dir()) base::sweep_stale_temp_files(*data);
  // A test that waits out the HTTP client's timeout (a stalled stream) shortens it here.
  if (const char* ms = std::getenv("KESTRUNE_HARNESS_TIMEOUT_MS"); ms != nullptr && *ms != 0)
    net::set_timeout_for_tests(std::chrono::milliseconds(std::strtoll(ms, nullptr, 10)));
  if (argc == 2 && std::string(argv[1]) == "--serve") return serve();
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s <command> ['<json args>'] | %s --serve\n", argv[0], argv[0]);
    return 2;
  }
  base::Json args = base::Json::object();
  if (argc == 3) {
    auto parsed = base::parse_json(argv[2]);
    if (!parsed) {
      std::fprintf(stderr, "invalid JSON arguments: %s\n", parsed.error().c_str());
      return 2;
    }
    args = std::move(*parsed);
  }
  return run_one(argv[1], std::move(args));
}
