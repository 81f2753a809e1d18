// A page's message as the bridge receives it, then the arguments decoded for the command it
// names (or, for a name the table lacks, the command the id picks, so that every schema is
// reached). Decoded arguments are read back through every accessor of their schema, and the
// decoded values decode again to themselves.
#include <string>

#include "fuzz.h"
#include "ipc/command.h"
#include "ipc/dispatcher.h"
#include "shell/bridge_core.h"

namespace {

const std::vector<ipc::Command>& table() {
  static const auto commands = ipc::command_table();
  return commands;
}

// Every accessor the command's body may call for its schema; none may fail after decoding.
void read_all(const ipc::Command& command, const ipc::Args& args) {
  using ipc::ArgType;
  for (const auto& arg : command.args) {
    switch (arg.type) {
      case ArgType::Text:
        (void)args.text(arg.key);
        break;
      case ArgType::Bool:
        (void)args.boolean(arg.key);
        break;
      case ArgType::U8:
      case ArgType::U32:
      case ArgType::U64:
        (void)args.u64(arg.key);
        break;
      case ArgType::I64:
        (void)args.i64(arg.key);
        break;
      case ArgType::F64:
        (void)args.f64(arg.key);
        break;
      case ArgType::TextList:
        (void)args.texts(arg.key);
        break;
      case ArgType::OptText:
        (void)args.opt_text(arg.key);
        break;
      case ArgType::OptBool:
        (void)args.opt_bool(arg.key);
        break;
      case ArgType::OptI64:
        (void)args.opt_i64(arg.key);
        break;
      case ArgType::OptU32:
        (void)args.opt_u32(arg.key);
        break;
      case ArgType::Channel:
        (void)args.channel(arg.key);
        break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto message = shell::parse_bridge_message(fuzz::text(data, size));
  if (!message || message->kind != shell::BridgeMessage::Kind::Invoke) return 0;
  if (!message->args_error.empty()) return 0;

  const ipc::Command* command = nullptr;
  for (const auto& c : table())
    if (c.name == message->cmd) command = &c;
  if (command == nullptr) command = &table()[message->id % table().size()];

  auto sink = [](std::uint64_t, std::string) { return true; };
  auto args = ipc::decode_args(*command, message->args, sink);
  if (!args) return 0;
  read_all(*command, *args);

  // The decoded form is a valid call of the same command and decodes to the same values.
  base::Json again = args->values();
  for (const auto& arg : command->args)
    if (arg.type == ipc::ArgType::Channel)
      again[std::string(arg.key)] =
          std::string(ipc::kChannelPrefix) + std::to_string(args->channel(arg.key).id());
  auto redecoded = ipc::decode_args(*command, again, sink);
  FUZZ_CHECK(redecoded.has_value());
  FUZZ_CHECK(redecoded->values() == args->values());
  return 0;
}
