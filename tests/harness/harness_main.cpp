// The headless command harness: `kestrune_harness <command> ['<json args>']` runs one command
// of the real table through the dispatcher on this thread. It prints the answer's JSON text on
// stdout and exits 0, or prints the rejection text on stdout and exits 1; emitted events,
// window calls and channel messages go to stderr. Usage errors exit 2.
// HOME_API_BASE, HOME and XDG_DATA_HOME are taken from the environment as by the client.
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "base/json.h"
#include "base/log.h"
#include "ipc/dispatcher.h"

namespace {

class PrintingApp : public base::AppHandle {
 public:
  void emit(std::string_view event, const base::OJson& payload) override {
    line(fmt::format("event {} {}", event, base::dump_compact(payload)));
  }
  void show_main() override {
    visible_ = true;
    line("app show_main");
  }
  void hide_main() override {
    visible_ = false;
    line("app hide_main");
  }
  void unminimize_main() override { line("app unminimize_main"); }
  void focus_main() override { line("app focus_main"); }
  bool main_visible() const override { return visible_; }
  void eval_script(std::string script) override { line("app eval_script " + script); }
  void exit(int code) override { line(fmt::format("app exit {}", code)); }

  static void line(const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); }

 private:
  bool visible_ = true;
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s <command> ['<json args>']\n", argv[0]);
    return 2;
  }
  base::log::init_from_env();
  std::string name = argv[1];
  base::Json args = base::Json::object();
  if (argc == 3) {
    auto parsed = base::parse_json(argv[2]);
    if (!parsed) {
      std::fprintf(stderr, "invalid JSON arguments: %s\n", parsed.error().c_str());
      return 2;
    }
    args = std::move(*parsed);
  }

  ipc::Dispatcher dispatcher(ipc::command_table(), std::make_shared<PrintingApp>(),
                             ipc::make_inline_executor());
  std::optional<std::pair<bool, std::string>> answer;
  ipc::Invoke call{name, std::move(args),
                   [&](bool ok, std::string text) { answer.emplace(ok, std::move(text)); },
                   [](std::uint64_t id, std::string text) {
                     PrintingApp::line(fmt::format("channel {} {}", id, text));
                   }};
  // The shell answers unknown names itself; here the harness stands in for it.
  if (!ipc::dispatch_ipc_command(dispatcher, std::move(call))) finish(1, ipc::not_found_text(name));
  if (!answer) finish(1, "no answer");
  if (answer->first) finish(0, answer->second);
  // A rejection is a JSON string; print the text itself.
  auto text = base::parse_as<std::string>(answer->second);
  finish(1, text ? *text : answer->second);
}
