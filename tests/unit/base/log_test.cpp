/*
 * Checks the logger from its directive parsing down to the bytes it writes on standard error.
 * Filter::parse turns a comma-separated spec into a filter whose max_level(target) gives the most
 * verbose level passed for that target, and use_colour picks colour from a style word and whether
 * output is a terminal. init_from_env and set_test_sink replace the process-wide logger, so tests
 * that change it end by unsetting KESTRUNE_LOG and initialising again, which leaves the
 * errors-only default for whatever runs next. StderrCapture points descriptor 2 at a temporary
 * file so the plain line format can be read back.
 */
#include "base/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "sandbox.h"

namespace {

using base::log::Filter;
using base::log::Level;

TEST(LogFilter, DirectivesDecideEachTarget) {
  struct Case {
    const char* spec;
    const char* target;
    Level max;
  };
  // The table pins these rules. A bare level applies to every target, and the last one given
  // counts. "a=level" matches a and its "::" children but not a longer name such as a plus "x".
  // The most specific matching target wins whatever the order, and a repeated target takes its
  // later level. A target with no level passes Trace. Invalid pieces are dropped. Once any valid
  // directive exists, unmatched targets get Off rather than Error, and Error remains only when
  // nothing valid is left.
  const Case cases[] = {
      {"", "kestrune_client", Level::Error},
      {"   ", "kestrune_client", Level::Error},
      {"info", "kestrune_client::guardian", Level::Info},
      {"INFO", "kestrune_client", Level::Info},
      {"debug,warn", "kestrune_client", Level::Warn},  // the last bare level wins
      {"off", "kestrune_client", Level::Off},
      {"kestrune_client=debug", "kestrune_client", Level::Debug},
      {"kestrune_client=debug", "kestrune_client::acl", Level::Debug},
      {"kestrune_client=debug", "kestrune_clientx", Level::Off},
      {"kestrune_client=debug", "other", Level::Off},  // directives given: no error default
      {"warn,kestrune_client::acl=debug", "kestrune_client::acl", Level::Debug},
      {"warn,kestrune_client::acl=debug", "kestrune_client::acl::x", Level::Debug},
      {"warn,kestrune_client::acl=debug", "kestrune_client::aclx", Level::Warn},
      {"warn,kestrune_client::acl=debug", "kestrune_client", Level::Warn},
      {"kestrune_client::acl=off,kestrune_client=info", "kestrune_client::acl::x", Level::Off},
      {"kestrune_client=info,kestrune_client::acl=off", "kestrune_client::guardian", Level::Info},
      {"kestrune_client=info,kestrune_client=warn", "kestrune_client", Level::Warn},
      {"kestrune_client::tasks", "kestrune_client::tasks", Level::Trace},
      {" info , kestrune_client::acl = error ", "kestrune_client::acl", Level::Error},
      {"bad target!=info", "kestrune_client", Level::Error},  // nothing valid: errors only
      {"kestrune_client=loud", "kestrune_client", Level::Error},
      {"kestrune_client=loud,info", "kestrune_client", Level::Info},
      {"a=b=c,debug", "a", Level::Debug},
      {",,,", "kestrune_client", Level::Error},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.spec) + " / " + c.target);
    // Each case parses afresh, so no filter state carries between rows.
    EXPECT_EQ(Filter::parse(c.spec).max_level(c.target), c.max);
  }
}

// The filter comes from the environment of a program that has set its locale from it: level
// names and targets are ASCII whatever the locale says about case and letters.
TEST(LogFilter, DirectivesReadTheSameUnderEveryLocale) {
  struct Case {
    const char* locale;
    const char* spec;
    const char* target;
    Level max;
  };
  const Case cases[] = {
      {test_support::kTurkishLocale, "INFO", "kestrune_client", Level::Info},
      {test_support::kTurkishLocale, "kestrune_client=DEBUG", "kestrune_client", Level::Debug},
      {test_support::kLatin1Locale, "caf\xE9=debug", "caf\xE9", Level::Error},  // not a target
      {test_support::kLatin1Locale, "caf\xE9=debug,info", "kestrune_client", Level::Info},
  };
  std::string missing;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + " " + c.spec);
    // An unavailable locale is collected rather than failing, so the remaining rows still run and
    // the skip at the end names every locale that was missing.
    test_support::ScopedLocale locale(c.locale);
    if (!locale) {
      missing += std::string(" ") + c.locale;
      continue;
    }
    EXPECT_EQ(Filter::parse(c.spec).max_level(c.target), c.max);
  }
  if (!missing.empty()) GTEST_SKIP() << "locales missing (scripts/setup makes them):" << missing;
}

TEST(LogFilter, ColourDecision) {
  struct Case {
    const char* style;
    bool terminal;
    bool colour;
  };
  // Only exact lower-case "always" and "never" force the answer. "auto", the empty string and
  // unknown words all follow the terminal flag, and "ALWAYS" into a file gives no colour.
  const Case cases[] = {
      {"always", false, true},  {"always", true, true}, {"never", true, false},
      {"never", false, false},  {"auto", true, true},   {"auto", false, false},
      {"", true, true},         {"loud", true, true},   {"loud", false, false},
      {"ALWAYS", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.style) + (c.terminal ? " on a terminal" : " into a file"));
    EXPECT_EQ(base::log::use_colour(c.style, c.terminal), c.colour);
  }
}

TEST(Logger, EnvironmentWithoutFilterPassesErrorsOnly) {
  test_support::ScopedEnv env;
  env.set("KESTRUNE_LOG", std::nullopt).set("KESTRUNE_LOG_STYLE", "never");
  base::log::init_from_env();
  EXPECT_TRUE(base::log::enabled(Level::Error, "kestrune_client"));
  EXPECT_FALSE(base::log::enabled(Level::Warn, "kestrune_client"));
  env.set("KESTRUNE_LOG", "kestrune_client::acl=info");
  base::log::init_from_env();
  EXPECT_TRUE(base::log::enabled(Level::Info, "kestrune_client::acl"));
  EXPECT_FALSE(base::log::enabled(Level::Info, "kestrune_client"));
  // Initialising again without a filter puts back the errors-only default, so the acl=info filter
  // does not reach later tests.
  env.set("KESTRUNE_LOG", std::nullopt);
  base::log::init_from_env();
}

TEST(Logger, TestSinkReceivesFormattedRecords) {
  std::vector<std::string> lines;
  // The sink receives the level as an enum; the casts in the expected lines show Info as 3 and
  // Warn as 2. The filter has a target directive and no bare level, so Debug is cut, and "other"
  // is cut even at Error.
  base::log::set_test_sink(
      [&](Level l, std::string_view target, std::string_view msg) {
        lines.push_back(fmt::format("{} {} {}", static_cast<int>(l), target, msg));
      },
      "kestrune_client=info");
  base::log::info("kestrune_client", "[kestrune] v{} starting up", "1.1.0");
  base::log::debug("kestrune_client", "[kestrune] hidden");
  base::log::warn("kestrune_client::acl", "[acl] {}", 1);
  base::log::error("other", "[other] {}", "dropped");
  // The sink must be detached before the test returns, because the callback holds a reference to
  // lines, which goes away at the end of the test.
  base::log::set_test_sink(nullptr);
  EXPECT_EQ(lines, (std::vector<std::string>{"3 kestrune_client [kestrune] v1.1.0 starting up",
                                             "2 kestrune_client::acl [acl] 1"}));
}

}  // namespace

namespace {

// Captures what the logger writes to standard error while it lives.
class StderrCapture {
 public:
  // stderr is flushed before dup2 so that earlier buffered output reaches the real stream and not
  // the capture file. saved_ keeps the original descriptor for restore.
  StderrCapture() {
    std::fflush(stderr);
    file_ = std::tmpfile();
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(::fileno(file_), STDERR_FILENO);
  }
  // If text() was never called, restore runs here. When it has already run, the saved_ < 0 guard
  // makes the second call do nothing.
  ~StderrCapture() {
    restore();
    std::fclose(file_);
  }
  std::string text() {
    // Restoring first flushes anything the logger still holds in stdio into the file before it is
    // rewound and read.
    restore();
    std::string out;
    std::rewind(file_);
    char buf[512];
    while (auto n = std::fread(buf, 1, sizeof buf, file_)) out.append(buf, n);
    return out;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  std::FILE* file_ = nullptr;
  int saved_ = -1;
};

TEST(Logger, PlainLineCarriesUtcTimeLevelTargetAndMessage) {
  test_support::ScopedEnv env;
  // TZ is set to a zone eight hours from UTC, and tzset makes the C library read it, so a stamp
  // taken in local time would show up in the check below.
  env.set("KESTRUNE_LOG", "info").set("KESTRUNE_LOG_STYLE", "never").set("TZ", "Asia/Shanghai");
  ::tzset();
  base::log::init_from_env();
  StderrCapture capture;
  base::log::info("kestrune_client", "[kestrune] startup complete");
  // now is read after the log call, so it falls within the 600-second window of the stamp.
  std::time_t now = std::time(nullptr);
  auto text = capture.text();
  env.set("KESTRUNE_LOG", std::nullopt);
  base::log::init_from_env();

  std::tm tm{};
  char tail[128] = {0};
  // The format requires "[" followed by a date, a "T", a time and "Z ", and the rest of the first
  // line goes into tail. All seven conversions must succeed.
  ASSERT_EQ(std::sscanf(text.c_str(), "[%4d-%2d-%2dT%2d:%2d:%2dZ %127[^\n]", &tm.tm_year,
                        &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec, tail),
            7)
      << text;
  // tm stores years from 1900 and months from 0, so the printed values are shifted before timegm.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  // The stamp is UTC whatever the local zone: eight hours off would show the zone leaking in.
  EXPECT_LT(std::llabs(static_cast<long long>(::timegm(&tm) - now)), 600) << text;
  // The level is padded to five columns and then followed by a space, which gives two spaces after
  // INFO.
  EXPECT_EQ(std::string(tail), "INFO  kestrune_client] [kestrune] startup complete");
  EXPECT_EQ(text.back(), '\n');
}

}  // namespace
