// The command table: every group of commands, ordered by the command index.
#include <algorithm>

#include "ipc/commands.h"
#include "ipc/dispatcher.h"

namespace ipc {

std::vector<CommandGroup> command_groups() {
  return {
      {"account", account_commands}, {"care", care_commands},   {"identity", identity_commands},
      {"linkage", linkage_commands}, {"login", login_commands},
  };
}

std::vector<Command> command_table() {
  std::vector<Command> table;
  for (const auto& group : command_groups())
    for (auto& c : group.commands()) table.push_back(std::move(c));
  std::stable_sort(table.begin(), table.end(),
                   [](const Command& a, const Command& b) { return a.index < b.index; });
  return table;
}

}  // namespace ipc
