// Test helper: runs one row of the linkage command group with already decoded arguments and
// gives its answer as text ("error: " before a failure), and checks a row's answers to a table
// of cloud replies. Test thread only.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "cloud_sandbox.h"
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

// One reply of the cloud and the command's answer to it.
struct ReplyCase {
  const char* name;
  fake_cloud::Reply reply;
  std::string answer;
};

// Runs the argument-less command `name` once for each reply the cloud gives at GET `path`; the
// requests go to `target` with the account token.
inline void expect_answers(test_support::CloudSandbox& box, std::string_view name,
                           std::string_view path, const std::vector<ReplyCase>& cases,
                           std::string_view target) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    box.cloud().on("GET", path, c.reply);
    EXPECT_EQ(run_command(name), c.answer);
  }
  auto sent = box.cloud().requests(path);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0].target, target);
  EXPECT_EQ(sent[0].header("authorization"), "Bearer account-token");
}

}  // namespace linkage_test
