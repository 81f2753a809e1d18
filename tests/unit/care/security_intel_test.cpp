/*
 * Tests the security-intel checks. Keyword lists are merged and matched against process names;
 * fixture processes are scanned for keyword hits, which are uploaded. Executables are sampled for
 * reputation queries by file hash, and hashing has limits on what files it reads. The intel cache
 * is refreshed from the cloud, read strictly from its file, and refreshed in a loop with a
 * configurable interval. Scans read a fixture system tree through ReaderScope and call a fake
 * cloud in a sandbox. Hit uploads and reputation queries from a scan happen in the background, so
 * tests wait for the requests and log lines before checking them. Expected digests come from the
 * sha256sum tool rather than from the program's own hashing.
 */
#include "care/security_intel.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "base/file.h"
#include "base/process.h"
#include "cloud_sandbox.h"
#include "reader_scope.h"
#include "system_tree.h"

namespace {

namespace fs = std::filesystem;
using base::log::Level;
using care::IntelCache;
using test_support::FakeProcess;
using test_support::SystemTree;

using test_support::kNow;
// Cloud paths held as strings for comparing with recorded requests.
const std::string kIntelPath(care::kSecurityIntelPath);
const std::string kHitsPath(care::kIntelHitsPath);
const std::string kReputationPath(care::kReputationPath);

// SHA-256 as sha256sum computes it, independent of the program's own hashing.
std::string sha256sum_file(const fs::path& file) {
  // The first 64 characters of sha256sum's output are the hex digest; the result is empty when the
  // tool cannot be run.
  auto run = base::run_program({"sha256sum", file.string()}, std::chrono::seconds(20));
  return run ? run->out.substr(0, 64) : "";
}
unsigned first_digest_byte(const std::string& text) {
  // printf %s adds no newline, so only the text itself is hashed; the first two hex digits give a
  // byte from 0 to 255, and 999 lies outside that range when the tool fails.
  auto run = base::run_program({"sh", "-c", "printf %s \"$0\" | sha256sum", text},
                               std::chrono::seconds(20));
  return run ? std::stoul(run->out.substr(0, 2), nullptr, 16) : 999;
}

class IntelTest : public ::testing::Test {
 protected:
  // Logs in at construction so cloud calls carry the device token.
  IntelTest() { box.log_in(); }
  // Tests that read a fixture machine log in again under its hardware id.
  void cache(const IntelCache& c) {
    ASSERT_TRUE(
        base::write_file_atomic(*care::intel_cache_path(), base::dump_pretty(base::to_json(c))));
  }
  // Writes a file whose contents decide the digest that scans and reputation queries use.
  fs::path program(const std::string& name, const std::string& content) {
    auto path = box.root() / "bin" / name;
    EXPECT_TRUE(base::write_file_atomic(path, content));
    return path;
  }
  // Parses each recorded hit upload body; a body that is not JSON would make the dereference
  // invalid.
  std::vector<base::Json> hit_bodies() {
    std::vector<base::Json> out;
    for (const auto& r : box.cloud().requests(kHitsPath)) out.push_back(*base::parse_json(r.body));
    return out;
  }
  test_support::CloudSandbox box{test_support::Clock::System};
  SystemTree tree;
};

TEST(IntelKeywords, MergeAndMatch) {
  const std::vector<std::string> builtin = {"DriverBooster", "2345", "hao123"};
  // Merging keeps the built-in list first, then appends cloud keywords not already present,
  // comparing case-insensitively; empty strings are dropped, but a keyword of blanks is kept.
  auto merged = care::merge_keywords(builtin, {"DRIVERBOOSTER", "", "  ", "CleanMaster", "2345"});
  EXPECT_EQ(merged,
            (std::vector<std::string>{"DriverBooster", "2345", "hao123", "  ", "CleanMaster"}));
  struct Case {
    const char* name;
    std::optional<std::string> keyword;
  };
  // Matching is a case-insensitive substring test in list order; "clean master" misses because of
  // the space.
  const Case cases[] = {
      {"driverbooster.exe", "DriverBooster"},
      {"My DRIVERBOOSTER", "DriverBooster"},
      {"hao123_2345", "2345"},  // the first keyword of the list that matches
      {"clean master", std::nullopt},
      {"two  blanks", "  "},  // a keyword of blanks only matches blanks
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(care::match_keyword(c.name, merged), c.keyword);
  }
  // The built-in list sizes are fixed here, so changing either list means changing these counts.
  EXPECT_EQ(care::builtin_suspicious_keywords().size(), 12u);
  EXPECT_EQ(care::builtin_auto_uninstall_keywords().size(), 10u);
}

// Each call reads the cache anew, so a cache written in the middle of the test takes effect at the
// next call.
TEST_F(IntelTest, AutoUninstallReadsTheCacheEachTime) {
  EXPECT_TRUE(care::is_auto_uninstall("wpscloudsvr.exe"));
  EXPECT_FALSE(care::is_auto_uninstall("WPSCloud"));  // suspicious, not auto-uninstall
  EXPECT_FALSE(care::is_auto_uninstall("baidunetdisk"));
  cache({.auto_uninstall_keywords = {"BaiduNetdisk"}});
  EXPECT_TRUE(care::is_auto_uninstall("baidunetdisk"));
}

// Five fixture processes: a readable hit, a hit whose path is not UTF-8, a hit whose file is
// missing, a process with no hit, and a process without an executable.
TEST_F(IntelTest, ProcessScanFindsHitsAndUploadsThem) {
  tree.put("etc/os-release", "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n");
  auto booster = program("DriverBoosterHelper", "booster bytes");
  tree.process({40, "DriverBoosterHe", booster.string()});
  tree.process({41, "Baidu Sync", std::string("/opt/baidu/\xff\xfe")});  // path not UTF-8
  tree.process({42, "hao123-tray", "/opt/gone/hao123-tray"});            // cannot be read
  tree.process({43, "bash", "/usr/bin/bash"});
  tree.process({44, "kthreadd", std::nullopt});
  // A share of 0 samples nothing for reputation, so only the hit upload reaches the cloud.
  cache({.reputation_sample_pct = 0});
  box.cloud().on("POST", kHitsPath, fake_cloud::json(200, "{}"));
  care_test::ReaderScope reader(tree);
  box.log_in();  // for the hardware id of the fixture machine

  auto scan = care::scan_security_processes();
  // Three hits give high severity, and the evidence line carries the count; the non-UTF-8 path is
  // reported as empty.
  EXPECT_EQ(scan.severity, "high");
  EXPECT_TRUE(scan.detected);
  EXPECT_EQ(scan.evidence, std::vector<std::string>{"检测到 3 个可疑软件"});
  EXPECT_EQ(scan.findings,
            (std::vector<care::ScanFinding>{
                {"DriverBoosterHelper", booster.string(), "已知流氓软件特征", 40, false, 0},
                {"Baidu Sync", "", "已知流氓软件特征", 41, false, 0},
                {"hao123-tray", "/opt/gone/hao123-tray", "已知流氓软件特征", 42, false, 0}}));

  // The upload runs in the background, so the test waits for the request and then for its log
  // line.
  ASSERT_TRUE(box.cloud().wait_for(kHitsPath, 1, std::chrono::seconds(20)));
  ASSERT_TRUE(box.wait_for_log("[security_intel] 已上报 3 条命中样本"));
  auto sent = box.cloud().requests(kHitsPath);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("authorization"), "Bearer device-token");
  // The keyword sent is the matched list entry. A digest is sent only for the readable file, and
  // severe is decided per hit. The os string is built from the fixture os-release as Linux, then
  // VERSION_ID, then NAME.
  EXPECT_EQ(sent[0].body,
            R"({"hits":[{"keyword":"DriverBooster","object_type":"process",)"
            R"("object_name":"DriverBoosterHelper","sha256":")" +
                sha256sum_file(booster) +
                R"(","severe":true},{"keyword":"baidu","object_type":"process",)"
                R"("object_name":"Baidu Sync","severe":false},{"keyword":"hao123",)"
                R"("object_type":"process","object_name":"hao123-tray","severe":true}],)"
                R"("os":"Linux 12 Debian GNU/Linux"})");
  EXPECT_TRUE(box.cloud().requests(kReputationPath).empty());
}

TEST_F(IntelTest, NoHitNoUpload) {
  tree.process({43, "bash", "/usr/bin/bash"});
  cache({.reputation_sample_pct = 0});
  care_test::ReaderScope reader(tree);
  auto scan = care::scan_security_processes();
  EXPECT_EQ(scan.severity, "low");
  EXPECT_FALSE(scan.detected);
  EXPECT_TRUE(scan.evidence.empty());
  EXPECT_TRUE(scan.findings.empty());
  // Nothing was started that could still send: the cloud has seen nothing.
  EXPECT_TRUE(box.cloud().requests().empty());
}

// Reputation candidates are readable executables without a keyword hit; Windows system paths in
// either slash style and letter case are skipped. A share of 100 samples every candidate.
TEST_F(IntelTest, ReputationOfEverySampledExecutable) {
  auto good = program("good-tool", "good");
  auto bad = program("miner", "bad");
  auto quiet = program("quiet", "quiet");
  auto odd = program("odd", "odd");
  auto good_sum = sha256sum_file(good), bad_sum = sha256sum_file(bad),
       quiet_sum = sha256sum_file(quiet), odd_sum = sha256sum_file(odd);
  tree.process({50, "good-tool", good.string()});
  tree.process({51, "miner", bad.string()});
  tree.process({52, "quiet", quiet.string()});
  tree.process({57, "odd", odd.string()});
  tree.process({53, "DriverEasy", program("de", "x").string()});  // a keyword hit: no candidate
  tree.process({54, "svchost.exe", "C:/WINDOWS/system32/svchost.exe"});
  tree.process({55, "explorer.exe", "c:\\windows\\explorer.exe"});
  tree.process({56, "unreadable", "/opt/none/unreadable"});
  // Only the exact verdict hit counts: the miner's answer is a severe hit, the capitalised HIT and
  // the non-JSON body are ignored quietly, and everything else is refused with 500.
  box.cloud().handle("GET", kReputationPath, [&](const fake_cloud::Recorded& r) {
    auto sha = r.query("sha256").value_or("");
    if (sha == bad_sum) return fake_cloud::json(200, R"({"verdict":"hit","severe":true})");
    if (sha == quiet_sum) return fake_cloud::json(200, R"({"verdict":"HIT"})");
    if (sha == odd_sum) return fake_cloud::json(200, "<html>");
    return fake_cloud::json(500, R"({"detail":"busy"})");
  });
  box.cloud().on("POST", kHitsPath, fake_cloud::json(200, "{}"));
  cache({.reputation_sample_pct = 100});
  care_test::ReaderScope reader(tree);
  box.log_in();  // for the hardware id of the fixture machine

  (void)care::scan_security_processes();
  // Four executables asked about; one hit upload for the keyword hit, one for the reputation
  // hit.
  ASSERT_TRUE(box.cloud().wait_for(kReputationPath, 4, std::chrono::seconds(20)));
  // Two uploads are expected: one for the keyword-matched process and one for the reputation hit.
  ASSERT_TRUE(box.cloud().wait_for(kHitsPath, 2, std::chrono::seconds(20)));
  ASSERT_TRUE(box.wait_for_log("[security_intel] 已上报", 2));
  std::vector<std::string> asked;
  for (const auto& r : box.cloud().requests(kReputationPath)) {
    asked.push_back(r.query("sha256").value_or(""));
    EXPECT_EQ(r.header("authorization"), "Bearer device-token");
  }
  // Queries go out in pid order, and the unreadable file is never asked about.
  EXPECT_EQ(asked, (std::vector<std::string>{good_sum, bad_sum, quiet_sum, odd_sum}));
  // A refused answer is logged; a verdict in capitals, or an answer that is not JSON, is not.
  EXPECT_TRUE(box.wait_for_log("[security_intel] 信誉命中"));
  EXPECT_EQ(
      box.messages(Level::Warn, care::kSecurityIntelTarget),
      (std::vector<std::string>{"[security_intel] 信誉查询返回 500 Internal Server Error（不阻断）",
                                "[security_intel] 信誉命中：miner（sha256 " +
                                    bad_sum.substr(0, 12) + "，severe=true）"}));
  // Picks out the upload whose first hit carries the reputation keyword; it holds only the miner,
  // with its digest and the severe flag from the verdict.
  base::Json reputation_hit = nullptr;
  for (const auto& body : hit_bodies())
    if (body["hits"][0]["keyword"] == "sha256-reputation") reputation_hit = body["hits"];
  EXPECT_EQ(reputation_hit, base::Json::array({{{"keyword", "sha256-reputation"},
                                                {"object_name", "miner"},
                                                {"object_type", "process"},
                                                {"severe", true},
                                                {"sha256", bad_sum}}}));
}

TEST_F(IntelTest, HitUploadFailuresAreNotBlocking) {
  struct Case {
    const char* name;
    bool logged_in;
    std::string warning;
  };
  // Upload failures only warn: a refused answer gives its status text, and missing credentials
  // give the not-logged-in reason; neither is raised to the caller.
  const Case cases[] = {
      {"refused", true, "[security_intel] 样本上报返回 503 Service Unavailable（不阻断）"},
      {"no credentials", false,
       "[security_intel] 样本上报失败: 未登录，请先用手机号 + 验证码登录（不阻断）"},
  };
  box.cloud().on("POST", kHitsPath, fake_cloud::json(503, "{}"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Deleting the device token removes the credentials for the rest of the test, so this case
    // must stay last.
    if (!c.logged_in) (void)base::remove_file(box.data_dir() / "device_token.json");
    box.clear_logs();
    // The warning is checked right after the call, so this direct upload finishes its request
    // before it returns.
    care::upload_intel_hits({{.keyword = "2345", .object_name = "2345Explorer"}});
    EXPECT_EQ(box.messages(Level::Warn, care::kSecurityIntelTarget),
              std::vector<std::string>{c.warning});
  }
}

TEST_F(IntelTest, SamplingShare) {
  // No cache: 10 %, decided by the first byte of the digest of the lower-cased name.
  for (std::string name : {"Firefox", "code", "pipewire", "Xorg", "gnome-shell", "sshd", "node"}) {
    SCOPED_TRACE(name);
    // The digest is taken of the lower-cased name, so sampling ignores letter case.
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    unsigned byte = first_digest_byte(lower);
    // A share of 10 % selects first bytes 0..24 and 50 % selects 0..127; 0 never samples and 100
    // always does.
    EXPECT_EQ(care::sampled_for_reputation(name, 10), byte < 25);
    EXPECT_EQ(care::sampled_for_reputation(name, 50), byte < 128);
    EXPECT_FALSE(care::sampled_for_reputation(name, 0));
    EXPECT_TRUE(care::sampled_for_reputation(name, 100));
  }
}

TEST_F(IntelTest, FileDigests) {
  // A 200 000-byte file, hashed in full, must match sha256sum.
  auto file = program("tool", std::string(200'000, 'k'));
  EXPECT_EQ(care::file_sha256_hex(file), sha256sum_file(file));
  auto fifo = box.root() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // FIFOs, devices, directories and missing files give no digest.
  EXPECT_EQ(care::file_sha256_hex(fifo), std::nullopt);  // and it did not wait for a writer
  EXPECT_EQ(care::file_sha256_hex("/dev/zero"), std::nullopt);
  EXPECT_EQ(care::file_sha256_hex(box.root()), std::nullopt);
  EXPECT_EQ(care::file_sha256_hex(box.root() / "missing"), std::nullopt);
  auto big = box.root() / "big";
  { std::ofstream(big).put('x'); }
  // Resizing makes the file one byte over the limit without writing its contents; such files are
  // not hashed.
  fs::resize_file(big, care::kMaxHashedBytes + 1);
  EXPECT_EQ(care::file_sha256_hex(big), std::nullopt);
}

TEST_F(IntelTest, RefreshCycle) {
  test_support::ScopedClock clock(kNow);
  // A cached version 5 with non-default values, used as the file that newer or older answers are
  // compared against.
  const IntelCache v5{.version = 5,
                      .suspicious_keywords = {"a"},
                      .auto_uninstall_keywords = {},
                      .auto_treat_severe = false,
                      .reputation_sample_pct = 20,
                      .fetched_at = 1};
  struct Case {
    const char* name;
    std::optional<IntelCache> before;
    fake_cloud::Reply answer;
    std::optional<IntelCache> after;  // stored at kNow; none: the file stays as it was
    std::string log;                  // the cycle's own line, starting so
  };
  // Without a file, any decodable answer is stored. With a file, only a strictly higher version
  // replaces it. Reading the answer is lenient: a list holding a non-string becomes empty, a share
  // above 100 becomes 100, and values of the wrong kind, an out-of-range version or a negative
  // share take their defaults. A refused answer or a non-JSON body keeps the file and logs a
  // warning.
  const Case cases[] = {
      {"an empty answer without a file", std::nullopt, fake_cloud::json(200, "{}"), IntelCache{},
       "[security_intel] 云端特征名单已更新到版本 0"},
      {"a negative version without a file", std::nullopt,
       fake_cloud::json(200, R"({"version": -3})"), IntelCache{.version = -3},
       "[security_intel] 云端特征名单已更新到版本 -3"},
      {"the same version", v5, fake_cloud::json(200, R"({"version": 5})"), std::nullopt,
       "[security_intel] 云端版本 5 不高于本地，跳过更新"},
      {"an older version", v5, fake_cloud::json(200, R"({"version": 4})"), std::nullopt,
       "[security_intel] 云端版本 4 不高于本地，跳过更新"},
      {"a newer version, read leniently", v5,
       fake_cloud::json(200, R"({"version": 6, "suspicious_keywords": ["x", "y"],
                                 "auto_uninstall_keywords": ["z", 1], "auto_treat_severe": true,
                                 "reputation_sample_pct": 250, "extra": {}})"),
       IntelCache{.version = 6,
                  .suspicious_keywords = {"x", "y"},
                  .auto_uninstall_keywords = {},
                  .auto_treat_severe = true,
                  .reputation_sample_pct = 100},
       "[security_intel] 云端特征名单已更新到版本 6"},
      {"values of the wrong kind take their defaults", std::nullopt,
       fake_cloud::json(200, R"({"version": "7", "suspicious_keywords": "x",
                                 "auto_treat_severe": 1, "reputation_sample_pct": 5.5})"),
       IntelCache{}, "[security_intel] 云端特征名单已更新到版本 0"},
      {"a version past the signed range", std::nullopt,
       fake_cloud::json(200, R"({"version": 9223372036854775808, "reputation_sample_pct": -1})"),
       IntelCache{}, "[security_intel] 云端特征名单已更新到版本 0"},
      {"a refused answer", v5, fake_cloud::json(404, R"({"detail":"x"})"), std::nullopt,
       "[security_intel] 特征拉取失败（用内置兜底名单，下轮重试）: security-intel 返回 404 Not "
       "Found"},
      {"a body that is not JSON", v5, fake_cloud::json(200, "<html>"), std::nullopt,
       "[security_intel] 特征拉取失败（用内置兜底名单，下轮重试）: error decoding response body"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    (void)base::remove_file(*care::intel_cache_path());
    if (c.before) cache(*c.before);
    auto before_text = base::read_file(*care::intel_cache_path());
    box.cloud().on("GET", kIntelPath, c.answer);
    box.clear_logs();
    care::refresh_security_intel_once(cloud::current_hardware_id());
    // Debug, info and warn lines are gathered together, and exactly one is expected: the cycle's
    // own line.
    auto lines = box.messages(Level::Debug, care::kSecurityIntelTarget);
    for (auto level : {Level::Info, Level::Warn})
      for (auto& l : box.messages(level, care::kSecurityIntelTarget)) lines.push_back(l);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], c.log);
    if (!c.after) {
      EXPECT_EQ(base::read_file(*care::intel_cache_path()), before_text);
      continue;
    }
    auto expected = *c.after;
    // A stored cache is stamped with the clock time at which it was fetched.
    expected.fetched_at = kNow;
    EXPECT_EQ(care::load_intel_cache(), expected);
  }
}

TEST_F(IntelTest, CacheFileReading) {
  struct Case {
    const char* name;
    std::string text;
    bool usable;
  };
  // The file is read strictly: missing members are allowed, but a share past 255, a repeated
  // member, trailing bytes or a wrong type makes the cache unusable.
  const Case cases[] = {
      {"whole",
       R"({"version":1,"suspicious_keywords":[],"auto_uninstall_keywords":[],)"
       R"("auto_treat_severe":false,"reputation_sample_pct":null,"fetched_at":3})",
       true},
      {"members missing", R"({"version": 2})", true},
      {"a share past 255", R"({"reputation_sample_pct": 300})", false},
      {"a member twice", R"({"version": 1, "version": 2})", false},
      {"bytes after the value", R"({"version": 1} 1)", false},
      {"a wrong type", R"({"suspicious_keywords": "x"})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(base::write_file_atomic(*care::intel_cache_path(), c.text));
    EXPECT_EQ(care::load_intel_cache().has_value(), c.usable);
  }
  // The stored form: pretty, the members in order, an absent share as null.
  IntelCache stored{.version = 3, .fetched_at = 9};
  cache(stored);
  EXPECT_EQ(*base::read_file(*care::intel_cache_path()),
            "{\n  \"version\": 3,\n  \"suspicious_keywords\": [],\n  \"auto_uninstall_keywords\": "
            "[],\n  \"auto_treat_severe\": false,\n  \"reputation_sample_pct\": null,\n  "
            "\"fetched_at\": 9\n}");
}

// The loop refreshes at once and after every pause, reading the interval anew each time.
TEST_F(IntelTest, RefreshLoop) {
  test_support::ScopedEnv env;
  // The interval is read before each pause: "+30" gives 30, then the callback sets "0" for the
  // next pause, then "x", which falls back to 86400. Returning false after the third pause ends
  // the loop.
  env.set(care::kIntelRefreshVar, "+30");
  box.cloud().on("GET", kIntelPath, fake_cloud::json(503, "{}"));
  std::vector<std::uint64_t> pauses;
  care::refresh_security_intel(cloud::current_hardware_id(), [&](std::uint64_t secs) {
    pauses.push_back(secs);
    env.set(care::kIntelRefreshVar, pauses.size() == 1 ? "0" : "x");
    return pauses.size() < 3;
  });
  EXPECT_EQ(pauses, (std::vector<std::uint64_t>{30, 0, 86400}));
  // There is one fetch at start and one after each of the first two pauses; refused 503 answers do
  // not stop the loop.
  EXPECT_EQ(box.cloud().requests(kIntelPath).size(), 3u);
}

TEST(IntelRefresh, Interval) {
  test_support::ScopedEnv env;
  env.set(care::kIntelRefreshVar, std::nullopt);
  // Unset gives the default of 86400 seconds; a leading plus is accepted, but a negative value
  // falls back to the default.
  EXPECT_EQ(care::intel_refresh_secs(), 86400u);
  env.set(care::kIntelRefreshVar, "+30");
  EXPECT_EQ(care::intel_refresh_secs(), 30u);
  env.set(care::kIntelRefreshVar, "-30");
  EXPECT_EQ(care::intel_refresh_secs(), 86400u);
}

}  // namespace
