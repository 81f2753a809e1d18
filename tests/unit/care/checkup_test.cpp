/*
 * Covers the checkup cache, a last_checkup.json file in the sandbox's data folder.
 * load_checkup_cache reads it, merge_checkup_module replaces or appends one module entry, and
 * save_checkup_snapshot rewrites it from diagnosis results. The fixture's sandbox supplies the
 * data folder, a clock that stands at kNow unless set, and the captured log. The cases cover which
 * texts parse, where merges put entries, the exact snapshot text, failures that become warnings
 * instead of return values, the case with no data folder, and concurrent merges.
 */
#include "care/checkup.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/file.h"
#include "cloud_sandbox.h"

namespace {

using care::CheckupCache;
using care::ModuleState;

using test_support::kNow;

class CheckupTest : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return box.data_dir() / "last_checkup.json"; }
  // put writes raw text, so cases can plant malformed files as well as valid ones.
  void put(const std::string& text) { ASSERT_TRUE(base::write_file_atomic(file(), text)); }
  test_support::CloudSandbox box;
};

// kM4 and kNewM4 share the key m4_malware, so merging kNewM4 replaces a kM4 entry by its key.
const ModuleState kM1{"m1_startup", false, "low", "s1"};
const ModuleState kM4{"m4_malware", false, "low", "old"};
const ModuleState kM9{"m9_peripheral", false, "low", "s9"};
const ModuleState kNewM4{"m4_malware", true, "high", "new"};

TEST_F(CheckupTest, ReadingRules) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<CheckupCache> cache;
  };
  // A missing at defaults to 0 and a missing modules list to an empty one, and unknown members are
  // ignored. An entry missing a field, a member given twice, a wrong type, a negative time or text
  // that is not JSON rejects the whole file.
  const Case cases[] = {
      {"whole", R"({"at": 5, "modules": [{"module": "m1_startup", "detected": false,
                    "severity": "low", "summary": "s1"}]})",
       CheckupCache{5, {kM1}}},
      {"only an empty module list", R"({"modules": []})", CheckupCache{0, {}}},
      {"other members ignored", R"({"at": 1, "x": [1]})", CheckupCache{1, {}}},
      {"an entry lacking its summary",
       R"({"modules": [{"module": "m1_startup", "detected": false, "severity": "low"}]})",
       std::nullopt},
      {"a member given twice", R"({"at": 1, "at": 2})", std::nullopt},
      {"a wrong type", R"({"at": "now"})", std::nullopt},
      {"negative time", R"({"at": -1})", std::nullopt},
      {"not JSON", "at=1", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put(c.text);
    EXPECT_EQ(care::load_checkup_cache(), c.cache);
  }
}

TEST_F(CheckupTest, MergeKeepsOrder) {
  struct Case {
    const char* name;
    std::optional<std::string> before;  // none: no file
    std::vector<ModuleState> after;
  };
  // before is either no file, a damaged file, or a marker string that picks the starting modules
  // below; a damaged file counts as empty and is replaced.
  const Case cases[] = {
      {"into no file", std::nullopt, {kNewM4}},
      {"into a damaged file", "{", {kNewM4}},
      {"replaced in place, second of three", "", {kM1, kNewM4, kM9}},
      {"appended when absent", "absent", {kM1, kM9, kNewM4}},
      {"only the first of two entries with its key", "twice", {kM1, kNewM4, kM4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    (void)base::remove_file(file());
    if (c.before) {
      std::vector<ModuleState> old;
      if (c.before->empty()) old = {kM1, kM4, kM9};
      if (*c.before == "absent") old = {kM1, kM9};
      if (*c.before == "twice") old = {kM1, kM4, kM4};
      if (*c.before == "{")
        put("{");
      else
        put(*care::write_checkup_cache_json(CheckupCache{7, old}));
    }
    care::merge_checkup_module(kNewM4);
    // The merged file takes kNow, the merge time, instead of the old 7. Only the first entry with
    // the key is replaced, so a duplicated kM4 keeps its second copy.
    EXPECT_EQ(care::load_checkup_cache(), (CheckupCache{kNow, c.after}));
  }
}

TEST_F(CheckupTest, SnapshotReplacesTheWholeFile) {
  put(*care::write_checkup_cache_json(CheckupCache{7, {kM1, kM4, kM9}}));
  care::DiagnosticsResult r3;
  r3.id = 3;
  r3.detected = true;
  r3.severity = "critical";
  r3.summary = "disk";
  care::DiagnosticsResult r11;
  r11.id = 11;
  r11.severity = "low";
  r11.summary = "?";
  // Ids map to module keys: 3 becomes m3_disk, and 11, outside the table, becomes unknown. The
  // text is indented by two spaces with no final newline, and its time is read back from the
  // cache.
  care::save_checkup_snapshot({r3, r11});
  auto text = base::read_file(file());
  ASSERT_TRUE(text.has_value());
  auto cache = care::load_checkup_cache();
  ASSERT_TRUE(cache.has_value());
  EXPECT_EQ(*text,
            "{\n  \"at\": " + std::to_string(cache->at) +
                ",\n  \"modules\": [\n    {\n      \"module\": \"m3_disk\",\n"
                "      \"detected\": true,\n      \"severity\": \"critical\",\n"
                "      \"summary\": \"disk\"\n    },\n    {\n      \"module\": \"unknown\",\n"
                "      \"detected\": false,\n      \"severity\": \"low\",\n"
                "      \"summary\": \"?\"\n    }\n  ]\n}");
  box.clock().set(kNow + 60);
  // An empty snapshot drops every module and takes the clock's new time.
  care::save_checkup_snapshot({});
  EXPECT_EQ(care::load_checkup_cache(), (CheckupCache{kNow + 60, {}}));
}

TEST_F(CheckupTest, FailuresAreLoggedNotReturned) {
  care::DiagnosticsResult bad;
  bad.id = 1;
  bad.severity = "\xff";  // not UTF-8: refused, not written altered
  // The bad severity fails serialization, so no file is written at all.
  care::save_checkup_snapshot({bad});
  EXPECT_FALSE(std::filesystem::exists(file()));
  // The data folder is a file: nothing can be written below it.
  std::filesystem::create_directories(box.data_dir().parent_path());
  ASSERT_TRUE(base::write_file_atomic(box.data_dir(), "x"));
  care::save_checkup_snapshot({});
  care::merge_checkup_module(kM1);
  auto warns = box.messages(base::log::Level::Warn, care::kHealthSnapshotTarget);
  // Three warnings on the snapshot target, in call order: the serialization, write and merge
  // failures.
  ASSERT_EQ(warns.size(), 3u);
  EXPECT_TRUE(warns[0].starts_with("[health_snapshot] 体检缓存序列化失败: ")) << warns[0];
  EXPECT_TRUE(warns[1].starts_with("[health_snapshot] 体检缓存写入失败: ")) << warns[1];
  EXPECT_TRUE(warns[2].starts_with("[health_snapshot] 模块缓存并入失败: ")) << warns[2];
}

TEST_F(CheckupTest, WithoutADataFolderNothingIsReadOrWritten) {
  put(*care::write_checkup_cache_json(CheckupCache{7, {kM1}}));
  box.set_env("XDG_DATA_HOME", std::nullopt);
  box.set_env("HOME", std::nullopt);
  // With neither HOME nor XDG_DATA_HOME there is no path. The planted file is not read, merge and
  // snapshot do nothing, and no warning is logged.
  EXPECT_FALSE(care::checkup_cache_path().has_value());
  EXPECT_FALSE(care::load_checkup_cache().has_value());
  care::merge_checkup_module(kNewM4);
  care::save_checkup_snapshot({});
  EXPECT_TRUE(box.messages(base::log::Level::Warn).empty());
}

// Merges of different modules from several threads at once: none is lost.
TEST_F(CheckupTest, ConcurrentWritersLoseNothing) {
  // One thread per root cause, ten in all, each merging its own module five times. All ten
  // surviving shows that no merge overwrites a module another thread merged at the same time.
  std::vector<std::thread> threads;
  for (const auto& cause : care::root_causes()) {
    threads.emplace_back([module = std::string(cause.module)] {
      for (int i = 0; i < 5; ++i) care::merge_checkup_module({module, i % 2 == 0, "low", "x"});
    });
  }
  for (auto& t : threads) t.join();
  auto cache = care::load_checkup_cache();
  ASSERT_TRUE(cache.has_value());
  EXPECT_EQ(cache->modules.size(), 10u);
}

}  // namespace
