// The command table: every group of commands, in matching order. A group is compiled in when
// its file src/ipc/commands_<group>.cpp exists (CMake defines KESTRUNE_IPC_GROUP_<GROUP>).
#include <algorithm>

#include "ipc/commands.h"
#include "ipc/dispatcher.h"

namespace ipc {

std::vector<Command> command_table() {
  std::vector<Command> table;
  [[maybe_unused]] auto add = [&](std::vector<Command> group) {
    for (auto& c : group) table.push_back(std::move(c));
  };
#ifdef KESTRUNE_IPC_GROUP_ACCOUNT
  add(account_commands());
#endif
#ifdef KESTRUNE_IPC_GROUP_IDENTITY
  add(identity_commands());
#endif
#ifdef KESTRUNE_IPC_GROUP_LINKAGE
  add(linkage_commands());
#endif
#ifdef KESTRUNE_IPC_GROUP_LOGIN
  add(login_commands());
#endif
  std::stable_sort(table.begin(), table.end(),
                   [](const Command& a, const Command& b) { return a.index < b.index; });
  return table;
}

}  // namespace ipc
