// The single entry of IPC calls: matches the name, decodes the arguments and runs the command
// on the command thread (synchronous) or the task runtime (asynchronous); answers once.
// `dispatch` is called by the shell on the main thread and never blocks it.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.h"
#include "ipc/command.h"

namespace ipc {

// Answers a call once: ok with the compact JSON text of the value, or !ok with the JSON text
// of the rejection (a JSON string). May be called from any thread.
using Resolver = std::function<void(bool ok, std::string json_text)>;

struct Invoke {
  std::string name;
  std::variant<base::Json, std::string> args;  // a JSON object, or a raw byte payload
  Resolver resolve;
  Channel::Sink channel_sink;  // delivers channel messages to the page
};

// Where command bodies run. The threaded executor has one command thread (synchronous commands
// in arrival order) and a task runtime with a blocking pool; the inline one runs everything on
// the calling thread (unit tests).
class Executor {
 public:
  virtual ~Executor() = default;
  virtual void run_sync(std::function<void()> job) = 0;
  // Runs `job` on the blocking pool, beside the command thread (a long-running synchronous
  // command).
  virtual void run_blocking(std::function<void()> job) = 0;
  // Runs `job` as a task whose blocking work ends abnormally when it throws; `on_failure`
  // gets the runtime's task description ("task {} panicked with message {}").
  virtual void run_async(std::function<void()> job,
                         std::function<void(std::string)> on_failure) = 0;
};

std::unique_ptr<Executor> make_threaded_executor();
std::unique_ptr<Executor> make_inline_executor();

class Dispatcher {
 public:
  Dispatcher(std::vector<Command> table, base::AppHandlePtr app,
             std::unique_ptr<Executor> executor);
  ~Dispatcher();
  // True when a command matched (it will answer); false when none did (the shell answers
  // "Command {} not found").
  bool dispatch(Invoke call);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The shell's single invoke handler: every IPC call of the page goes through here.
inline bool dispatch_ipc_command(Dispatcher& dispatcher, Invoke call) {
  return dispatcher.dispatch(std::move(call));
}

// Every registered command, in matching order.
std::vector<Command> command_table();

// The text form of a per-call channel is this marker followed by the channel's decimal number.
inline constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

// Decodes the arguments of `command` from the call's arguments, in the schema's order; the
// first failing argument decides (its text is the rejection). Members the schema does not
// list are ignored. Channels are bound to `channel_sink`. Any thread.
base::Result<Args> decode_args(const Command& command,
                               const std::variant<base::Json, std::string>& args,
                               const Channel::Sink& channel_sink);

// The rejection of a call whose name matches no command ("Command {} not found").
std::string not_found_text(std::string_view name);

// The JSON text of a call's rejection: the error text as a JSON string.
std::string rejection_json(std::string_view text);

// "__CHANNEL__:<decimal>" -> the channel's number; otherwise the decoder's rejection text.
base::Result<std::uint64_t> channel_id(const base::Json& v);

}  // namespace ipc
