#include "shell/updater.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <vector>

#include "base/ascii.h"
#include "base/env.h"
#include "base/file.h"
#include "base/log.h"
#include "net/http.h"
#include "shell/config.h"
#include "shell/minisign.h"

namespace shell {
namespace {

// A package larger than this is refused instead of filling memory.
constexpr std::size_t kMaxPackageBytes = std::size_t{512} << 20;
constexpr std::size_t kChunkBytes = std::size_t{1} << 20;
constexpr std::chrono::seconds kChunkTimeout{60};

std::string platform_target() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#else
  return "linux-unknown";
#endif
}

struct Version {
  std::vector<std::uint64_t> core;
  std::vector<std::string> pre;
};

std::optional<std::uint64_t> number(std::string_view s) {
  if (s.empty() || (s.size() > 1 && s.front() == '0')) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    auto i = s.find(sep);
    out.push_back(s.substr(0, i));
    if (i == std::string_view::npos) return out;
    s.remove_prefix(i + 1);
  }
}

std::optional<Version> parse_version(std::string_view s) {
  if (s.starts_with('v')) s.remove_prefix(1);
  s = s.substr(0, s.find('+'));  // build metadata does not order
  Version v;
  auto dash = s.find('-');
  auto core = split(s.substr(0, dash), '.');
  if (core.size() != 3) return std::nullopt;
  for (auto part : core) {
    auto n = number(part);
    if (!n) return std::nullopt;
    v.core.push_back(*n);
  }
  if (dash != std::string_view::npos) {
    for (auto id : split(s.substr(dash + 1), '.')) {
      if (id.empty() || !std::all_of(id.begin(), id.end(),
                                     [](char c) { return base::ascii::is_alnum(c) || c == '-'; }))
        return std::nullopt;
      v.pre.emplace_back(id);
    }
  }
  return v;
}

int compare_pre(const std::string& a, const std::string& b) {
  auto na = number(a), nb = number(b);
  if (na && nb) return *na < *nb ? -1 : *na > *nb ? 1 : 0;
  if (na) return -1;  // numeric identifiers order before alphanumeric ones
  if (nb) return 1;
  return a < b ? -1 : a > b ? 1 : 0;
}

std::string url_host(std::string_view url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return {};
  auto rest = url.substr(scheme_end + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  if (rest.starts_with('[')) return std::string(rest.substr(0, rest.find(']') + 1));
  return std::string(rest.substr(0, rest.find(':')));
}

std::optional<std::string> opt_text(const base::Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// "bytes 0-1023/4096" -> {first, total}.
std::optional<std::pair<std::uint64_t, std::uint64_t>> content_range(std::string_view v) {
  if (!v.starts_with("bytes ")) return std::nullopt;
  v.remove_prefix(6);
  auto dash = v.find('-'), slash = v.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash)
    return std::nullopt;
  auto first = number(v.substr(0, dash));
  auto total = number(v.substr(slash + 1));
  if (!first || !total) return std::nullopt;
  return std::pair{*first, *total};
}

}  // namespace

UpdaterSettings default_updater_settings(const std::filesystem::path& program) {
  UpdaterSettings s;
  s.endpoint = std::string(config::kUpdateEndpoint);
  if (auto e = base::env_var("KESTRUNE_UPDATE_ENDPOINT"); e && !e->empty()) s.endpoint = *e;
  s.pubkey = std::string(config::kUpdatePubkey);
  s.current_version = std::string(config::kVersion);
  s.target = platform_target();
  s.install_path = program;
  return s;
}

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  auto va = parse_version(a), vb = parse_version(b);
  if (!va || !vb) return std::nullopt;
  for (std::size_t i = 0; i < 3; ++i)
    if (va->core[i] != vb->core[i]) return va->core[i] < vb->core[i] ? -1 : 1;
  // A pre-release orders before its release.
  if (va->pre.empty() || vb->pre.empty())
    return va->pre.empty() == vb->pre.empty() ? 0 : va->pre.empty() ? 1 : -1;
  for (std::size_t i = 0; i < std::min(va->pre.size(), vb->pre.size()); ++i)
    if (int c = compare_pre(va->pre[i], vb->pre[i]); c != 0) return c;
  return va->pre.size() == vb->pre.size() ? 0 : va->pre.size() < vb->pre.size() ? -1 : 1;
}

bool update_url_allowed(std::string_view url) {
  if (url.starts_with("https://")) return !url_host(url).empty();
  if (!url.starts_with("http://")) return false;
  auto host = url_host(url);
  if (host == "localhost" || host == "[::1]") return true;
  // 127.0.0.0/8 as a dotted quad, not a name that merely begins with "127.".
  auto parts = split(host, '.');
  return parts.size() == 4 && parts[0] == "127" &&
         std::all_of(parts.begin(), parts.end(), [](std::string_view p) {
           return !p.empty() && p.size() <= 3 &&
                  std::all_of(p.begin(), p.end(), base::ascii::is_digit);
         });
}

base::OJson update_answer(const UpdateInfo& info) {
  base::OJson out = base::OJson::object();
  out["version"] = info.version;
  out["currentVersion"] = info.current_version;
  out["date"] = info.date ? base::OJson(*info.date) : base::OJson(nullptr);
  out["body"] = info.body ? base::OJson(*info.body) : base::OJson(nullptr);
  return out;
}

base::Result<std::optional<UpdateInfo>> read_feed(const base::Json& feed,
                                                  const UpdaterSettings& settings) {
  if (!feed.is_object()) return base::fail("the update feed is not a JSON object");
  auto version = opt_text(feed, "version");
  if (!version) return base::fail("the update feed has no version");
  auto order = compare_versions(*version, settings.current_version);
  if (!order)
    return base::fail(fmt::format("the update feed has an invalid version: {}", *version));
  if (*order <= 0) return std::optional<UpdateInfo>{};
  auto platforms = feed.find("platforms");
  if (platforms == feed.end() || !platforms->is_object() || !platforms->contains(settings.target))
    return base::fail(fmt::format("the update feed offers nothing for {}", settings.target));
  const auto& entry = (*platforms)[settings.target];
  auto url = entry.is_object() ? opt_text(entry, "url") : std::nullopt;
  auto signature = entry.is_object() ? opt_text(entry, "signature") : std::nullopt;
  if (!url || !signature || signature->empty())
    return base::fail("the update feed entry needs a url and a signature");
  if (!update_url_allowed(*url))
    return base::fail(fmt::format("the package address is not allowed: {}", *url));
  UpdateInfo info;
  info.version = version->starts_with('v') ? version->substr(1) : *version;
  info.current_version = settings.current_version;
  info.date = opt_text(feed, "pub_date");
  info.body = opt_text(feed, "notes");
  info.url = *url;
  info.signature = *signature;
  return std::optional<UpdateInfo>{std::move(info)};
}

base::Result<std::optional<UpdateInfo>> Updater::check(std::chrono::milliseconds timeout) const {
  if (!update_url_allowed(settings_.endpoint))
    return base::fail(
        fmt::format("the update feed address is not allowed: {}", settings_.endpoint));
  auto client = net::build_http_client();
  auto secs = (std::max<std::int64_t>(timeout.count(), 1) + 999) / 1000;
  client.timeout = std::chrono::seconds(secs);
  net::Request req;
  req.url = settings_.endpoint;
  req.headers = {{"Accept", "application/json"}};
  auto resp = client.send(req);
  if (!resp) return base::fail(resp.error());
  if (resp->body_error) return base::fail(*resp->body_error);
  if (resp->status == 204) return std::optional<UpdateInfo>{};
  if (!resp->ok())
    return base::fail(fmt::format("the update feed answered {}", net::status_text(resp->status)));
  auto feed = base::parse_json(resp->body);
  if (!feed) return base::fail(fmt::format("the update feed is not JSON: {}", feed.error()));
  return read_feed(*feed, settings_);
}

base::Result<std::string> Updater::download(const UpdateInfo& info,
                                            const Progress& progress) const {
  if (!update_url_allowed(info.url))
    return base::fail(fmt::format("the package address is not allowed: {}", info.url));
  auto client = net::build_http_client();
  client.timeout = kChunkTimeout;
  std::string bytes;
  std::optional<std::uint64_t> total;
  // Fetched in ranges so that each piece has its own time limit and progress is real.
  for (;;) {
    net::Request req;
    req.url = info.url;
    req.headers = {
        {"Range", fmt::format("bytes={}-{}", bytes.size(), bytes.size() + kChunkBytes - 1)}};
    auto resp = client.send(req);
    if (!resp) return base::fail(resp.error());
    // Part of a body is never taken for the whole.
    if (resp->body_error) return base::fail(*resp->body_error);
    bool started = total.has_value();
    if (resp->status == 200 && bytes.empty()) {
      // The server ignores ranges: the whole package in one answer.
      if (resp->body.size() > kMaxPackageBytes) return base::fail("the package is too large");
      progress({{"event", "Started"}, {"data", {{"contentLength", resp->body.size()}}}});
      progress({{"event", "Progress"}, {"data", {{"chunkLength", resp->body.size()}}}});
      bytes = std::move(resp->body);
      break;
    }
    if (resp->status != 206)
      return base::fail(
          fmt::format("the package download answered {}", net::status_text(resp->status)));
    auto range = content_range(resp->header("content-range").value_or(""));
    if (!range || range->first != bytes.size() || (total && range->second != *total) ||
        resp->body.empty())
      return base::fail("the package download answered an unexpected range");
    if (range->second > kMaxPackageBytes) return base::fail("the package is too large");
    total = range->second;
    if (!started) progress({{"event", "Started"}, {"data", {{"contentLength", *total}}}});
    bytes += resp->body;
    if (bytes.size() > *total)
      return base::fail("the package download answered an unexpected range");
    progress({{"event", "Progress"}, {"data", {{"chunkLength", resp->body.size()}}}});
    if (bytes.size() == *total) break;
  }
  progress({{"event", "Finished"}});
  return bytes;
}

base::Status Updater::download_and_install(const UpdateInfo& info, const Progress& progress) const {
  if (settings_.install_path.empty()) return base::fail("the program path is unknown");
  auto bytes = download(info, progress);
  if (!bytes) return base::fail(bytes.error());
  if (auto ok = verify_minisign(*bytes, info.signature, settings_.pubkey); !ok)
    return base::fail(fmt::format("the update package was refused: {}", ok.error()));
  if (auto ok = base::write_file_atomic(settings_.install_path, *bytes, 0755); !ok)
    return base::fail(fmt::format("the update could not be installed: {}", ok.error()));
  base::log::info(base::log::kApp, "[updater] version {} installed", info.version);
  return {};
}

}  // namespace shell
