/*
 * Routes one IPC call to its command and answers it exactly once. `dispatch` finds the command by
 * name and wraps the call's resolver in a shared `Responder`. It then hands the executor a job,
 * chosen by the command's run mode, that decodes the arguments, runs the body and answers.
 * `decode_args` checks each declared argument against the payload, stores typed values in the form
 * the `Args` accessors read, and turns channel arguments into `Channel` objects bound to the
 * call's sink. `Responder` keeps the answer unique with an atomic flag, and rejects a call that
 * was never answered when its last holder is destroyed.
 */
#include "ipc/dispatcher.h"

#include <fmt/format.h>

#include <atomic>
#include <type_traits>

#include "base/log.h"
#include "base/text.h"
#include "base/thread.h"

namespace ipc {

// Builds the unknown-command text, e.g. "Command foo not found" for the name foo.
std::string not_found_text(std::string_view name) {
  return fmt::format("Command {} not found", name);
}

// The error text becomes a JSON string value, so quotes and control characters in the message are
// escaped in the rejection.
std::string rejection_json(std::string_view text) { return base::dump_compact(base::Json(text)); }

// A text is shown as received (the backticks quote it); any other value as compact JSON.
base::Result<std::uint64_t> channel_id(const base::Json& v) {
  // Only a string made of kChannelPrefix followed by a decimal number is accepted. For example,
  // the prefix followed by 42 yields 42. A number, any other string, or a tail that parse_decimal
  // rejects falls through to the error.
  if (v.is_string()) {
    std::string_view text = v.get_ref<const std::string&>();
    if (text.starts_with(kChannelPrefix)) {
      text.remove_prefix(kChannelPrefix.size());
      if (auto id = base::parse_decimal<std::uint64_t>(text)) return *id;
    }
  }
  std::string shown = v.is_string() ? v.get<std::string>() : base::dump_compact(v);
  return base::fail(fmt::format(
      "invalid channel value `{}`, expected a string in the `{}ID` format", shown, kChannelPrefix));
}

namespace {

// The value of one argument read as its type: the stored form the accessors of `Args` read.
base::Result<base::Json> read_as(ArgType type, const base::Json& v) {
  // Turns a decoded Result into the stored JSON: errors pass through, an empty optional becomes
  // JSON null, and any other value is stored as its JSON form.
  auto store = [](auto r) -> base::Result<base::Json> {
    if (!r) return base::fail(r.error());
    if constexpr (base::is_optional<std::remove_cvref_t<decltype(*r)>>::value) {
      if (!*r) return base::Json(nullptr);
      return base::Json(**r);
    } else {
      return base::Json(*r);
    }
  };
  // Each ArgType except Channel has a case. decode_args handles channel arguments before calling
  // this, so a Channel never needs one here.
  switch (type) {
    case ArgType::Text:
      return store(base::from_json<std::string>(v));
    case ArgType::Bool:
      return store(base::from_json<bool>(v));
    case ArgType::U8:
      return store(base::from_json<std::uint8_t>(v));
    case ArgType::U32:
      return store(base::from_json<std::uint32_t>(v));
    case ArgType::U64:
      return store(base::from_json<std::uint64_t>(v));
    case ArgType::I64:
      return store(base::from_json<std::int64_t>(v));
    case ArgType::F64:
      return store(base::from_json<double>(v));
    case ArgType::TextList:
      return store(base::from_json<std::vector<std::string>>(v));
    case ArgType::OptText:
      return store(base::from_json<std::optional<std::string>>(v));
    case ArgType::OptBool:
      return store(base::from_json<std::optional<bool>>(v));
    case ArgType::OptI64:
      return store(base::from_json<std::optional<std::int64_t>>(v));
    case ArgType::OptU32:
      return store(base::from_json<std::optional<std::uint32_t>>(v));
    case ArgType::Channel:
      break;  // decoded by channel_of
  }
  // Reached for Channel or for any type value outside the listed cases.
  return base::fail("unknown argument type");
}

// Only these four types may be absent from the payload. Every other declared key, Channel
// included, is required.
bool optional_type(ArgType type) {
  return type == ArgType::OptText || type == ArgType::OptBool || type == ArgType::OptI64 ||
         type == ArgType::OptU32;
}

// Formats the decoding error, e.g. invalid args `dir` for command `linkage_send`: followed by the
// reason.
std::string invalid_args(std::string_view key, std::string_view command, std::string_view why) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, why);
}

}  // namespace

// Walks the command's declared arguments in order and returns on the first failure. Payload keys
// that the command does not declare are ignored.
base::Result<Args> decode_args(const Command& command,
                               const std::variant<base::Json, std::string>& args,
                               const Channel::Sink& channel_sink) {
  base::Json values = base::Json::object();
  std::vector<std::pair<std::string, Channel>> channels;
  const auto* object = std::get_if<base::Json>(&args);
  for (const auto& arg : command.args) {
    // A bytes payload fails on the first declared argument. A command with no arguments accepts
    // it, because the loop never runs.
    if (object == nullptr)
      return base::fail(invalid_args(
          arg.key, command.name,
          fmt::format(
              "command {} expected a value for key {} but the IPC call used a bytes payload",
              command.name, arg.key)));
    const base::Json* v = nullptr;
    // A JSON payload that is not an object, e.g. an array, leaves every key missing: optional keys
    // are skipped and the first required one fails.
    if (object->is_object()) {
      auto it = object->find(arg.key);
      if (it != object->end()) v = &*it;
    }
    if (v == nullptr) {
      // An absent optional key is left out of the values entirely rather than stored as null.
      if (optional_type(arg.type)) continue;
      return base::fail(
          invalid_args(arg.key, command.name,
                       fmt::format("command {} missing required key {}", command.name, arg.key)));
    }
    // Channel values are not stored in the JSON. They are parsed by channel_id and kept aside as
    // Channel objects bound to this call's sink.
    if (arg.type == ArgType::Channel) {
      auto id = KESTRUNE_TRY(channel_id(*v));
      channels.emplace_back(std::string(arg.key), Channel(id, channel_sink));
      continue;
    }
    auto value = read_as(arg.type, *v);
    // The read_as reason is wrapped with the key and command name before it is returned.
    if (!value) return base::fail(invalid_args(arg.key, command.name, value.error()));
    values[std::string(arg.key)] = std::move(*value);
  }
  // Channels are attached after the values are in place, under their own keys.
  Args out(std::move(values));
  for (auto& [key, channel] : channels) out.set_channel(std::move(key), std::move(channel));
  return out;
}

namespace {

// Answers one call exactly once: the first answer wins, later ones are dropped; a call that
// was never answered (its job was dropped) is rejected when the last holder lets go, so the
// page never waits forever.
class Responder {
 public:
  // command_ views the name held by a Command in the dispatcher's table, so the table must outlive
  // every Responder.
  Responder(std::string_view command, Resolver resolve)
      : command_(command), resolve_(std::move(resolve)) {}
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  // The destructor always tries to reject, but send drops the rejection when an answer has already
  // gone out.
  ~Responder() { reject(fmt::format("command {} ended without an answer", command_)); }

  void answer(const CommandResult& result) {
    // A failed result becomes a rejection, and so does a success whose JSON cannot be dumped; the
    // dump error is then the text.
    if (!result) return reject(result.error());
    auto text = base::dump_checked(*result);
    if (!text) return reject(text.error());
    send(true, std::move(*text));
  }
  void reject(const std::string& error) { send(false, rejection_json(error)); }

 private:
  void send(bool ok, std::string json_text) {
    // exchange sets the flag before the resolver check, so only the first send across threads can
    // reach the resolver. With an empty resolver, the call is marked answered and nothing is sent.
    if (answered_.exchange(true) || !resolve_) return;
    resolve_(ok, std::move(json_text));
  }

  std::string_view command_;
  // Called with true and the JSON text for an answer, or with false and a JSON string for a
  // rejection.
  Resolver resolve_;
  std::atomic<bool> answered_{false};
};

// Logs under the application target with the command name, for failures that were thrown rather
// than returned.
void log_failure(std::string_view command, std::string_view text) {
  base::log::error(base::log::kApp, "[ipc] command {} failed unexpectedly: {}", command, text);
}

}  // namespace

// Holds the command table, the application handle passed to each body, and the executor that runs
// the jobs.
struct Dispatcher::Impl {
  std::vector<Command> table;
  base::AppHandlePtr app;
  // Last: destroyed first, so queued jobs finish while the table is still alive.
  std::unique_ptr<Executor> executor;

  // A linear search by exact name. With duplicate names, the earlier entry always wins.
  const Command* find(std::string_view name) const {
    for (const auto& c : table)
      if (c.name == name) return &c;
    return nullptr;
  }
};

Dispatcher::Dispatcher(std::vector<Command> table, base::AppHandlePtr app,
                       std::unique_ptr<Executor> executor)
    : impl_(std::make_unique<Impl>(Impl{std::move(table), std::move(app), std::move(executor)})) {}

// Defaulted here, where Impl is complete, so the unique_ptr can destroy it.
Dispatcher::~Dispatcher() = default;

// Returns false only for an unknown name. In that case the resolver is untouched and still owned
// by the caller, who must answer it.
bool Dispatcher::dispatch(Invoke call) {
  const Command* command = impl_->find(call.name);
  if (command == nullptr) return false;

  // Shared so that the job and the async failure callback can both hold it. When the last copy is
  // released, an unanswered call is rejected.
  auto responder = std::make_shared<Responder>(command->name, std::move(call.resolve));
  // Decodes, runs the body and answers; what the body emits goes out before the answer.
  auto work = [command, app = impl_->app, args = std::move(call.args),
               sink = std::move(call.channel_sink), responder](bool catch_throws) {
    // Decoding runs inside the job, so a bad argument is reported through the responder, not
    // through the return value of dispatch.
    auto decoded = decode_args(*command, args, sink);
    if (!decoded) return responder->reject(decoded.error());
    Context context{app};
    // Without catching, a throw from the body leaves the job and is handled by the executor.
    if (!catch_throws) return responder->answer(command->body(*decoded, context));
    CommandResult result;
    // If the body threw, its result is replaced by a failure that names the command, which is
    // logged and then sent as a rejection.
    if (auto thrown = base::run_catching([&] { result = command->body(*decoded, context); })) {
      result = base::fail(
          fmt::format("command {} panicked{}", command->name, thrown->detail(" with message ")));
      log_failure(command->name, result.error());
    }
    responder->answer(result);
  };

  // LongRunning goes to run_blocking and Sync to run_sync; both catch throws themselves. Every
  // other mode goes to run_async with a failure callback.
  if (command->mode == RunMode::LongRunning) {
    impl_->executor->run_blocking([work = std::move(work)] { work(true); });
  } else if (command->mode == RunMode::Sync) {
    impl_->executor->run_sync([work = std::move(work)] { work(true); });
  } else {
    // A throw leaves the task; the runtime describes the failed task and that is the answer.
    impl_->executor->run_async([work = std::move(work)] { work(false); },
                               [responder, name = command->name](std::string text) {
                                 // The text is the executor's description of the failed task. It
                                 // is logged and becomes the rejection, unless an answer already
                                 // went out.
                                 log_failure(name, text);
                                 responder->reject(text);
                               });
  }
  // True means the call was taken. Its answer reaches the resolver later, from the job or from the
  // Responder's destructor.
  return true;
}

}  // namespace ipc
