// The shape of one IPC command: its name, execution mode, argument schema and body. Command
// bodies live in the commands_*.cpp files, one per subsystem; the table (table.cpp) collects
// them in matching order. Bodies run on the command thread (synchronous commands) or on the
// task runtime's blocking pool (asynchronous ones), never on the GTK main thread.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_handle.h"
#include "base/json.h"
#include "base/result.h"

namespace ipc {

// The answer of every command: a JSON value, or the error text handed to the UI unchanged.
using CommandResult = base::Result<base::OJson>;

enum class ArgType {
  Text,
  Bool,
  U8,
  U32,
  U64,
  I64,
  F64,
  TextList,
  OptText,
  OptBool,
  OptI64,
  OptU32,
  Channel,
};

struct ArgSpec {
  std::string_view key;  // camelCase
  ArgType type;
};

// Sends JSON messages, in order, to the page's handler of one per-call channel.
class Channel {
 public:
  // Takes one message for the page; false when it cannot reach it (the page that made the
  // call is gone).
  using Sink = std::function<bool(std::uint64_t id, std::string json_text)>;
  Channel() = default;
  Channel(std::uint64_t id, Sink sink) : id_(id), sink_(std::move(sink)) {}
  // False when the message could not be sent.
  bool send(const base::OJson& message) const;
  std::uint64_t id() const { return id_; }

 private:
  std::uint64_t id_ = 0;
  Sink sink_;
};

// Decoded arguments. The decoder has checked every key and type of the command's schema,
// so the accessors below cannot fail for keys the schema lists.
class Args {
 public:
  Args() = default;
  explicit Args(base::Json values) : values_(std::move(values)) {}
  const std::string& text(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::uint64_t u64(std::string_view key) const;  // also U8 and U32
  std::int64_t i64(std::string_view key) const;
  double f64(std::string_view key) const;
  std::vector<std::string> texts(std::string_view key) const;
  std::optional<std::string> opt_text(std::string_view key) const;
  std::optional<bool> opt_bool(std::string_view key) const;
  std::optional<std::int64_t> opt_i64(std::string_view key) const;
  std::optional<std::uint32_t> opt_u32(std::string_view key) const;
  const Channel& channel(std::string_view key) const;
  // Every decoded argument by its key (absent optional ones left out, null ones null).
  const base::Json& values() const { return values_; }

  void set_channel(std::string key, Channel channel);

 private:
  base::Json values_ = base::Json::object();
  std::vector<std::pair<std::string, Channel>> channels_;
};

struct Context {
  base::AppHandlePtr app;
};

using Body = std::function<CommandResult(const Args&, Context&)>;

// Where a command's body runs.
enum class RunMode {
  Sync,   // on the command thread, one command at a time in the order of the calls
  Async,  // as a task on the runtime; a throw is described by the runtime and rejects the call
  // Synchronous but may run for minutes (a streamed answer): on the runtime's blocking pool, so
  // the commands after it are not held behind it. It answers as a synchronous command does.
  LongRunning,
};

struct Command {
  int index;  // position in the command index (1..123): the table's matching order
  std::string_view name;
  RunMode mode;
  std::vector<ArgSpec> args;
  Body body;
};

// Helpers for bodies: a record or value as the answer; null for "no value".
template <class T>
CommandResult answer(const T& value) {
  return base::to_json(value);
}
inline CommandResult answer_null() { return base::OJson(nullptr); }
template <class T>
CommandResult answer(const base::Result<T>& r) {
  if (!r) return base::fail(r.error());
  if constexpr (std::is_void_v<T>)
    return answer_null();
  else
    return base::to_json(*r);
}

}  // namespace ipc
