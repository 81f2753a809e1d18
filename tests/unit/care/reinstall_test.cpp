/*
 * Tests how the reinstall state record is saved, read back and cancelled. Saving writes pretty
 * JSON through a temporary file. Reading is strict: it rejects wrong types, out-of-range numbers,
 * repeated members, trailing text and bad UTF-8. Each test runs against a fixed clock, a sandbox
 * with a fake cloud, and a recording app, and the fixture's helpers write and read the state file
 * in the sandbox's data folder. Cancelling a running, waiting or failed run marks it aborted,
 * saves it and sends one progress event; when the run is paid, it first posts an automatic refund
 * request whose outcome is stored in the record. Finished runs, missing or unreadable state and a
 * failed save leave the file, the app and the cloud untouched.
 */
#include "care/reinstall.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/events.h"
#include "base/file.h"
#include "cloud/credentials.h"
#include "cloud/hardware.h"
#include "cloud_sandbox.h"
#include "recording_app.h"
#include "reinstall_text.h"

namespace {

namespace fs = std::filesystem;
using base::log::Level;
using care::OrchestratorState;
using care::RefundRecord;
using care::ReinstallStatus;
using care::ReinstallStep;

// Fixed clock value; sample times are offsets below it, so started_at becomes 1749999400 and
// updated_at 1749999500, as the expected file text shows.
constexpr std::int64_t kOrderTime = 1'750'000'000;
// Log target of the orchestrator's lines; the cancel tests filter warnings and errors by it, and
// the left-alone test checks that nothing was logged under it.
constexpr std::string_view kOrchestrator = "kestrune_client::reinstall::orchestrator";
// Cloud path of the refund request; tests register its answer here and count the requests it
// received.
constexpr const char* kFailPath = "/api/home/reinstall/fail";

// A fully filled running state at the rollback-point step, with one successful and one failed
// history entry and a payment id, so by default it counts as paid. The hardware id is a parameter
// because a refund is only posted when it matches this computer's credentials.
OrchestratorState sample_state(std::string hardware_id = "0123456789abcdef0123456789abcdef") {
  OrchestratorState s;
  s.ctx.hardware_id = std::move(hardware_id);
  s.ctx.target_os = "win11_22h2";
  s.ctx.trial_count = 1;
  s.ctx.current_step = ReinstallStep::Step4_5_RollbackPoint;
  s.ctx.backup_id = "bk-1";
  s.ctx.payment_id = "pay-9";
  s.ctx.started_at = kOrderTime - 600;
  s.status = ReinstallStatus::Running;
  s.message = "正在下载镜像";
  s.history = {{ReinstallStep::Step1_PreCheck, true, "ok", kOrderTime - 590},
               {ReinstallStep::Step3_DataBackup, false, "磁盘已满", kOrderTime - 500}};
  s.updated_at = kOrderTime - 500;
  return s;
}

// Each test gets a fresh clock, sandbox and recording app; the state file lives in the sandbox's
// data folder.
class Reinstall : public ::testing::Test {
 protected:
  fs::path file() const { return box.data_dir() / "reinstall_state.json"; }
  void store(const OrchestratorState& s) {
    // Writes through to_json and dump_pretty, so the stored text has the same form the program
    // saves.
    ASSERT_TRUE(base::write_file_atomic(file(), base::dump_pretty(base::to_json(s))));
  }
  void store_text(std::string_view text) { ASSERT_TRUE(base::write_file_atomic(file(), text)); }
  // Gives nothing both when the file is missing and when its text is rejected; StateFileReading
  // uses this as the accept or reject result.
  std::optional<OrchestratorState> stored() const { return care::load_orchestrator_state(file()); }
  // The fingerprint of the machine running the test; runs stored under it get their refund posted
  // with the sandbox's device credentials.
  static std::string this_computer() { return cloud::compute_hardware_fingerprint().id; }

  test_support::ScopedClock clock{kOrderTime};
  test_support::CloudSandbox box{test_support::Clock::System};
  test_support::RecordingApp app;
};

TEST_F(Reinstall, StateFileReading) {
  // The sample as a free-form JSON value, so single members can be changed or erased by name.
  const auto good = base::to_free(base::to_json(sample_state()));
  // Copies the good record, applies one edit and writes it compactly, so each case differs from a
  // readable record by exactly one change.
  auto with = [&](auto change) {
    auto v = good;
    change(v);
    return base::dump_compact(v);
  };
  // Rules shown by the cases: statuses and steps must match their stored spellings exactly;
  // trial_count must lie in 0..255; times must be whole numbers within signed 64 bits but may be
  // negative; history and each entry's at are required, while refund and support_session_id may be
  // absent; payment_id may be null; unknown members are ignored.
  struct Case {
    const char* what;
    std::string text;
    bool reads;
  } cases[] = {
      {"the whole record", base::dump_pretty(good), true},
      {"status paused", with([](auto& v) { v["status"] = "paused"; }), false},
      {"status in capitals", with([](auto& v) { v["status"] = "Running"; }), false},
      {"step by number", with([](auto& v) { v["ctx"]["current_step"] = 45; }), false},
      {"step in lower case", with([](auto& v) { v["ctx"]["current_step"] = "step1_precheck"; }),
       false},
      {"trial_count 255", with([](auto& v) { v["ctx"]["trial_count"] = 255; }), true},
      {"trial_count 256", with([](auto& v) { v["ctx"]["trial_count"] = 256; }), false},
      {"trial_count -1", with([](auto& v) { v["ctx"]["trial_count"] = -1; }), false},
      {"time as a fraction", with([](auto& v) { v["updated_at"] = 1.5; }), false},
      {"time beyond 64 bits", with([](auto& v) { v["updated_at"] = 18446744073709551615ull; }),
       false},
      {"negative time", with([](auto& v) { v["ctx"]["started_at"] = -1; }), true},
      {"history entry without at", with([](auto& v) { v["history"][0].erase("at"); }), false},
      {"no history", with([](auto& v) { v.erase("history"); }), false},
      {"refund and session absent", with([](auto& v) {
         v.erase("refund");
         v.erase("support_session_id");
       }),
       true},
      {"refund without detail", with([](auto& v) {
         v["refund"] = {{"status", "failed"}, {"at", 1}};
       }),
       false},
      {"payment null", with([](auto& v) { v["ctx"]["payment_id"] = nullptr; }), true},
      {"message not a string", with([](auto& v) { v["message"] = 3; }), false},
      {"an unknown member", with([](auto& v) {
         v["engineer"] = "x";
         v["ctx"]["disk"] = 1;
       }),
       true},
      {"text after the value", base::dump_compact(good) + " {}", false},
      {"a member given twice", base::dump_compact(good).insert(1, R"("message":"x",)"), false},
      {"not UTF-8", with([](auto& v) { v["message"] = "x"; }).replace(0, 0, "\xFF"), false},
      {"UTF-8 broken inside a string",
       [&] {
         // 0xC3 opens a two-byte sequence whose second byte must lie in 0x80..0xBF; 0x28 does not,
         // so only the string's content is invalid while the JSON around it stays intact.
         auto t = with([](auto& v) { v["message"] = "AB"; });
         return t.replace(t.find("AB"), 2, "\xC3\x28");
       }(),
       false},
      {"empty", "", false},
  };
  // Every case overwrites the same file before it is loaded, so no case sees another's text.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    store_text(c.text);
    EXPECT_EQ(stored().has_value(), c.reads);
  }
  // Once the file is gone, loading also gives nothing, and the empty log shows that rejecting a
  // file logs nothing.
  fs::remove(file());
  EXPECT_FALSE(stored().has_value());
  EXPECT_TRUE(box.logs().empty());
}

// The file's form: every member in field order, absent ones as null, steps and statuses by
// name, two-space indent, no line break after the closing brace; IPC gets the same compact.
constexpr std::string_view kSampleStateFile = R"({
  "ctx": {
    "hardware_id": "0123456789abcdef0123456789abcdef",
    "target_os": "win11_22h2",
    "trial_count": 1,
    "current_step": "Step4_5_RollbackPoint",
    "backup_id": "bk-1",
    "rollback_id": null,
    "payment_id": null,
    "started_at": 1749999400
  },
  "status": "running",
  "message": "正在下载镜像",
  "history": [
    {
      "step": "Step1_PreCheck",
      "success": true,
      "message": "ok",
      "at": 1749999410
    },
    {
      "step": "Step3_DataBackup",
      "success": false,
      "message": "磁盘已满",
      "at": 1749999500
    }
  ],
  "refund": null,
  "support_session_id": null,
  "updated_at": 1749999500
})";
constexpr std::string_view kSampleStateCompact =
    R"({"ctx":{"hardware_id":"0123456789abcdef0123456789abcdef","target_os":"win11_22h2",)"
    R"("trial_count":1,"current_step":"Step4_5_RollbackPoint","backup_id":"bk-1",)"
    R"("rollback_id":null,"payment_id":null,"started_at":1749999400},"status":"running",)"
    R"("message":"正在下载镜像","history":[{"step":"Step1_PreCheck","success":true,)"
    R"("message":"ok","at":1749999410},{"step":"Step3_DataBackup","success":false,)"
    R"("message":"磁盘已满","at":1749999500}],"refund":null,"support_session_id":null,)"
    R"("updated_at":1749999500})";

// Saving replaces whatever the file held: the unrelated member written first is gone afterwards.
// payment_id is cleared so that it is written as null.
TEST_F(Reinstall, SaveWritesThePrettyRecordThroughItsTemporaryFile) {
  auto s = sample_state();
  s.ctx.payment_id.reset();
  store_text(R"({"extra":"dropped"})");
  ASSERT_TRUE(care::save_orchestrator_state(file(), s));
  auto text = base::read_file(file()).value_or("");
  EXPECT_EQ(text, kSampleStateFile);
  // These spot checks repeat parts of the full comparison, so a failure points at the broken rule:
  // member order, step by name, nulls for absent members, and no final line break.
  EXPECT_TRUE(text.starts_with("{\n  \"ctx\": {\n    \"hardware_id\": "));
  EXPECT_NE(text.find("\"current_step\": \"Step4_5_RollbackPoint\""), std::string::npos);
  EXPECT_NE(text.find("\"payment_id\": null"), std::string::npos);
  EXPECT_NE(text.find("\"refund\": null,\n  \"support_session_id\": null"), std::string::npos);
  EXPECT_FALSE(text.ends_with("\n"));
  EXPECT_EQ(stored(), s);
  // The saved file gets mode 0600.
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // Only the state file remains in the folder, so the temporary file used while saving was renamed
  // into place.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(box.data_dir())) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"reinstall_state.json"});
  // The compact text the state commands answer has the same members and order, without
  // indentation.
  EXPECT_EQ(care_test::write_orchestrator_state(s), kSampleStateCompact);
}

TEST_F(Reinstall, WithoutADataFolderTheStateLivesUnderTheWorkingDirectory) {
  box.set_env("XDG_DATA_HOME", std::nullopt);
  box.set_env("HOME", std::nullopt);
  // Without XDG_DATA_HOME or HOME, the state path is relative and resolves against the working
  // directory.
  EXPECT_EQ(care::reinstall_state_path(), fs::path("kestrune/reinstall_state.json"));
  // The working directory is restored before any assertion, so a failing check cannot leave later
  // tests in the sandbox root.
  auto old_cwd = fs::current_path();
  fs::current_path(box.root());
  auto s = sample_state();
  auto saved = care::save_orchestrator_state(care::reinstall_state_path(), s);
  auto read = care::load_orchestrator_state(care::reinstall_state_path());
  fs::current_path(old_cwd);
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ(read, s);
  // Saving created the missing relative folder under the working directory.
  EXPECT_TRUE(fs::is_regular_file(box.root() / "kestrune" / "reinstall_state.json"));
}

// One cancel scenario: the status and payment of the stored run, its refund record before the
// cancel, the cloud's answer, and the refund record expected afterwards.
struct CancelCase {
  const char* what;
  ReinstallStatus status;
  bool paid;
  std::optional<RefundRecord> refund_before;
  std::optional<fake_cloud::Reply> answer;  // none: no request may be made
  std::optional<RefundRecord> refund_after;
  std::string refund_error = {};  // the failure logged, if any
};

TEST_F(Reinstall, CancelOpenRuns) {
  box.log_in();
  const RefundRecord failed_before{"failed", "自动退款未成功（x），请联系客服人工退款", 5};
  const RefundRecord completed_before{"completed", "已自动退款（即时退回额度池，退款单号 r0）", 5};
  // Build refund records stamped with the clock time, with the detail text the program writes
  // around the refund id or the failure reason.
  auto completed = [](std::string id) {
    return RefundRecord{"completed", "已自动退款（即时退回额度池，退款单号 " + id + "）",
                        kOrderTime};
  };
  auto failed = [](std::string why) {
    return RefundRecord{"failed", "自动退款未成功（" + why + "），请联系客服人工退款", kOrderTime};
  };
  // Unpaid runs and runs already refunded send no request. A 404 counts as refunded under
  // no_active_order; a success without a string refund_id counts as refunded under unknown. An
  // earlier failed refund is retried. A refusal or an undecodable body stores a failed refund and
  // logs an error.
  const CancelCase cases[] = {
      {"running, unpaid", ReinstallStatus::Running, false, std::nullopt, std::nullopt,
       std::nullopt},
      {"running, paid", ReinstallStatus::Running, true, std::nullopt,
       fake_cloud::json(200, R"({"refund_id":"rf-77"})"), completed("rf-77")},
      {"waiting_manual, no order left", ReinstallStatus::WaitingManual, true, std::nullopt,
       fake_cloud::json(404, R"({"detail":"no order"})"), completed("no_active_order")},
      {"failed, earlier refund failed", ReinstallStatus::Failed, true, failed_before,
       fake_cloud::json(200, "{}"), completed("unknown")},
      {"failed, refunded already", ReinstallStatus::Failed, true, completed_before, std::nullopt,
       completed_before},
      {"refund id not a string", ReinstallStatus::Running, true, std::nullopt,
       fake_cloud::json(201, R"({"refund_id":123})"), completed("unknown")},
      {"refused", ReinstallStatus::Running, true, std::nullopt,
       fake_cloud::json(409, R"({"detail":"订单已结算"})"), failed("订单已结算（409 Conflict）"),
       "订单已结算（409 Conflict）"},
      {"answer not JSON", ReinstallStatus::Running, true, std::nullopt, fake_cloud::json(200, "ok"),
       failed("error decoding response body"), "error decoding response body"},
  };
  // Requests, logs and app events are cleared for each case, so the counts below belong to this
  // case only.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    box.cloud().clear_requests();
    box.clear_logs();
    app.clear();
    auto before = sample_state(this_computer());
    before.status = c.status;
    if (!c.paid) before.ctx.payment_id.reset();
    before.refund = c.refund_before;
    store(before);
    // With no answer registered, the case expects that no request is made at all.
    if (c.answer) box.cloud().on("POST", kFailPath, *c.answer);

    auto after = care::cancel_reinstall(app);
    ASSERT_TRUE(after.has_value()) << after.error();
    // Only status, message, refund and updated_at change; ctx and history stay as stored, and the
    // returned state equals the one saved to the file.
    auto expected = before;
    expected.status = ReinstallStatus::Aborted;
    expected.message = "用户已取消重装";
    expected.refund = c.refund_after;
    expected.updated_at = kOrderTime;
    EXPECT_EQ(*after, expected);
    EXPECT_EQ(stored(), expected);
    // Exactly one progress event, whose payload is the JSON of the new state.
    ASSERT_EQ(app.events(base::events::kReinstallProgress).size(), 1u);
    EXPECT_EQ(app.events(base::events::kReinstallProgress)[0], base::to_json(expected));

    auto requests = box.cloud().requests(kFailPath);
    // Without a refund attempt, nothing is logged either.
    if (!c.answer) {
      EXPECT_TRUE(requests.empty());
      EXPECT_TRUE(box.logs().empty());
      continue;
    }
    ASSERT_EQ(requests.size(), 1u);
    // The refund body is compared as exact text, so the member order hardware_id, reason,
    // target_os is part of the contract.
    EXPECT_EQ(requests[0].body, R"({"hardware_id":")" + this_computer() +
                                    R"(","reason":"用户取消重装","target_os":"win11_22h2"})");
    EXPECT_EQ(requests[0].header("authorization"), "Bearer device-token");
    // Every attempt logs one warning before posting; an error line follows only when the refund
    // failed.
    EXPECT_EQ(box.messages(Level::Warn, kOrchestrator),
              std::vector<std::string>{"[reinstall] 触发自动退款: 用户取消重装"});
    std::vector<std::string> errors;
    if (!c.refund_error.empty()) errors.push_back("[reinstall] 自动退款失败: " + c.refund_error);
    EXPECT_EQ(box.messages(Level::Error, kOrchestrator), errors);
  }
}

TEST_F(Reinstall, RefundGoesUnderTheRunsHardwareId) {
  box.log_in();  // credentials of this computer only
  // The run's hardware id differs from this computer's, so no refund is posted. The refund is
  // recorded as failed with the not-logged-in reason, and the run is still aborted.
  store(sample_state("ffffffffffffffffffffffffffffffff"));
  auto after = care::cancel_reinstall(app);
  ASSERT_TRUE(after.has_value());
  ASSERT_TRUE(after->refund.has_value());
  EXPECT_EQ(after->refund->status, "failed");
  EXPECT_EQ(after->refund->detail,
            "自动退款未成功（未登录，请先用手机号 + 验证码登录），请联系客服人工退款");
  EXPECT_TRUE(box.cloud().requests(kFailPath).empty());
  EXPECT_EQ(after->status, ReinstallStatus::Aborted);
}

TEST_F(Reinstall, FinalRunsAndMissingStateAreLeftAlone) {
  box.log_in();
  // Completed and aborted runs come back unchanged, and their file bytes are not rewritten.
  for (auto status : {ReinstallStatus::Completed, ReinstallStatus::Aborted}) {
    auto s = sample_state(this_computer());
    s.status = status;
    store(s);
    const auto bytes = base::read_file(file()).value_or("?");
    auto after = care::cancel_reinstall(app);
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(*after, s);
    EXPECT_EQ(base::read_file(file()).value_or(""), bytes);
  }
  // A missing file and a file that cannot be read both give the same no-active-task error.
  fs::remove(file());
  auto none = care::cancel_reinstall(app);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), "没有进行中的重装任务");
  store_text(R"({"status":"running"})");
  auto unreadable = care::cancel_reinstall(app);
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error(), "没有进行中的重装任务");
  // None of these paths sends an event, calls the cloud or logs under the orchestrator target.
  EXPECT_TRUE(app.calls().empty());
  EXPECT_TRUE(box.cloud().requests().empty());
  for (const auto& line : box.logs()) EXPECT_NE(line.target, kOrchestrator) << line.message;
}

// An unpaid run, so the only side effects left are the save and the event.
TEST_F(Reinstall, AFailedSaveSendsNoEventAndKeepsTheOldState) {
  auto s = sample_state();
  s.ctx.payment_id.reset();
  store(s);
  const auto bytes = base::read_file(file()).value_or("?");
  // A directory in place of the temporary file makes the atomic save fail; on Linux renaming a
  // file over a directory gives error 21, which the error text carries.
  fs::create_directories(box.data_dir() / "reinstall_state.json.tmp" / "in-the-way");
  auto after = care::cancel_reinstall(app);
  ASSERT_FALSE(after.has_value());
  EXPECT_NE(after.error().find("(os error 21)"), std::string::npos) << after.error();
  // After the failed save, the old file bytes remain and no event was sent.
  EXPECT_EQ(base::read_file(file()).value_or(""), bytes);
  EXPECT_TRUE(app.calls().empty());
}

}  // namespace
