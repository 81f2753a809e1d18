/*
 * Tests the updater, from its pure rules to whole installs against a local fake server. Version
 * ordering, the address rule and feed reading are checked directly. The UpdaterInstall fixture
 * then gives each test a sandboxed home with an old executable program, a fresh signing key and a
 * fake cloud, and offer builds an update pointing at the fake's /pkg route. An install must verify
 * the minisign signature before it replaces the program, report Started, Progress and Finished
 * events, stay within size and speed limits, hold every redirect hop to the address rule, and
 * leave no temporary file behind when it fails.
 */
#include "shell/updater.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "base/file.h"
#include "fake_cloud.h"
#include "peak_rss.h"
#include "shell_sandbox.h"
#include "signing.h"

namespace shell {
namespace {

// Ordering follows semantic versions: an optional leading v, numeric fields compared as numbers, a
// pre-release ranked below its release, numeric pre-release parts compared as numbers and ranked
// below alphanumeric ones, and build metadata ignored. Two-field versions, leading zeros and
// non-versions give no order.
TEST(ShellUpdater, VersionOrder) {
  struct Case {
    std::string_view a, b;
    std::optional<int> order;
  } cases[] = {
      {"1.2.0", "1.1.0", 1},
      {"1.1.0", "1.1.0", 0},
      {"v1.1.1", "1.1.0", 1},
      {"1.10.0", "1.9.0", 1},
      {"1.1.0-beta.1", "1.1.0", -1},
      {"1.1.0-beta.2", "1.1.0-beta.11", -1},
      {"1.1.0-alpha", "1.1.0-1", 1},
      {"1.1.0+build.5", "1.1.0", 0},
      {"0.9.9", "1.1.0", -1},
      {"1.1", "1.1.0", std::nullopt},
      {"01.1.0", "1.1.0", std::nullopt},
      {"x", "1.1.0", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + std::string(c.b));
    auto got = compare_versions(c.a, c.b);
    // Only the sign of a nonzero result is checked, so it is folded to 1 or -1 before comparing.
    if (got && *got != 0) got = *got > 0 ? 1 : -1;
    EXPECT_EQ(got, c.order);
  }
}

TEST(ShellUpdater, OnlyHttpsOrLoopbackAddresses) {
  using namespace std::string_view_literals;
  struct Case {
    std::string_view url;
    bool ok;
  } cases[] = {
      {"https://download.kestrune.cn/downloads/pennowe/latest.json", true},
      {"http://127.0.0.1:8080/latest.json", true},
      {"http://localhost/latest.json", true},
      {"http://[::1]:9/x", true},
      {"http://download.kestrune.cn/latest.json", false},
      {"http://127.0.0.1.evil.example/x", false},
      {"http://localhost@evil.example/x", false},
      // Plain http only to what the resolver takes as a loopback address, never by name.
      {"http://127.255.0.9/x", true},
      {"http://user@127.0.0.1:80/x", true},
      {"http://127.0.0.999/", false},
      {"http://127.080.000.001/", false},
      {"http://127.1/", false},
      {"http://0177.0.0.1/", false},
      {"http://0x7f.0.0.1/", false},
      {"http://128.0.0.1/", false},
      {"http://127.0.0.1./", false},
      {"http://[::ffff:127.0.0.1]/", false},
      {"http://127.0.0.1\0.evil.example/"sv, false},  // inet_pton would read only up to the NUL
      {"https://127.0.0.999/", true},
      {"file:///etc/passwd", false},
      {"https://", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(update_url_allowed(c.url), c.ok);
  }
}

UpdaterSettings settings_for(const std::string& endpoint, const std::string& pubkey,
                             const std::filesystem::path& install) {
  // The install path comes last; the current version 1.1.0 and the platform key linux-x86_64 are
  // what the feeds below are judged against.
  return {endpoint, pubkey, "1.1.0", "linux-x86_64", install};
}

TEST(ShellUpdater, FeedOffersOnlyANewerVersionForThisPlatform) {
  auto s = settings_for("https://x/latest.json", "", "/tmp/none");
  auto feed = [](std::string version, base::Json platforms) {
    return base::Json{{"version", version},
                      {"notes", "fixes"},
                      {"pub_date", "2025-06-01T08:00:00Z"},
                      {"platforms", platforms}};
  };
  base::Json entry = {{"linux-x86_64", {{"url", "https://x/pkg"}, {"signature", "c2ln"}}}};

  // read_feed gives an error for a malformed feed and an empty answer for a valid feed that is not
  // newer, hence the two levels of the check.
  auto newer = read_feed(feed("1.2.0", entry), s);
  ASSERT_TRUE(newer && *newer);
  // update_answer reports the offered and current versions, pub_date as date and notes as body.
  EXPECT_EQ(
      update_answer(**newer).dump(),
      R"({"version":"1.2.0","currentVersion":"1.1.0","date":"2025-06-01T08:00:00Z","body":"fixes"})");

  auto same = read_feed(feed("1.1.0", entry), s);
  ASSERT_TRUE(same);
  EXPECT_FALSE(*same);

  // Each of these is an error rather than an empty answer: a platform entry needs a signature and
  // an https package url.
  struct Bad {
    std::string name;
    base::Json feed;
  } bad[] = {
      {"not an object", base::Json::array()},
      {"no version", base::Json{{"platforms", entry}}},
      {"bad version", feed("soon", entry)},
      {"no entry for this platform",
       feed("1.2.0", base::Json{{"windows-x86_64", entry["linux-x86_64"]}})},
      {"no signature", feed("1.2.0", base::Json{{"linux-x86_64", {{"url", "https://x/pkg"}}}})},
      {"plain http package",
       feed("1.2.0",
            base::Json{{"linux-x86_64", {{"url", "http://x/pkg"}, {"signature", "c2ln"}}}})},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.name);
    EXPECT_FALSE(read_feed(b.feed, s));
  }
}

// Serves `body`; with `ranges` the server answers Range requests with the slice (206).
fake_cloud::Handler package_route(std::string body, bool ranges) {
  // The whole body is returned on every request; only the status differs, 206 when ranges are on
  // and 200 otherwise.
  return [body, ranges](const fake_cloud::Recorded&) {
    fake_cloud::Reply reply;
    reply.content_type = "application/octet-stream";
    reply.body = body;
    reply.status = ranges ? 206 : 200;
    return reply;
  };
}

class UpdaterInstall : public ::testing::Test {
 protected:
  testing::HomeSandbox box;
  testing::SigningKey key;
  fake_cloud::FakeCloud cloud;
  // The program sits in bin under the sandboxed home, alone in that folder, which later tests
  // count on to find leftover files.
  std::filesystem::path program = box.root() / "bin" / "kestrune-client";

  // Mode 0755 lets the tests check that the installed replacement keeps its owner execute bit.
  void SetUp() override { ASSERT_TRUE(base::write_file_atomic(program, "old program", 0755)); }

  UpdateInfo offer(const std::string& signature) {
    UpdateInfo info;
    info.version = "1.2.0";
    info.current_version = "1.1.0";
    info.url = cloud.base() + "/pkg";
    info.signature = signature;
    return info;
  }
};

TEST_F(UpdaterInstall, VerifiedPackageReplacesTheProgramWithProgress) {
  // Over one mebibyte in ranges, so the download takes two of them; a small package from a
  // server that answers the whole body at once.
  std::string big(std::size_t{1} << 20, 'p');
  big += "tail";
  struct Case {
    bool ranges;
    std::string package;
  } cases[] = {{true, big}, {false, "small program"}};
  for (const auto& [ranges, package] : cases) {
    SCOPED_TRACE(ranges ? "ranges" : "whole body");
    // Restored each round, since the previous round replaced the program.
    ASSERT_TRUE(base::write_file_atomic(program, "old program", 0755));
    cloud.handle("GET", "/pkg", package_route(package, ranges));
    Updater u(settings_for(cloud.base() + "/latest.json", key.pubkey_config(), program));
    std::vector<base::OJson> events;
    auto st = u.download_and_install(offer(key.sign(package)),
                                     [&](const base::OJson& m) { events.push_back(m); });
    ASSERT_TRUE(st) << st.error();
    EXPECT_EQ(base::read_file(program), package);
    std::error_code ec;
    EXPECT_NE(
        std::filesystem::status(program, ec).permissions() & std::filesystem::perms::owner_exec,
        std::filesystem::perms::none);

    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front()["event"], "Started");
    EXPECT_EQ(events.front()["data"]["contentLength"], package.size());
    EXPECT_EQ(events.back().dump(), R"({"event":"Finished"})");
    std::size_t sum = 0;
    // Every event between Started and Finished must be Progress, and the chunk lengths must add up
    // to the package size.
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
      EXPECT_EQ(events[i]["event"], "Progress");
      sum += events[i]["data"]["chunkLength"].get<std::size_t>();
    }
    EXPECT_EQ(sum, package.size());
    EXPECT_EQ(events.size(), ranges ? 4u : 3u);
  }
}

// A download killed half way leaves its temporary file beside the program, where other
// programs' files lie too: only the updater's own name goes, and only when no running copy
// still writes it.
TEST_F(UpdaterInstall, StartUpSweepRemovesOnlyDownloadsNoOneWrites) {
  const auto dir = program.parent_path();
  // A stale download has exactly the program's name, a dot, 16 lowercase hex digits and .tmp; each
  // kept name differs in one of these parts.
  const std::vector<std::string> stale = {"kestrune-client.0123456789abcdef.tmp",
                                          "kestrune-client.fedcba9876543210.tmp"};
  const std::vector<std::string> kept = {"kestrune-client.conf.0123456789abcdef.tmp",
                                         "other.0123456789abcdef.tmp",
                                         "kestrune-client.0123456789ABCDEF.tmp",
                                         "kestrune-client.0123456789abcde.tmp",
                                         "kestrune-client.tmp",
                                         "kestrune-client.0123456789abcdef.tmp.old",
                                         "xkestrune-client.0123456789abcdef.tmp"};
  for (const auto& name : stale) ASSERT_TRUE(base::write_file_atomic(dir / name, "partial"));
  for (const auto& name : kept) ASSERT_TRUE(base::write_file_atomic(dir / name, "theirs"));
  // An AtomicFile still open for the program stands for a running copy's download; the sweep must
  // leave its temporary file alone and count only the two stale ones.
  auto live = base::AtomicFile::create(program, 0755);  // another copy downloading now
  ASSERT_TRUE(live.has_value());

  EXPECT_EQ(sweep_stale_update_files(program), stale.size());
  for (const auto& name : stale) EXPECT_FALSE(std::filesystem::exists(dir / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
  EXPECT_TRUE(std::filesystem::exists(live->temp_path()));
  EXPECT_EQ(base::read_file(program), "old program");
  // An empty program path sweeps nothing.
  EXPECT_EQ(sweep_stale_update_files({}), 0u);
}

TEST_F(UpdaterInstall, NothingIsInstalledUnlessTheSignatureVerifies) {
  std::string package = "new program";
  testing::SigningKey stranger;
  cloud.handle("GET", "/pkg", package_route(package, true));
  Updater u(settings_for(cloud.base() + "/latest.json", key.pubkey_config(), program));
  struct Case {
    std::string name, signature;
  } cases[] = {
      {"signed by another key", stranger.sign(package)},
      {"signature of other bytes", key.sign("other program")},
      {"garbage", "not a signature"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same updater tries each case in turn, and each failure must leave the old program
    // untouched.
    auto st = u.download_and_install(offer(c.signature), [](const base::OJson&) {});
    EXPECT_FALSE(st);
    EXPECT_EQ(base::read_file(program), "old program");
  }
  // The configured key of this build must also refuse a package signed by a key of our own.
  Updater configured(default_updater_settings(program));
  EXPECT_FALSE(
      configured.download_and_install(offer(key.sign(package)), [](const base::OJson&) {}));
  EXPECT_EQ(base::read_file(program), "old program");
  // Nothing but the program is left in its folder.
  std::size_t files = 0;
  // The loop uses e only to step the iterator; a count of one means no temporary file was left
  // behind.
  for (auto& e : std::filesystem::directory_iterator(program.parent_path())) (void)e, ++files;
  EXPECT_EQ(files, 1u);
}

TEST_F(UpdaterInstall, CheckReadsTheFeedAndReportsFailures) {
  Updater u(settings_for(cloud.base() + "/latest.json", key.pubkey_config(), program));
  base::Json feed = {
      {"version", "1.2.0"},
      {"platforms", {{"linux-x86_64", {{"url", cloud.base() + "/pkg"}, {"signature", "c2ln"}}}}}};
  cloud.on("GET", "/latest.json", fake_cloud::json(200, feed.dump()));
  auto found = u.check(std::chrono::milliseconds(5000));
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->version, "1.2.0");
  // The feed carries no pub_date, so the found update has no date.
  EXPECT_EQ((*found)->date, std::nullopt);

  cloud.on("GET", "/latest.json", fake_cloud::json(404, "{}"));
  EXPECT_FALSE(u.check(std::chrono::milliseconds(5000)));
  cloud.on("GET", "/latest.json", fake_cloud::json(200, "not json"));
  EXPECT_FALSE(u.check(std::chrono::milliseconds(5000)));

  // A plain http feed on a host that is not loopback is refused with a not-allowed error.
  Updater plain(settings_for("http://updates.example/latest.json", "", program));
  auto refused = plain.check(std::chrono::milliseconds(5000));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("not allowed"), std::string::npos);
}

// Bodies far beyond the limits are refused as they arrive, never buffered: a feed at its
// small fixed maximum, a package at the package limit (4 MiB here, 512 MiB in the program),
// whether the answer announces its length, sends it in chunks, or claims a huge range.
TEST_F(UpdaterInstall, OversizedAnswersAreRefusedWhileTheyArrive) {
  // 3,000,000,000 bytes, far past both limits, so any attempt to buffer the body would show.
  static constexpr std::uint64_t kHuge = 3'000'000'000;
  auto endless = [](bool chunked) {
    fake_cloud::Reply r{.content_type = "application/octet-stream"};
    r.generated_bytes = kHuge;
    r.chunked = chunked;
    return r;
  };
  auto settings = settings_for(cloud.base() + "/latest.json", key.pubkey_config(), program);
  // A 4 MiB package limit keeps the test small; the feed limit is fixed in the updater.
  settings.max_package_bytes = std::uint64_t{4} << 20;
  Updater u(settings);

  for (bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "feed in chunks" : "feed with its length");
    cloud.on("GET", "/latest.json", endless(chunked));
    auto found = u.check(std::chrono::milliseconds(10000));
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), "the update feed is too large");
  }

  auto huge_range = [](const fake_cloud::Recorded&) {
    fake_cloud::Reply r{.status = 206, .content_type = "application/octet-stream"};
    // The range itself is 1 MiB, but Content-Range declares a total of 3,000,000,000 bytes, and
    // that total alone must exceed the limit.
    r.headers = {{"Content-Range", fmt::format("bytes 0-1048575/{}", kHuge)}};
    r.body = std::string(std::size_t{1} << 20, 'p');
    return r;
  };
  struct Case {
    const char* what;
    fake_cloud::Handler route;
  } cases[] = {
      // The fake serves the range asked for, with a 200 and the range of the whole.
      {"a 200 with the range of a huge package",
       [&](const fake_cloud::Recorded&) { return endless(false); }},
      {"whole package in chunks", [&](const fake_cloud::Recorded&) { return endless(true); }},
      {"a range of a huge package", huge_range},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cloud.handle("GET", "/pkg", c.route);
    std::vector<std::string> events;
    auto st = u.download_and_install(offer(key.sign("x")), [&](const base::OJson& m) {
      events.push_back(m["event"].get<std::string>());
    });
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), "the package is too large");
    // No Finished event may follow a refusal, and the partial download's temporary file must be
    // removed.
    EXPECT_EQ(std::find(events.begin(), events.end(), "Finished"), events.end());
    EXPECT_EQ(base::read_file(program), "old program");
    std::size_t files = 0;
    for (auto& e : std::filesystem::directory_iterator(program.parent_path())) (void)e, ++files;
    EXPECT_EQ(files, 1u);  // the temporary file is gone
  }
}

// A refusal is told by its status, however long its body: the body is only read for an error
// text, so an endless one is cut short and memory stays flat.
TEST_F(UpdaterInstall, RefusalsAreToldByTheirStatusWhateverTheirBody) {
  auto endless = [](int status) {
    fake_cloud::Reply r{.status = status, .content_type = "text/html"};
    r.generated_bytes = 3'000'000'000;
    r.chunked = true;
    return r;
  };
  Updater u(settings_for(cloud.base() + "/latest.json", key.pubkey_config(), program));
  struct Case {
    int status;
    bool feed;  // the feed's answer, else the package's
    const char* error;
  } cases[] = {
      {500, false, "the package download answered 500 Internal Server Error"},
      {416, false, "the package download answered 416 Range Not Satisfiable"},
      {404, true, "the update feed answered 404 Not Found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    cloud.on("GET", c.feed ? "/latest.json" : "/pkg", endless(c.status));
    // PeakRss measures the rise in peak resident memory during the call; staying under 100 MiB
    // shows the body was not buffered.
    test_support::PeakRss peak;
    ASSERT_TRUE(peak.usable());
    auto error =
        c.feed ? u.check(std::chrono::milliseconds(10000)).error()
               : u.download_and_install(offer(key.sign("x")), [](const base::OJson&) {}).error();
    EXPECT_LT(peak.rise(), 100 * test_support::kMiB);
    // The error names the route, the status code and its reason phrase.
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(base::read_file(program), "old program");
  }
}

// A server that trickles keeps every single wait short: the package's minimum speed ends it.
TEST_F(UpdaterInstall, APackageThatTricklesFails) {
  fake_cloud::Reply trickle{.status = 200, .content_type = "application/octet-stream"};
  // 50 one-byte pieces 100 ms apart take about 5 s and deliver about 3 bytes per 300 ms window,
  // far below the 1,024 bytes the settings require, though no single wait is long.
  for (int i = 0; i < 50; ++i) trickle.pieces.push_back({"p", std::chrono::milliseconds(100)});
  cloud.on("GET", "/pkg", trickle);
  auto settings = settings_for(cloud.base() + "/latest.json", key.pubkey_config(), program);
  settings.min_package_window_bytes = 1024;
  settings.package_speed_window = std::chrono::milliseconds(300);
  Updater u(settings);
  std::vector<std::string> events;
  auto st = u.download_and_install(
      offer(key.sign(std::string(50, 'p'))),
      [&](const base::OJson& m) { events.push_back(m["event"].get<std::string>()); });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "the package download is too slow");
  EXPECT_EQ(std::find(events.begin(), events.end(), "Finished"), events.end());
  EXPECT_EQ(base::read_file(program), "old program");
}

// Every hop of a redirect is held to the address rule before it is made. An IPv4-mapped
// loopback address stays on the machine but is none of the rule's loopback forms, so a hop
// there shows whether the rule was asked without any traffic leaving the machine.
TEST_F(UpdaterInstall, RedirectsFollowTheAddressRule) {
  const std::string package = "new program";
  const std::string port = std::to_string(cloud.port());
  // An IPv4-mapped loopback address on the fake's port reaches the same server, but the rule
  // refuses it as plain http to a form that is not loopback.
  const std::string other = "http://[::ffff:7f00:1]:" + port;
  base::Json feed = {
      {"version", "1.2.0"},
      {"platforms", {{"linux-x86_64", {{"url", cloud.base() + "/pkg"}, {"signature", "c2ln"}}}}}};
  cloud.on("GET", "/feed", fake_cloud::json(200, feed.dump()));
  cloud.handle("GET", "/package", package_route(package, false));
  auto moved = [](std::string location) {
    fake_cloud::Reply r{.status = 302, .body = "", .content_type = "text/plain"};
    r.headers = {{"Location", std::move(location)}};
    return r;
  };
  struct Case {
    const char* what;
    bool feed;
    std::string location;
    std::string error;  // empty: followed to its target
  } cases[] = {
      {"feed to a loopback address", true, "http://127.0.0.1:" + port + "/feed", ""},
      {"feed to a relative address", true, "/feed", ""},
      {"feed to another http host", true, other + "/feed",
       "the update feed address is not allowed: " + other + "/feed"},
      {"package to a relative address", false, "/package", ""},
      {"package to another http host", false, other + "/package",
       "the package address is not allowed: " + other + "/package"},
      {"package over a second hop to another http host", false, "/again",
       "the package address is not allowed: " + other + "/package"},
  };
  // /again redirects once more to the refused address, so the second hop has to be checked too.
  cloud.on("GET", "/again", moved(other + "/package"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(base::write_file_atomic(program, "old program", 0755));
    cloud.clear_requests();
    // The first hop replaces the feed or package route with a 302 to the case's location.
    cloud.on("GET", c.feed ? "/latest.json" : "/pkg", moved(c.location));
    Updater u(settings_for(cloud.base() + "/latest.json", key.pubkey_config(), program));
    std::string error;
    if (c.feed) {
      auto found = u.check(std::chrono::milliseconds(5000));
      if (!found) error = found.error();
    } else {
      auto st = u.download_and_install(offer(key.sign(package)), [](const base::OJson&) {});
      if (!st) error = st.error();
    }
    EXPECT_EQ(error, c.error);
    // The target is asked once when the hop is followed and never when it is refused, which shows
    // the rule is applied before the request.
    EXPECT_EQ(cloud.requests(c.feed ? "/feed" : "/package").size(), c.error.empty() ? 1u : 0u);
    // Only a followed package redirect installs the new program.
    EXPECT_EQ(base::read_file(program), c.error.empty() && !c.feed ? package : "old program");
  }
}

}  // namespace
}  // namespace shell
