// Test helper: runs one row of the linkage command group with already decoded arguments and
// gives its answer as text ("error: " before a failure). Test thread only.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "base/json.h"
#include "ipc/commands.h"

namespace linkage_test {

inline std::string run_command(std::string_view name, std::string_view args_json = "{}") {
  static const auto rows = ipc::linkage_commands();
  auto row =
      std::find_if(rows.begin(), rows.end(), [&](const ipc::Command& c) { return c.name == name; });
  if (row == rows.end()) {
    ADD_FAILURE() << "no command " << name;
    return "";
  }
  auto args = base::parse_json(args_json);
  if (!args) {
    ADD_FAILURE() << "bad arguments " << args_json;
    return "";
  }
  ipc::Context ctx;
  auto answer = row->body(ipc::Args(*args), ctx);
  return answer ? base::dump_compact(*answer) : "error: " + answer.error();
}

}  // namespace linkage_test
