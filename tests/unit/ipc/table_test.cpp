#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "base/file.h"
#include "ipc/commands.h"
#include "ipc/dispatcher.h"

namespace {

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
    EXPECT_GT(c.index, previous) << "out of index order";
    previous = c.index;
    const auto& row = (*index)[c.index - 1];
    ASSERT_EQ(row["index"], c.index);
    EXPECT_EQ(row["name"], std::string(c.name));
    EXPECT_EQ(row["async"], c.async);
    ASSERT_EQ(row["args"].size(), c.args.size());
    for (std::size_t i = 0; i < c.args.size(); ++i) {
      EXPECT_EQ(row["args"][i]["key"], std::string(c.args[i].key));
      EXPECT_EQ(row["args"][i]["type"], type_name(c.args[i].type));
    }
    EXPECT_TRUE(static_cast<bool>(c.body)) << "no body";
  }
  EXPECT_EQ(table.size(), 123u) << "every command of the index is registered";
}

// The account services' commands, the support chat's aside.
constexpr const char* kAccountCommands[] = {"request_refund",
                                            "check_refund_eligibility",
                                            "get_me_overview",
                                            "get_me_subscriptions",
                                            "get_billing_overview",
                                            "create_topup",
                                            "purchase_subscription",
                                            "get_subscription_tiers",
                                            "get_billing_purchases",
                                            "get_billing_ledger",
                                            "get_pricing",
                                            "get_referral_mine",
                                            "bind_referral_code",
                                            "start_trial",
                                            "purchase_service",
                                            "purchase_bundle",
                                            "get_skills_summary",
                                            "get_pending_gates",
                                            "get_approval_card",
                                            "approve_task",
                                            "dispatch_pc_task",
                                            "dispatch_server_task",
                                            "list_my_servers",
                                            "server_agent_upgrade",
                                            "get_dispatch_options",
                                            "get_releases",
                                            "list_my_devices",
                                            "get_device_detail",
                                            "list_device_tasks",
                                            "get_device_task_report",
                                            "get_device_treatments",
                                            "get_task_postmortem",
                                            "get_device_activity",
                                            "notify_admin_service",
                                            "list_device_service_requests",
                                            "get_todos",
                                            "list_manager_service_requests",
                                            "dismiss_service_request",
                                            "get_sorvel_metrics",
                                            "get_sorvel_value_ledger",
                                            "get_wow_first_checkup",
                                            "get_wow_monthly_report",
                                            "get_wow_health_radar",
                                            "get_wow_reports",
                                            "submit_feedback",
                                            "list_my_feedback",
                                            "biz_list_teams",
                                            "biz_create_team",
                                            "biz_get_team",
                                            "biz_list_team_devices",
                                            "biz_get_team_report",
                                            "biz_add_team_member",
                                            "biz_remove_team_member",
                                            "biz_assign_team_device",
                                            "biz_unassign_team_device",
                                            "rename_device"};

TEST(CommandTable, HoldsTheAccountServices) {
  std::set<std::string> names;
  for (const auto& c : ipc::command_table()) names.insert(std::string(c.name));
  for (const char* name : kAccountCommands) EXPECT_TRUE(names.contains(name)) << name;
}

// Every group is in the table: a row per commands_<group>.cpp, the groups expected so far, and
// each group's commands all registered. A group left out of table.cpp fails here, not silently.
TEST(CommandTable, HasEveryGroup) {
  std::vector<std::string> rows;
  std::size_t from_groups = 0;
  for (const auto& g : ipc::command_groups()) {
    rows.emplace_back(g.name);
    auto commands = g.commands();
    EXPECT_FALSE(commands.empty()) << g.name;
    from_groups += commands.size();
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"account", "care", "identity", "linkage", "login"}));

  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(KESTRUNE_IPC_SOURCES)) {
    auto name = e.path().filename().string();
    if (name.starts_with("commands_") && name.ends_with(".cpp"))
      files.push_back(name.substr(9, name.size() - 9 - 4));
  }
  std::sort(files.begin(), files.end());
  EXPECT_EQ(rows, files);
  EXPECT_EQ(ipc::command_table().size(), from_groups);
}

// The care engine's 25 commands (diagnosis, treatment, guardian, reinstall, disk cleanup, software
// management, popup guard) are all registered.
TEST(CommandTable, HoldsTheCareEngine) {
  std::set<std::string> names;
  for (const auto& c : ipc::command_table()) names.insert(std::string(c.name));
  const char* care[] = {
      "run_diagnostics",          "request_treatment",       "get_guardian_state",
      "start_reinstall",          "get_reinstall_state",     "resume_reinstall",
      "cancel_reinstall",         "create_reinstall_order",  "recommend_target_os",
      "report_reinstall_outcome", "support_local_treatment", "scan_disk_cleanup",
      "clean_disk_categories",    "winget_status",           "winget_list_installed",
      "winget_list_upgrades",     "winget_upgrade_one",      "winget_uninstall_one",
      "winget_install_one",       "popup_guard_get_state",   "popup_guard_set_enabled",
      "popup_guard_unblock",      "popup_guard_reblock",     "popup_guard_clear_records",
      "popup_guard_refresh_rules"};
  for (const char* name : care) EXPECT_TRUE(names.contains(name)) << name;
}

}  // namespace
