// The process's end, the process add-on's restart, and the program's own path.
// `remember_program` runs once on the main thread at start; the rest may be called from any
// thread afterwards.
#pragma once
#include <filesystem>

#include "base/result.h"

namespace shell {

// Records the program's path and arguments. The path is resolved now: once an update has
// replaced the file, /proc/self/exe names the old, deleted one.
void remember_program(int argc, char** argv);
const std::filesystem::path& program_path();

// Replaces this process by a fresh start of the program with the same arguments. Every
// descriptor beyond the standard three is closed on exec, so the web processes see their
// peer go away. Returns only on failure.
base::Status restart_self();

// Ends the process with `code` once the temporary files of writes in progress are removed and
// stdout and stderr are flushed, wherever the background threads are. No exit handler, static
// destructor or library clean-up runs: a thread still at work (an upload hashing the hardware
// id, a transfer) would meet their freed state.
[[noreturn]] void end_process(int code);

}  // namespace shell
