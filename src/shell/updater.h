// The updater add-on: reads the update feed, and downloads, verifies and installs a newer
// package in place of the program. Blocking network and file work: call it from a worker
// thread, never from the GTK main thread.
//
// The feed is a JSON document:
//   {"version": "1.2.0", "notes": "...", "pub_date": "2025-06-01T08:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<base64>"}}}
// where the package is the program file itself and the signature is the base64 of its
// minisign signature text.
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/file.h"
#include "base/json.h"
#include "base/result.h"

namespace shell {

struct UpdateInfo {
  std::string version;
  std::string current_version;
  std::optional<std::string> date;
  std::optional<std::string> body;
  std::string url;
  std::string signature;
};

// The most bytes a feed and a package may have: reading stops there, and an answer that
// announces more is refused before its body is read.
inline constexpr std::uint64_t kMaxUpdateFeedBytes = std::uint64_t{1} << 20;
inline constexpr std::uint64_t kMaxUpdatePackageBytes = std::uint64_t{512} << 20;

struct UpdaterSettings {
  std::string endpoint;
  std::string pubkey;
  std::string current_version;
  std::string target;                  // the feed's platform key, "linux-x86_64"
  std::filesystem::path install_path;  // the program file that a package replaces
  std::uint64_t max_package_bytes = kMaxUpdatePackageBytes;
  // A package download that brings fewer than this many bytes within a window fails: each
  // wait alone is bounded, so a server that trickles would otherwise never let it end.
  std::uint64_t min_package_window_bytes = std::uint64_t{64} << 10;
  std::chrono::milliseconds package_speed_window{std::chrono::seconds(60)};
};

// The settings of this build: the configured feed (KESTRUNE_UPDATE_ENDPOINT in the
// environment replaces it, for test runs against a local feed), the configured key, this
// version and the program's own path.
UpdaterSettings default_updater_settings(const std::filesystem::path& program);

// Semantic-version order of two versions ("v" prefix allowed): <0, 0 or >0; nothing when
// either is not a version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

// Whether `url` may be fetched: https, or http to a loopback host. The feed and the package
// follow a redirect only to an address this accepts.
bool update_url_allowed(std::string_view url);

// The answer of a check to the page: {version, currentVersion, date, body}.
base::OJson update_answer(const UpdateInfo& info);

// The feed's offer for `settings.target` when it is newer than the running version.
base::Result<std::optional<UpdateInfo>> read_feed(const base::Json& feed,
                                                  const UpdaterSettings& settings);

// Removes the temporary files that update downloads which never ended (a kill, a crash) left
// beside `program`, except one that a running copy is still writing; every other file there
// stays. Gives how many were removed.
std::size_t sweep_stale_update_files(const std::filesystem::path& program);

class Updater {
 public:
  explicit Updater(UpdaterSettings settings) : settings_(std::move(settings)) {}

  // Fetches the feed within `timeout`; nothing when no newer version is offered.
  base::Result<std::optional<UpdateInfo>> check(std::chrono::milliseconds timeout) const;

  // Progress messages: {"event":"Started","data":{"contentLength":n|null}},
  // {"event":"Progress","data":{"chunkLength":n}}, {"event":"Finished"}.
  using Progress = std::function<void(const base::OJson&)>;

  // Downloads the package into a temporary file beside the program, verifies its signature
  // against the configured key, and only then renames it over the program file.
  base::Status download_and_install(const UpdateInfo& info, const Progress& progress) const;

 private:
  base::Result<base::AtomicFile> download(const UpdateInfo& info, const Progress& progress) const;
  UpdaterSettings settings_;
};

}  // namespace shell
