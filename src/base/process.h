// Runs an external program the one safe way: a fixed argument list (no shell), standard input
// from /dev/null, only descriptors 0 to 2 inherited, and a hard time limit after which that
// child alone is killed and reaped. Any thread; blocks for at most the limit.
#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace base {

// Standard output beyond this is read and dropped, so a chatty program cannot fill memory.
inline constexpr std::size_t kMaxProgramOutput = 1 << 20;

struct ProgramOutput {
  std::string out;               // standard output as captured; standard error is discarded
  std::optional<int> exit_code;  // none when the program was killed or ended by a signal
  bool timed_out = false;        // the limit was reached and the program killed
};

// Starts `argv[0]` (looked up in PATH) with `argv`, waits until it ends or `limit` has passed,
// and gives what it wrote. Fails, with the system's text, only when it cannot be started.
// The wait ends when the program ends, even if a process it started still holds the output.
Result<ProgramOutput> run_program(const std::vector<std::string>& argv,
                                  std::chrono::milliseconds limit);

}  // namespace base
