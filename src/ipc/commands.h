// The command groups, one per subsystem; each lives in its own commands_<group>.cpp and has
// one row in command_groups() (table.cpp), which the table collects and orders by index.
#pragma once
#include <string_view>
#include <vector>

#include "ipc/command.h"

namespace ipc {

std::vector<Command> account_commands();   // account overview, billing, refunds, referral, support
std::vector<Command> care_commands();      // diagnosis, disk cleanup, reinstall, software, popups
std::vector<Command> identity_commands();  // hardware id and health, device name, login state
std::vector<Command>
linkage_commands();                     // keys, pending sends, devices, tasks, settings, locations
std::vector<Command> login_commands();  // SMS login, binding, pairing, account type, agreement

struct CommandGroup {
  std::string_view name;  // the <group> of its file
  std::vector<Command> (*commands)();
};

// Every group, in file-name order. A new commands_<group>.cpp adds its row here; a test holds
// the rows to the files and to the expected set of groups.
std::vector<CommandGroup> command_groups();

}  // namespace ipc
