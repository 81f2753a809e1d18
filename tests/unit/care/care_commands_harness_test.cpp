// The reinstall, software and popup-guard commands end to end: the headless harness runs them from
// the real table through the dispatcher (the asynchronous ones on the task runtime), in the
// sandbox's home, against the fake cloud's sample routes.
#ifdef KESTRUNE_HARNESS_PATH
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "base/file.h"
#include "care/popup_guard.h"
#include "care/reinstall.h"
#include "cloud/hardware.h"
#include "cloud_sandbox.h"
#include "fake_care.h"
#include "harness.h"
#include "reinstall_text.h"

namespace {

namespace fs = std::filesystem;
using test_support::run_harness;

// One sandbox per test on the system clock, so the times the commands write are real ones. Every
// harness run in a test shares its home, data folder and fake cloud.
class CareCommands : public ::testing::Test {
 protected:
  // The care routes are registered before any test body runs; a test that needs another reply
  // replaces a route with on().
  CareCommands() { fake_cloud::add_care_routes(box.cloud()); }

  fs::path state_file() const { return box.data_dir() / "reinstall_state.json"; }
  fs::path guard_file() const { return box.data_dir() / "popup_guard.json"; }

  // A paid run of this computer, still running.
  care::OrchestratorState open_run() const {
    care::OrchestratorState s;
    // Computed here the same way the commands compute it, so the stored run counts as this
    // computer's run.
    s.ctx.hardware_id = cloud::compute_hardware_fingerprint().id;
    s.ctx.target_os = "win10_ltsc_2021";
    s.ctx.current_step = care::ReinstallStep::Step7_ImageDownload;
    // pay-ro-1 is the payment id of the order the fake cloud creates, which lets cancelling this
    // run find that order to refund.
    s.ctx.payment_id = "pay-ro-1";
    s.ctx.started_at = 1'750'000'000;
    // An unfinished, waiting status, which a cancellation can still move to Aborted.
    s.status = care::ReinstallStatus::WaitingManual;
    s.message = "等待工程师接管";
    s.updated_at = 1'750'000'100;
    return s;
  }
  void store(const care::OrchestratorState& s) {
    // Uses the pretty form and an atomic write, the same form the cancel test expects the commands
    // to leave in the file.
    ASSERT_TRUE(base::write_file_atomic(state_file(), base::dump_pretty(base::to_json(s))));
  }

  test_support::CloudSandbox box{test_support::Clock::System};
};

TEST_F(CareCommands, PopupGuardCommands) {
  // With no guard file the state has only the seven built-in rules and empty records and
  // whitelist; supported is false on this platform.
  auto state = run_harness("popup_guard_get_state", "{}");
  EXPECT_EQ(state.exit_code, 0);
  EXPECT_EQ(state.out,
            R"({"supported":false,"enabled":false,"rules_count":7,"records":[],"whitelist":[]})");

  // Each run is a new process: the second one loads the first one's file.
  for (int i = 0; i < 2; ++i) {
    auto unblock = run_harness("popup_guard_unblock", R"({"key":"kugou|今日推荐"})");
    EXPECT_EQ(unblock.exit_code, 0);
    EXPECT_EQ(unblock.out, "null");
  }
  auto enable = run_harness("popup_guard_set_enabled", R"({"enabled":true})");
  // Unlike unblock, enabling is refused on this platform: the error text becomes the output and
  // the exit code is 1.
  EXPECT_EQ(enable.exit_code, 1);
  EXPECT_EQ(enable.out, "弹窗拦截目前仅支持 Windows 设备");
  auto missing = run_harness("popup_guard_set_enabled", "{}");
  // Argument errors are reported before the command runs; the message names the key, the command
  // and the decoder's reason.
  EXPECT_EQ(missing.out,
            "invalid args `enabled` for command `popup_guard_set_enabled`: command "
            "popup_guard_set_enabled missing required key enabled");
  auto mistyped = run_harness("popup_guard_unblock", R"({"key":1})");
  EXPECT_EQ(mistyped.out,
            "invalid args `key` for command `popup_guard_unblock`: invalid type: integer `1`, "
            "expected a string");

  // KESTRUNE_LOG=info lets the info line reach err. The answer is the number of usable rules in
  // the sample, and the count rises from 7 to 9: the built-in seven plus the two remote rules.
  auto refresh = run_harness("popup_guard_refresh_rules", "{}", {{"KESTRUNE_LOG", "info"}});
  EXPECT_EQ(refresh.exit_code, 0) << refresh.err;
  EXPECT_EQ(refresh.out, std::to_string(fake_cloud::kSampleUsablePopupRules));
  EXPECT_NE(refresh.err.find("[popup_guard] 远端规则已更新：2 条"), std::string::npos);
  auto after = run_harness("popup_guard_get_state", "{}");
  EXPECT_EQ(
      after.out,
      R"({"supported":false,"enabled":false,"rules_count":9,"records":[],"whitelist":["kugou|今日推荐"]})");

  // Reblocking empties the whitelist again and clearing empties the records, but the file still
  // keeps both fetched remote rules.
  ASSERT_TRUE(run_harness("popup_guard_reblock", R"({"key":"kugou|今日推荐"})").exit_code == 0);
  ASSERT_TRUE(run_harness("popup_guard_clear_records", "{}").exit_code == 0);
  auto file = base::parse_as<care::GuardConfig>(base::read_file(guard_file()).value_or(""));
  ASSERT_TRUE(file.has_value());
  EXPECT_TRUE(file->whitelist.empty());
  EXPECT_EQ(file->remote_rules.size(), 2u);
}

TEST_F(CareCommands, SoftwareCommandsRunOnTheTaskRuntime) {
  // Each case gives the command, its arguments, the exit code and the output. Status answers with
  // exit 0 and the two lists fail with exit 1. The single-package commands exit 0 with ok false
  // and echo the id as given, even when it is empty or has a space. The version is checked before
  // the platform: null passes to the platform message, 1.2 beta fails on its space, and a number
  // is a type error.
  test_support::expect_harness_cases({
      {"winget_status", "{}", 0, R"({"supported":false,"available":false,"version":null})"},
      {"winget_list_installed", "{}", 1, "软件管理目前仅支持 Windows 设备"},
      {"winget_list_upgrades", "{}", 1, "软件管理目前仅支持 Windows 设备"},
      {"winget_upgrade_one", R"({"id":""})", 0,
       R"({"ok":false,"id":"","message":"软件管理目前仅支持 Windows 设备"})"},
      {"winget_uninstall_one", R"({"id":"x y"})", 0,
       R"({"ok":false,"id":"x y","message":"软件管理目前仅支持 Windows 设备"})"},
      {"winget_install_one", R"({"id":"abc.def","version":null})", 0,
       R"({"ok":false,"id":"abc.def","message":"软件管理目前仅支持 Windows 设备"})"},
      {"winget_install_one", R"({"id":"abc.def","version":"1.2 beta"})", 0,
       R"({"ok":false,"id":"abc.def","message":"「1.2 beta」不是合法的版本号（只允许字母数字与 ._-）"})"},
      {"winget_install_one", R"({"id":"abc.def","version":5})", 1,
       "invalid args `version` for command `winget_install_one`: invalid type: integer `5`, "
       "expected a string"},
      {"winget_upgrade_one", "{}", 1,
       "invalid args `id` for command `winget_upgrade_one`: command winget_upgrade_one missing "
       "required key id"},
  });
}

TEST_F(CareCommands, ReinstallQueriesAndRecommendation) {
  // With no state file the answer is null; once a run is stored, the answer is that state as
  // care_test writes it.
  EXPECT_EQ(run_harness("get_reinstall_state", "{}").out, "null");
  auto s = open_run();
  store(s);
  EXPECT_EQ(run_harness("get_reinstall_state", "{}").out, care_test::write_orchestrator_state(s));
  // Both start and resume are refused on this platform even with a run on disk; start without
  // targetOs also ends with exit 1.
  for (const auto& [command, args] : std::map<std::string, std::string>{
           {"start_reinstall", R"({"targetOs":"win11_22h2"})"}, {"resume_reinstall", "{}"}}) {
    auto run = run_harness(command, args);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "一键重装系统目前仅支持 Windows 设备");
  }
  EXPECT_EQ(run_harness("start_reinstall", "{}").exit_code, 1);

  // 16384 MB of RAM and a 50 GB disk on Windows 11 Home give a downgrade to Win10. The output is a
  // JSON string holding the recommendation's JSON, hence the escaped quotes.
  auto rec = run_harness(
      "recommend_target_os",
      R"({"cpuModel":"AMD Ryzen 5 5600X 6-Core Processor","ramMb":16384,"diskGb":50,"currentOs":"Windows 11 Home"})");
  EXPECT_EQ(rec.exit_code, 0);
  EXPECT_EQ(
      rec.out,
      R"("{\"target\":\"Win10\",\"reason\":\"硬件跑 Windows 11 吃力，降到 Windows 10 更流畅（降级焕新）\",\"is_downgrade\":true}")");
  // ramMb is decoded as an unsigned 64-bit number, so -1 is refused before any recommendation is
  // made.
  auto negative = run_harness("recommend_target_os",
                              R"({"cpuModel":"x","ramMb":-1,"diskGb":50,"currentOs":"x"})");
  EXPECT_EQ(negative.out,
            "invalid args `ramMb` for command `recommend_target_os`: invalid value: integer `-1`, "
            "expected u64");
}

TEST_F(CareCommands, OrderAnswersThePurchaseOutcome) {
  const auto placed = run_harness("create_reinstall_order", R"({"targetOs":"win11_22h2"})");
  EXPECT_EQ(placed.exit_code, 1);
  EXPECT_EQ(placed.out, "下单请求失败: 未登录，请先用手机号 + 验证码登录");
  EXPECT_TRUE(box.cloud().requests().empty());

  box.log_in();
  // The order goes under a fresh reading of the id, even when another one is cached.
  auto cached = cloud::compute_hardware_fingerprint();
  const auto fresh_id = cached.id;
  cached.id = "ffffffffffffffffffffffffffffffff";
  ASSERT_TRUE(cloud::save_cached_fingerprint(cached));
  auto ok = run_harness("create_reinstall_order", R"({"targetOs":"win11_22h2"})",
                        {{"KESTRUNE_LOG", "info"}});
  EXPECT_EQ(ok.exit_code, 0) << ok.err;
  EXPECT_EQ(
      ok.out,
      R"({"ok":true,"insufficient_balance":false,"detail":"",)"
      R"("data":{"amount":49,"order_id":"ro-1","payment_id":"pay-ro-1","status":"paid","target_os":"win11_22h2"}})");
  EXPECT_NE(ok.err.find("[reinstall] 后端订单已创建（备份闸门已过，额度池扣减）"),
            std::string::npos);
  auto sent = box.cloud().requests("/api/home/reinstall/create");
  ASSERT_EQ(sent.size(), 1u);
  // The body holds backup_acknowledged set to true, the fresh id and the target. The bearer token
  // is the device token that log_in stored.
  EXPECT_EQ(sent[0].body, R"({"backup_acknowledged":true,"hardware_id":")" + fresh_id +
                              R"(","target_os":"win11_22h2"})");
  EXPECT_EQ(sent[0].header("authorization"), "Bearer device-token");

  // The reply the create route gives, followed by the expected exit code, output and log line.
  struct Case {
    fake_cloud::Reply reply;
    int exit_code;
    std::string out;
    std::string log;  // the order's log line, if any
  } cases[] = {
      {fake_cloud::json(402, R"({"detail":"额度池余额不足 49 元"})"), 0,
       R"({"ok":false,"insufficient_balance":true,"detail":"额度池余额不足 49 元","data":null})",
       "[reinstall] 下单需先充值: 额度池余额不足 49 元"},
      {fake_cloud::json(402, "{}"), 0,
       R"({"ok":false,"insufficient_balance":true,"detail":"余额不足，请先充值","data":null})",
       "[reinstall] 下单需先充值: 余额不足，请先充值"},
      {fake_cloud::json(400, R"({"detail":"不支持的目标系统"})"), 1,
       "不支持的目标系统（400 Bad Request）", ""},
      {fake_cloud::json(200, "paid"), 1, "error decoding response body", ""},
  };
  // A 402 is an answer, not a failure: exit 0 with insufficient_balance true and the cloud's
  // detail, or a default detail when the body has none. A 400 fails with its detail and status
  // text. A 200 whose body is not JSON fails to decode.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    box.cloud().on("POST", "/api/home/reinstall/create", c.reply);
    auto run = run_harness("create_reinstall_order", R"({"targetOs":"win10_ltsc_2021"})",
                           {{"KESTRUNE_LOG", "info"}});
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(run.out, c.out);
    // Failed orders log no [reinstall] line at all.
    if (c.log.empty()) {
      EXPECT_EQ(run.err.find("[reinstall]"), std::string::npos) << run.err;
    } else {
      EXPECT_NE(run.err.find(c.log), std::string::npos) << run.err;
    }
  }
  EXPECT_FALSE(fs::exists(state_file()));  // the order keeps no reinstall state
}

TEST_F(CareCommands, CancelRefundsSavesAndTellsThePage) {
  box.log_in();
  // A paid order for this computer, then its run is cancelled: the cloud refunds that order.
  ASSERT_EQ(run_harness("create_reinstall_order", R"({"targetOs":"win10_ltsc_2021"})").exit_code,
            0);
  auto s = open_run();
  store(s);
  // The refund line below appears even under KESTRUNE_LOG=warn, so it is logged at warn or above.
  auto first = run_harness("cancel_reinstall", "{}", {{"KESTRUNE_LOG", "warn"}});
  ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
  auto answered = base::parse_as<care::OrchestratorState>(first.out);
  ASSERT_TRUE(answered.has_value()) << first.out;
  EXPECT_EQ(answered->status, care::ReinstallStatus::Aborted);
  EXPECT_EQ(answered->message, "用户已取消重装");
  ASSERT_TRUE(answered->refund.has_value());
  EXPECT_EQ(answered->refund->detail, "已自动退款（即时退回额度池，退款单号 rf-ro-1）");
  // The page got the same state as the answer, and the file holds it in its pretty form.
  EXPECT_NE(first.err.find("event reinstall-progress " + first.out + "\n"), std::string::npos)
      << first.err;
  EXPECT_NE(first.err.find("[reinstall] 触发自动退款: 用户取消重装"), std::string::npos);
  EXPECT_EQ(base::read_file(state_file()).value_or(""),
            base::dump_pretty(base::to_json(*answered)));

  // A cancelled run is final: the second cancellation changes, sends and emits nothing.
  box.cloud().clear_requests();
  // Only requests made after the clear count.
  auto second = run_harness("cancel_reinstall", "{}");
  EXPECT_EQ(second.out, first.out);
  EXPECT_EQ(second.err.find("event "), std::string::npos);
  EXPECT_TRUE(box.cloud().requests().empty());
}

TEST_F(CareCommands, ALinkAtTheTemporaryNameIsNotFollowed) {
  auto s = open_run();
  // There is no payment id and the box is not logged in, which leaves the state write as the step
  // under test.
  s.ctx.payment_id.reset();
  store(s);
  const auto before = base::read_file(state_file()).value_or("?");
  auto victim = box.root() / "victim.txt";
  ASSERT_TRUE(base::write_file_atomic(victim, "not yours"));
  // The link sits at the state file's name plus .tmp, where the new state is written before it is
  // renamed over the state file.
  fs::create_symlink(victim, box.data_dir() / "reinstall_state.json.tmp");

  auto run = run_harness("cancel_reinstall", "{}");
  EXPECT_EQ(run.exit_code, 1);
  // The write refuses to open through the link and fails with ELOOP. Nothing is emitted, the
  // link's target is untouched and the old state stays in place.
  EXPECT_EQ(run.out, "Too many levels of symbolic links (os error 40)");
  EXPECT_EQ(run.err.find("event "), std::string::npos);
  EXPECT_EQ(base::read_file(victim).value_or(""), "not yours");
  EXPECT_EQ(base::read_file(state_file()).value_or(""), before);
}

#ifdef KESTRUNE_KILL_AT_RENAME_LIB
TEST_F(CareCommands, AKillBeforeTheRenameLeavesTheOldStateReadable) {
  auto s = open_run();
  s.ctx.payment_id.reset();
  store(s);
  const auto before = base::read_file(state_file()).value_or("?");
  // The preloaded library kills the process at the rename onto a path ending in
  // /reinstall_state.json. The ASAN_OPTIONS setting lets ASan builds accept a preload placed ahead
  // of ASan's runtime.
  auto killed = run_harness("cancel_reinstall", "{}",
                            {{"LD_PRELOAD", KESTRUNE_KILL_AT_RENAME_LIB},
                             {"KESTRUNE_TEST_KILL_AT_RENAME", "/reinstall_state.json"},
                             {"ASAN_OPTIONS", "verify_asan_link_order=0"}});
  EXPECT_EQ(killed.exit_code, -1) << killed.out << killed.err;  // ended by the signal
  EXPECT_EQ(killed.out, "");
  // The whole new state waits in the temporary file; the state file is the old one.
  auto pending = base::parse_as<care::OrchestratorState>(
      base::read_file(box.data_dir() / "reinstall_state.json.tmp").value_or(""));
  ASSERT_TRUE(pending.has_value());
  EXPECT_EQ(pending->status, care::ReinstallStatus::Aborted);
  EXPECT_EQ(base::read_file(state_file()).value_or(""), before);
  EXPECT_EQ(run_harness("get_reinstall_state", "{}").out, care_test::write_orchestrator_state(s));

  // The next cancellation reuses the leftover and completes.
  auto again = run_harness("cancel_reinstall", "{}");
  // Without the preload the cancellation completes, and no temporary file is left behind.
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_EQ(care::load_orchestrator_state(state_file())->status, care::ReinstallStatus::Aborted);
  EXPECT_FALSE(fs::exists(box.data_dir() / "reinstall_state.json.tmp"));
}
#endif

}  // namespace
#endif
