// The command groups, one per subsystem; each lives in its own commands_<group>.cpp.
// The table collects them and orders them by their index.
#pragma once
#include <vector>

#include "ipc/command.h"

namespace ipc {

std::vector<Command> account_commands();  // account overview, billing, purchases, refunds, referral
std::vector<Command> identity_commands();  // hardware id and health, device name, login state
std::vector<Command> linkage_commands();   // keys, pending sends, devices, tasks, settings, locations
std::vector<Command> login_commands();     // SMS login, binding, pairing, account type, agreement

}  // namespace ipc
