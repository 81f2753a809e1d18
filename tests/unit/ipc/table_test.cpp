/*
 * Checks the registered command table against a JSON command index read from a build-configured
 * path. It also checks that each commands_*.cpp source file has a matching group. The first test
 * walks the table in order, matching each row with the index entry at its position. The second
 * compares group names with file names, and the table size with the sum of the groups' commands.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "base/file.h"
#include "ipc/commands.h"
#include "ipc/dispatcher.h"

namespace {

// Spells each ArgType the way the index's type field does, so argument types compare as text; "?"
// only covers values outside the listed enumerators.
std::string type_name(ipc::ArgType t) {
  switch (t) {
    case ipc::ArgType::Text:
      return "Text";
    case ipc::ArgType::Bool:
      return "Bool";
    case ipc::ArgType::U8:
      return "U8";
    case ipc::ArgType::U32:
      return "U32";
    case ipc::ArgType::U64:
      return "U64";
    case ipc::ArgType::I64:
      return "I64";
    case ipc::ArgType::F64:
      return "F64";
    case ipc::ArgType::TextList:
      return "TextList";
    case ipc::ArgType::OptText:
      return "OptText";
    case ipc::ArgType::OptBool:
      return "OptBool";
    case ipc::ArgType::OptI64:
      return "OptI64";
    case ipc::ArgType::OptU32:
      return "OptU32";
    case ipc::ArgType::Channel:
      return "Channel";
  }
  return "?";
}

// The registered commands are rows of the command index: same position, name, arguments
// (keys, types, order) and mode, in index order.
TEST(CommandTable, FollowsTheCommandIndex) {
  auto text = base::read_file(KESTRUNE_COMMAND_INDEX);
  ASSERT_TRUE(text.has_value()) << text.error();
  auto index = base::parse_json(*text);
  ASSERT_TRUE(index.has_value()) << index.error();
  ASSERT_EQ(index->size(), 123u);

  auto table = ipc::command_table();
  int previous = 0;
  std::set<std::string> names;
  for (const auto& c : table) {
    SCOPED_TRACE(std::string(c.name));
    EXPECT_TRUE(names.insert(std::string(c.name)).second) << "registered twice";
    ASSERT_GE(c.index, 1);
    ASSERT_LE(c.index, 123);
    // Strictly rising indices within 1..123, together with the size check at the end, mean each
    // index position is filled exactly once.
    EXPECT_GT(c.index, previous) << "out of index order";
    previous = c.index;
    // Index positions start at 1 and the array at 0, hence the minus one; the entry's own index
    // member must agree.
    const auto& row = (*index)[c.index - 1];
    ASSERT_EQ(row["index"], c.index);
    EXPECT_EQ(row["name"], std::string(c.name));
    EXPECT_EQ(row["async"], c.mode == ipc::RunMode::Async);
    ASSERT_EQ(row["args"].size(), c.args.size());
    for (std::size_t i = 0; i < c.args.size(); ++i) {
      EXPECT_EQ(row["args"][i]["key"], std::string(c.args[i].key));
      EXPECT_EQ(row["args"][i]["type"], type_name(c.args[i].type));
    }
    EXPECT_TRUE(static_cast<bool>(c.body)) << "no body";
  }
  EXPECT_EQ(table.size(), 123u) << "every command of the index is registered";
}

// Every group is in the table: a row per commands_<group>.cpp, and each group's commands all
// registered. A group left out of table.cpp fails here, not silently.
TEST(CommandTable, HasEveryGroup) {
  std::vector<std::string> rows;
  std::size_t from_groups = 0;
  for (const auto& g : ipc::command_groups()) {
    rows.emplace_back(g.name);
    auto commands = g.commands();
    EXPECT_FALSE(commands.empty()) << g.name;
    from_groups += commands.size();
  }

  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(KESTRUNE_IPC_SOURCES)) {
    auto name = e.path().filename().string();
    if (name.starts_with("commands_") && name.ends_with(".cpp"))
      files.push_back(name.substr(9, name.size() - 9 - 4));
  }
  // Only the file names are sorted, so command_groups must already list its groups in name order
  // for the vectors to match.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(rows, files);
  // Every table row comes from some group, with nothing added or lost.
  EXPECT_EQ(ipc::command_table().size(), from_groups);
}

}  // namespace
