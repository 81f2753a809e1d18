/*
 * Tests the care access policy: loading and storing the policy file, path normalising and the
 * character-wise glob, folder forms and checks that build on the level above, placeholder
 * expansion, process rules, path masking, and how a refusal is logged, written to the audit file
 * and uploaded. Fixture tests run inside a CloudSandbox, so each one gets its own policy file,
 * data folder, home, environment and fake cloud; the AclMatch and AclMask tests build no sandbox.
 * The glob and the refusals are compared with care_test::acl_glob_by_decoding on texts from fixed
 * seeds, so a failing case replays the same way every run. Upload tests hold the fake cloud's
 * answer behind a condition variable to see what the caller observes while an upload is still in
 * flight.
 */
#include "care/acl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <random>

#include "acl_glob_reference.h"
#include "base/file.h"
#include "base/json.h"
#include "base/utf8.h"
#include "cloud_sandbox.h"

namespace {

using base::log::Level;
using care::AclPolicy;

constexpr std::string_view kAcl = "kestrune_client::acl";

// Only the two deny lists are set, so version, allow_write_paths and audit keep AclPolicy's
// defaults; the stored-file test relies on this, because the default "pc" entry appears in its
// expected text.
AclPolicy policy_with(std::vector<std::string> deny_read,
                      std::vector<std::string> deny_process = {}) {
  AclPolicy p;
  p.deny_read_paths = std::move(deny_read);
  p.deny_process_names = std::move(deny_process);
  return p;
}

class AclTest : public ::testing::Test {
 protected:
  // A failed ASSERT_TRUE here returns only from this helper, not from the calling test, which then
  // goes on with whatever policy file was there before.
  void write_policy_file(std::string_view text) {
    ASSERT_TRUE(base::write_file_atomic(*care::acl_policy_path(), text));
  }
  // A new sandbox for each fixture test, on the system clock; the audit test's check that "at"
  // exceeds 1.6e9 depends on this real clock.
  test_support::CloudSandbox box{test_support::Clock::System};
};

// Each case gives the file text, or none, and the policy load_acl_policy must return; nullopt
// means the file is absent or rejected, and acl_policy_or_default must then fall back to
// AclPolicy{}.
TEST_F(AclTest, PolicyFileReading) {
  // The expected policies start from AclPolicy{} and set only the fields the file names, so every
  // field left out of a file must come back with its default.
  AclPolicy v7;
  v7.version = 7;
  // The array form fills fields by position: [3, ["/srv"]] sets version to 3 and deny_read_paths
  // to {"/srv"}, and the rest keep their defaults.
  AclPolicy from_array;
  from_array.version = 3;
  from_array.deny_read_paths = {"/srv"};
  AclPolicy quiet;
  quiet.audit = false;
  quiet.allow_write_paths = {{"pc", {}}, {"net", {"/var/x"}}};
  struct Case {
    const char* name;
    std::optional<std::string> file;  // none: no file at all
    std::optional<AclPolicy> loaded;  // none: unusable, the default applies
  };
  // Rejected forms include a repeated key, null, a negative number, 2.0 (integral in value but
  // written as a fraction), a wrong type, six array values, trailing bytes, a bare non-object
  // value and a cut-off file. Each one makes the whole load unusable, not just the field.
  const Case cases[] = {
      {"no file", std::nullopt, std::nullopt},
      {"version alone", R"({"version": 7})", v7},
      {"unknown member ignored", R"({"version": 7, "extra": [1]})", v7},
      {"array with defaults after", R"([3, ["/srv"]])", from_array},
      {"map and flag", R"({"audit": false, "allow_write_paths": {"pc": [], "net": ["/var/x"]}})",
       quiet},
      {"field given twice", R"({"version": 7, "version": 8})", std::nullopt},
      {"null for a defaulted field", R"({"version": null})", std::nullopt},
      {"negative version", R"({"version": -1})", std::nullopt},
      {"fractional version", R"({"version": 2.0})", std::nullopt},
      {"wrong type", R"({"audit": "yes"})", std::nullopt},
      {"too many values", R"([1, [], {}, [], true, 0])", std::nullopt},
      {"trailing bytes", R"({"version": 7} x)", std::nullopt},
      {"not JSON", "version=7", std::nullopt},
      {"another JSON value", "7", std::nullopt},
      {"half written", R"({"version": 7, "deny_re)", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    (void)base::remove_file(*care::acl_policy_path());
    if (c.file) write_policy_file(*c.file);
    EXPECT_EQ(care::load_acl_policy(), c.loaded);
    EXPECT_EQ(care::acl_policy_or_default(), c.loaded.value_or(AclPolicy{}));
  }
}

// Runs in a fresh sandbox with no policy file, so this is the built-in default.
TEST_F(AclTest, DefaultPolicy) {
  AclPolicy d = care::acl_policy_or_default();
  EXPECT_EQ(d.version, 1u);
  EXPECT_EQ(d.deny_read_paths, (std::vector<std::string>{
                                   "/home/*/.ssh", "/root/.ssh", "*/.gnupg", "C:/Users/*/Documents",
                                   "C:/Users/*/Desktop", "C:/Users/*/Pictures", "~/Documents",
                                   "~/Desktop", "~/Pictures"}));
  EXPECT_EQ(d.allow_write_paths,
            (std::map<std::string, std::vector<std::string>>{{"pc", {"{temp}", "{app_data}"}}}));
  EXPECT_TRUE(d.deny_process_names.empty());
  EXPECT_TRUE(d.audit);
}

// The stored text is pretty-printed with two-space indents and keys in declaration order: version,
// deny_read_paths, allow_write_paths, deny_process_names, audit. It must also parse back to an
// equal policy.
TEST_F(AclTest, StoredPolicyIsPrettyInFieldOrderAndReadsBack) {
  AclPolicy p = policy_with({"/a"}, {"x"});
  p.version = 6;
  ASSERT_TRUE(care::store_acl_policy(p));
  EXPECT_EQ(*base::read_file(*care::acl_policy_path()),
            "{\n  \"version\": 6,\n  \"deny_read_paths\": [\n    \"/a\"\n  ],\n"
            "  \"allow_write_paths\": {\n    \"pc\": [\n      \"{temp}\",\n      \"{app_data}\"\n"
            "    ]\n  },\n  \"deny_process_names\": [\n    \"x\"\n  ],\n  \"audit\": true\n}");
  EXPECT_EQ(care::load_acl_policy(), p);
  // Replaced in place: nothing but the policy is left in the data folder.
  std::size_t files = 0;
  // Counts every entry in the data folder, so a temporary file left over by the store would raise
  // the count above one.
  for (const auto& e : std::filesystem::directory_iterator(box.data_dir())) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 1u);
}

// Normalising turns backslashes into slashes and lower-cases by Unicode rules. "İ" becomes "i"
// plus a combining dot, three bytes from two, so a normalised path can be longer than its input.
TEST(AclMatch, NormaliseAndGlob) {
  EXPECT_EQ(care::normalize_acl_path("C:\\Users\\Bob\\Documents"), "c:/users/bob/documents");
  EXPECT_EQ(care::normalize_acl_path("/HOME/Ärger/ΣΟΦΟΣ"), "/home/ärger/σοφος");
  EXPECT_EQ(care::normalize_acl_path("İ"), "i\xcc\x87");
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  // A "*" stands for any run of whole decoded characters, including none. Every other character,
  // and every stray byte, matches only itself, and the pattern must cover the entire text.
  const Case cases[] = {
      {"*/.gnupg", "/home/u/.gnupg", true},
      {"c:/users/*/documents", "c:/users/bob/documents", true},
      {"c:/users/*/documents", "c:/users/bob/documents/x", false},
      {"c:/users/*/documents/*", "c:/users/bob/documents/x", true},
      {"", "", true},
      {"", "a", false},
      {"*", "", true},
      {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxbyyd", false},
      {"*ab", "aab", true},                 // needs the backtrack point to move on
      {"a*", "a*", true},                   // a "*" in the text equals a "*" in the pattern
      {"/ä*", "/äö", true},                 // characters, not bytes
      {"/?", "/x", false},                  // "*" is the only wildcard
      {"\xC3*", "é", false},                // a lone lead byte is no prefix of the character
      {"\xE2\x82*", "€", false},            // nor are the first two bytes of a three-byte one
      {"*\xA9", "é", false},                // a "*" takes whole characters
      {"*\xC3\xA9", "\xC3\xC3\xA9", true},  // a stray byte, then the character
      {"€*", "\xE2\x82", false},            // a cut character is two stray bytes
      {"\xFF", "\xFF", true},
      {"*x", "\xFFx", true},
      {"é", "É", false},  // case is the normalising step's, not the match's
      {"/home/*/.ssh", "/home/ü/.ssh", true},
      {"*", "*b", false},  // the text's "*" is taken as the pattern's, leaving "b" over
      {"a*", "a*b", false},
      {"**", "*b", true},
      {"*/.gnupg", "/x/.gnupg", true},
      {"*/.gnupg", "/x/.gnupgx", false},
      {"*/.gnupg/*", "/a/.gnupg/b", true},
      {"*/.gnupg/*", "/a/.gnupg", false},
      {"/root/.ssh", "/root/.ss", false},
      {"/root/.ssh", "/root/.sshx", false},
      {"ab*ba", "aba", false},  // the ends overlap
      {"ab*ba", "abba", true},
      {"a*a*a", "aa", false},
      {"a*é*a", "aéa", true},
      {"/σ*/*", "/σοφος/x", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.text);
    EXPECT_EQ(care::acl_glob_match(c.pattern, c.text), c.match);
  }
}

using care_test::acl_glob_by_decoding;

// Texts of pieces where bytes and characters part ways: a two-byte character, its lead and
// continuation bytes alone, a three-byte one and its first two bytes, capitals that lower-case
// to more bytes or by context, separators, dot segments and the wildcard.
std::string acl_random_text(std::mt19937& rng, std::size_t max_pieces) {
  static const std::vector<std::string> kPieces = {"a",  "b", "/",    "*",    ".", "..",
                                                   "\\", "é", "\xC3", "\xA9", "€", "\xE2\x82",
                                                   "Σ",  "İ", "A",    "\xFF"};
  std::string out;
  // The bounds are inclusive, so empty texts are drawn too, and they exercise the empty-pattern
  // and empty-text cases.
  std::size_t n = std::uniform_int_distribution<std::size_t>(0, max_pieces)(rng);
  for (std::size_t k = 0; k < n; ++k)
    out += kPieces[std::uniform_int_distribution<std::size_t>(0, kPieces.size() - 1)(rng)];
  return out;
}

// Draws 20000 pattern and text pairs from seed 7. ASSERT_EQ stops at the first disagreement, so
// the trace names exactly one failing pair.
TEST(AclMatch, GlobEqualsTheMatchOverDecodedCharacters) {
  std::mt19937 rng(7);
  for (int k = 0; k < 20000; ++k) {
    auto pattern = acl_random_text(rng, 6), text = acl_random_text(rng, 10);
    SCOPED_TRACE(pattern + " ~ " + text);
    ASSERT_EQ(care::acl_glob_match(pattern, text), acl_glob_by_decoding(pattern, text));
  }
}

// A folder's form grown from its parent's is the form of its whole path, and a rule refuses a
// folder exactly when the rule or the rule followed by "/*" matches that form.
TEST(AclMatch, FolderFormsAndRefusalsOnGeneratedPaths) {
  std::mt19937 rng(11);
  for (int k = 0; k < 5000; ++k) {
    std::string parent = "/" + acl_random_text(rng, 8), name = acl_random_text(rng, 3);
    SCOPED_TRACE(parent + " + " + name);
    // Both sides go through lossy_utf8 first, so the folder-form functions only ever see valid
    // UTF-8.
    const std::string whole = care::acl_folder_form(base::lossy_utf8(parent + "/" + name));
    auto grown = care::acl_child_form(care::acl_folder_form(base::lossy_utf8(parent)),
                                      base::lossy_utf8(name));
    // When no form can be grown, only the has_value check below applies to this pair.
    if (grown) {
      ASSERT_EQ(*grown, whole);
    }
    // Only a name with a separator or a dot segment in it needs its whole path formed.
    const std::string segment = care::normalize_acl_path(base::lossy_utf8(name));
    ASSERT_EQ(grown.has_value(), !segment.empty() && segment != "." && segment != ".." &&
                                     segment.find('/') == std::string::npos);

    const std::string pattern = acl_random_text(rng, 5);  // no placeholder in it
    // The expected refusal covers the rule's own folder and everything below it: the rule "/a"
    // refuses "/a" and "/a/b" but not "/ab".
    const std::string rule = care::acl_folder_form(pattern);
    const bool refused =
        acl_glob_by_decoding(rule, whole) || acl_glob_by_decoding(rule + "/*", whole);
    // The raw joined path, not its form, is passed in, so denied_read_rule must reach the same
    // form by itself before it matches.
    ASSERT_EQ(care::denied_read_rule(policy_with({pattern}), base::lossy_utf8(parent + "/" + name))
                  .has_value(),
              refused)
        << "rule " << rule << " form " << whole;
  }
}

// Checked level by level down a chain with what the check of the level above learned, as a
// walk does, every folder gets the answer of a check of its form alone.
TEST(AclMatch, RefusalsDownAChainBuildOnTheLevelAbove) {
  // The rules are rebuilt for every chain of up to six levels, and each chain starts from a
  // one-segment folder.
  std::mt19937 rng(13);
  // Names of few letters, and rules whose runs span a separator: the run a folder lacks often
  // turns up across the end of its form in a subfolder's.
  auto word = [&rng](std::size_t max_pieces) {
    static const std::vector<std::string> kLetters = {"a", "b", "é", "A", "Σ"};
    std::string out;
    std::size_t n = std::uniform_int_distribution<std::size_t>(1, max_pieces)(rng);
    for (std::size_t i = 0; i < n; ++i)
      out += kLetters[std::uniform_int_distribution<std::size_t>(0, kLetters.size() - 1)(rng)];
    return out;
  };
  for (int k = 0; k < 5000; ++k) {
    const care::ReadRules rules(policy_with(
        {acl_random_text(rng, 6), "*" + word(2) + "/" + word(2) + "*", "/*" + word(2) + "/*"}));
    std::string form = care::acl_folder_form("/" + word(3));
    care::ReadRules::Clues clues = 0;
    (void)rules.denied_form(form, 0, 0, clues);
    for (int level = 0; level < 6; ++level) {
      auto child = care::acl_child_form(form, word(3));
      // A level with no grown form is skipped, and the current form and clues stay as they were
      // for the next try.
      if (!child) continue;
      SCOPED_TRACE(*child);
      care::ReadRules::Clues found = 0;
      // The child is checked with the parent form's length as the part already seen and with the
      // parent's clues. Its answer must equal a full check of the child form with no prior
      // knowledge.
      auto answer = rules.denied_form(*child, form.size(), clues, found);
      ASSERT_EQ(answer, rules.denied_form(*child));
      if (answer) break;  // a walk does not enter it
      form = std::move(*child);
      // What this level found becomes the input for the level below it.
      clues = found;
    }
  }
}

// Empty and "." segments are dropped, and ".." removes the segment before it but never climbs
// above "/". A trailing slash is removed except on the root itself.
TEST(AclMatch, CleanPath) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"/home/u/documents", "/home/u/documents"},
      {"/home/u//documents/", "/home/u/documents"},
      {"/home/u/./x/../documents", "/home/u/documents"},
      {"/../..", "/"},
      {"/", "/"},
      {"c:/users/bob/../ann", "c:/users/ann"},
      {"/home/*/../x", "/home/*/../x"},  // a wildcard cannot be resolved
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(care::clean_acl_path(c.in), c.out);
  }
}

// The placeholders "{temp}", "{app_data}" and "~" resolve to the sandbox's tmp, data and home
// folders. The rule returned is the policy's own spelling, not its expanded form.
TEST_F(AclTest, ReadRulesWithPlaceholdersAndSpellings) {
  const std::string home = box.home().string();
  const std::string tmp = (box.root() / "tmp").string();
  const std::string data = (box.root() / "data").string();
  // AclPolicy{} carries the default deny list that DefaultPolicy spells out.
  const AclPolicy defaults;
  const AclPolicy custom = policy_with({"{temp}/secret", "{app_data}/keys", "~"});
  struct Case {
    const char* name;
    // A reference is enough here because defaults and custom outlive the array.
    const AclPolicy& policy;
    std::string folder;
    std::optional<std::string> rule;
  };
  const Case cases[] = {
      {"home documents", defaults, home + "/Documents", "~/Documents"},
      {"below a denied folder", defaults, home + "/Documents/work", "~/Documents"},
      {"upper case", defaults, home + "/DESKTOP", "~/Desktop"},
      {"allowed folder", defaults, home + "/Music", std::nullopt},
      {"dot-dot into a denied folder", defaults, home + "/Music/../Pictures", "~/Pictures"},
      {"dot-dot out of a denied folder", defaults, home + "/Documents/../Music", std::nullopt},
      {"doubled slash", defaults, home + "//Documents", "~/Documents"},
      {"trailing slash", defaults, home + "/Documents/", "~/Documents"},
      {"ssh of any user", defaults, "/home/other/.ssh", "/home/*/.ssh"},
      {"ssh through dot segments", defaults, "/home/./other/x/../.ssh", "/home/*/.ssh"},
      {"gnupg anywhere", defaults, "/srv/u/.gnupg", "*/.gnupg"},
      {"windows spelling", defaults, "C:\\Users\\Bob\\Documents", "C:/Users/*/Documents"},
      {"temp placeholder", custom, tmp + "/secret/x", "{temp}/secret"},
      {"temp sibling", custom, tmp + "/public", std::nullopt},
      {"app data placeholder", custom, data + "/keys", "{app_data}/keys"},
      {"whole home", custom, home + "/Music", "~"},
      {"outside home", custom, "/srv/music", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(care::denied_read_rule(c.policy, c.folder), c.rule);
  }
}

// With TMPDIR unset, "{temp}" falls back to "/tmp"; with neither XDG_DATA_HOME nor HOME set,
// "{app_data}" is left as written. Both cases still give exactly one variant.
TEST_F(AclTest, PlaceholdersWithoutTheirDirectory) {
  box.set_env("TMPDIR", std::nullopt);
  box.set_env("XDG_DATA_HOME", std::nullopt);
  box.set_env("HOME", std::nullopt);
  auto variants = care::expand_acl_pattern("{temp}|{app_data}");
  ASSERT_EQ(variants.size(), 1u);
  EXPECT_EQ(variants[0], "/tmp|{app_data}");
}

TEST(AclMatch, ProcessRules) {
  // Matching ignores case, since "QQMusic" is refused by "qq". The empty rule refuses nothing, or
  // "firefox" would be refused by it.
  const AclPolicy p = policy_with({}, {"", "Steam", "qq"});
  struct Case {
    const char* name;
    std::optional<std::string> rule;
  };
  const Case cases[] = {{"SteamWebHelper", "Steam"}, {"QQMusic", "qq"}, {"firefox", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(care::denied_process_rule(p, c.name), c.rule);
  }
}

// The segment after a "home" or "Users" segment becomes "***", and "/HOME" shows that "home" is
// matched regardless of case. Backslashes become slashes, but the rest of the path keeps its case,
// and a path with nothing after "home" is left alone.
TEST(AclMask, Paths) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"/home/alice/.ssh", "/home/***/.ssh"},
      {"C:\\Users\\Bob\\Documents", "C:/Users/***/Documents"},
      {"/HOME/x/y", "/HOME/***/y"},
      {"/srv/home/", "/srv/home/"},
      {"/home/home/x", "/home/***/***"},  // the part before is compared unmasked
      {"steam.exe", "steam.exe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(care::mask_acl_path(c.in), c.out);
  }
}

// The read is refused by the default policy; the policy file is written afterwards and still
// governs the process checks. This shows each check reads the stored policy at call time, and
// "SteamService" is refused while "firefox" is allowed.
TEST_F(AclTest, RefusalsAreLoggedAuditedAndUploaded) {
  box.log_in();
  box.cloud().on("POST", "/api/home/acl/violations", fake_cloud::json(200, "{}"));

  EXPECT_FALSE(care::acl_allows_read(box.home().string() + "/Documents", "pc.repair.m3_disk"));
  write_policy_file(R"({"version": 4, "deny_process_names": ["Steam"]})");
  EXPECT_FALSE(care::acl_allows_process("SteamService", "pc.repair.m1_startup"));
  EXPECT_TRUE(care::acl_allows_process("firefox", "pc.repair.m1_startup"));
  // Waits for two upload-success lines, one for each refusal, before inspecting logs, the audit
  // file and the requests.
  ASSERT_TRUE(box.wait_for_log("[acl] 拦截事件已上报云端", 2));

  // The warn line carries the masked path of a read refusal, while a process refusal carries the
  // process name as given.
  const std::string masked_home = care::mask_acl_path(box.home().string() + "/Documents");
  EXPECT_EQ(box.messages(Level::Warn, kAcl),
            (std::vector<std::string>{
                "[acl] 拦截 read: rule=~/Documents path=" + masked_home +
                    " module=pc.repair.m3_disk（已跳过，留痕）",
                "[acl] 拦截 process: rule=deny_process_names:Steam path=SteamService "
                "module=pc.repair.m1_startup（已跳过，留痕）"}));

  auto lines = test_support::lines_of(box.data_dir() / "acl_audit.jsonl");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with(R"({"at":)"));
  auto second = base::parse_json(lines[1]);
  ASSERT_TRUE(second);
  // "at" is a whole number of seconds, and the sandbox's system clock puts it above 1.6e9.
  EXPECT_GT((*second)["at"].get<std::uint64_t>(), 1'600'000'000u);
  // An audit line is "at" followed by "event", whose keys are in alphabetical order. The upload
  // body carries the same event inside an "events" array, without "at".
  EXPECT_TRUE(lines[1].ends_with(
      R"("event":{"action":"process","module":"pc.repair.m1_startup","path":"SteamService",)"
      R"("policy_version":4,"rule":"deny_process_names:Steam"}})"));

  auto uploads = box.cloud().requests("/api/home/acl/violations");
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(uploads[1].body,
            R"({"events":[{"action":"process","module":"pc.repair.m1_startup",)"
            R"("path":"SteamService","policy_version":4,"rule":"deny_process_names:Steam"}]})");
  // The upload authenticates with the device token that box.log_in stores.
  EXPECT_EQ(uploads[0].header("authorization"), "Bearer device-token");
}

// The handler holds its answer for up to 10 seconds until released; if the upload ran on the
// caller's thread, record_acl_violation would not return before then.
TEST_F(AclTest, UploadRunsOnItsOwnThread) {
  box.log_in();
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
  box.cloud().handle(
      "POST", "/api/home/acl/violations",
      [&](const fake_cloud::Recorded&) {
        std::unique_lock lock(mu);
        cv.wait_for(lock, std::chrono::seconds(10), [&] { return released; });
        return fake_cloud::json(200, "{}");
      },
      fake_cloud::LogRequest::BeforeAnswer);
  // Returns while the cloud still holds the upload's answer back.
  care::record_acl_violation(1, true, "~/Documents", "read", "/home/u/Documents",
                             "pc.repair.m3_disk");
  // The audit line is already written when record_acl_violation returns, before the upload has any
  // answer.
  EXPECT_EQ(test_support::lines_of(box.data_dir() / "acl_audit.jsonl").size(), 1u);
  {
    std::lock_guard lock(mu);
    released = true;
  }
  cv.notify_all();
  EXPECT_TRUE(box.wait_for_log("[acl] 拦截事件已上报云端"));
}

// A burst of refusals is uploaded by one thread, one request at a time and in order; what does
// not fit in the backlog stays in the audit file with a warn line.
TEST_F(AclTest, BurstOfRefusalsIsUploadedInOrderByOneThread) {
  box.log_in();
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
  // Counts handlers running at the same moment; most_in_flight must stay at 1 for the single
  // upload thread.
  int in_flight = 0, most_in_flight = 0;
  box.cloud().handle(
      "POST", "/api/home/acl/violations",
      [&](const fake_cloud::Recorded&) {
        std::unique_lock lock(mu);
        most_in_flight = std::max(most_in_flight, ++in_flight);
        cv.wait_for(lock, std::chrono::seconds(20), [&] { return released; });
        --in_flight;
        return fake_cloud::json(200, "{}");
      },
      fake_cloud::LogRequest::BeforeAnswer);
  // One upload in flight, 256 waiting, and one more that finds the backlog full.
  constexpr int kRefusals = 258;
  // The first refusal is sent, and its request seen by the fake cloud, before the rest are
  // recorded. That keeps it out of the backlog, so 256 queue behind it and the 258th finds the
  // queue full.
  care::record_acl_violation(1, true, "r", "read", "/srv/0", "pc.repair.m3_disk");
  ASSERT_TRUE(box.cloud().wait_for("/api/home/acl/violations", 1, std::chrono::seconds(10)));
  for (int i = 1; i < kRefusals; ++i)
    care::record_acl_violation(1, true, "r", "read", "/srv/" + std::to_string(i),
                               "pc.repair.m3_disk");
  // Every refusal reaches the audit file, including the one the upload queue turned away.
  EXPECT_EQ(test_support::lines_of(box.data_dir() / "acl_audit.jsonl").size(),
            std::size_t{kRefusals});
  EXPECT_EQ(box.messages(Level::Warn, kAcl).back(),
            "[acl] 拦截事件上报失败: 上报队列已满（不阻断，本地审计文件仍在）");
  {
    std::lock_guard lock(mu);
    released = true;
  }
  cv.notify_all();
  // All 257 uploads, the first plus the 256 queued, must report success once the handler is
  // released.
  ASSERT_TRUE(box.wait_for_log("[acl] 拦截事件已上报云端", kRefusals - 1));
  EXPECT_EQ(most_in_flight, 1);
  auto uploads = box.cloud().requests("/api/home/acl/violations");
  ASSERT_EQ(uploads.size(), std::size_t{kRefusals - 1});
  // Request i must carry "/srv/i", which shows the uploads leave in the order they were recorded.
  for (int i = 0; i < kRefusals - 1; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NE(uploads[i].body.find("\"path\":\"/srv/" + std::to_string(i) + "\""),
              std::string::npos)
        << uploads[i].body;
  }
}

// The first record has audit off and the second has it on. Uploads leave one at a time in order,
// so once the second has been reported, any upload from the first would already have been sent.
TEST_F(AclTest, NoAuditMeansOnlyTheWarnLine) {
  box.log_in();
  box.cloud().on("POST", "/api/home/acl/violations", fake_cloud::json(200, "{}"));
  care::record_acl_violation(2, false, "r", "read", "/home/u/Pictures", "pc.repair.m3_disk");
  care::record_acl_violation(2, true, "r", "read", "/home/u/Pictures", "pc.repair.m3_disk");
  ASSERT_TRUE(box.wait_for_log("[acl] 拦截事件已上报云端"));
  // Both refusals give a warn line whatever the audit flag; the success line is logged at Info and
  // is not counted.
  EXPECT_EQ(box.messages(Level::Warn, kAcl).size(), 2u);
  EXPECT_EQ(test_support::lines_of(box.data_dir() / "acl_audit.jsonl").size(), 1u);
  EXPECT_EQ(box.cloud().requests("/api/home/acl/violations").size(), 1u);
}

// The audit flag of the checks comes from the stored policy, not from the default.
TEST_F(AclTest, PolicyFileWithoutAuditOnlyWarns) {
  box.log_in();
  box.cloud().on("POST", "/api/home/acl/violations", fake_cloud::json(200, "{}"));
  write_policy_file(R"({"version": 3, "audit": false, "deny_process_names": ["Steam"]})");
  EXPECT_FALSE(care::acl_allows_read(box.home().string() + "/Pictures", "pc.repair.m3_disk"));
  // The lower-case "steam" is refused by the rule "Steam".
  EXPECT_FALSE(care::acl_allows_process("steam", "pc.repair.m1_startup"));
  EXPECT_EQ(box.messages(Level::Warn, kAcl).size(), 2u);
  // With audit off, the audit file is never created, and no upload is queued, so the request list
  // can be checked right away.
  EXPECT_FALSE(std::filesystem::exists(box.data_dir() / "acl_audit.jsonl"));
  EXPECT_TRUE(box.cloud().requests("/api/home/acl/violations").empty());
}

// Calls upload_acl_violation directly. Before each case the device token file is removed so the
// sandbox starts logged out, and it is logged in again only where the case says so.
TEST_F(AclTest, UploadOutcomes) {
  // The fields follow care::Violation's declared order, and the path is already masked, as
  // record_acl_violation's callers would supply it.
  const care::Violation v{"read", "pc.repair.m3_disk", "/home/***/Documents", 1, "~/Documents"};
  struct Case {
    const char* name;
    bool logged_in;
    fake_cloud::Reply reply;
    Level level;
    std::string line;
  };
  const Case cases[] = {
      {"accepted", true, fake_cloud::json(200, "{}"), Level::Info, "[acl] 拦截事件已上报云端"},
      {"refused", true, fake_cloud::json(503, "{}"), Level::Warn,
       "[acl] 拦截事件上报返回 503 Service Unavailable（不阻断，本地审计文件仍在）"},
      {"logged out", false, fake_cloud::json(200, "{}"), Level::Warn,
       "[acl] 拦截事件上报失败: 未登录，请先用手机号 + 验证码登录（不阻断，本地审计文件仍在）"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    (void)base::remove_file(box.data_dir() / "device_token.json");
    if (c.logged_in) box.log_in();
    box.cloud().on("POST", "/api/home/acl/violations", c.reply);
    // Clearing the logs leaves only this case's lines, so each case must produce exactly one line
    // at its level on the acl target.
    box.clear_logs();
    care::upload_acl_violation(v);
    std::vector<std::string> lines;
    for (const auto& l : box.logs())
      if (l.target == kAcl && l.level == c.level) lines.push_back(l.message);
    EXPECT_EQ(lines, std::vector<std::string>{c.line});
  }
}

}  // namespace
