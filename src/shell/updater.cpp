#include "shell/updater.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "base/ascii.h"
#include "base/env.h"
#include "base/file.h"
#include "base/log.h"
#include "base/text.h"
#include "net/http.h"
#include "shell/config.h"
#include "shell/minisign.h"

namespace shell {
namespace {

constexpr std::uint64_t kChunkBytes = std::uint64_t{1} << 20;
// The longest wait for the next bytes of a download (not for the whole of it).
constexpr std::chrono::seconds kStallTimeout{60};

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

// A numeric version identifier: no leading zero.
std::optional<std::uint64_t> number(std::string_view s) {
  if (s.size() > 1 && s.front() == '0') return std::nullopt;
  return base::parse_decimal<std::uint64_t>(s);
}

std::optional<Version> parse_version(std::string_view s) {
  if (s.starts_with('v')) s.remove_prefix(1);
  s = s.substr(0, s.find('+'));  // build metadata does not order
  Version v;
  auto dash = s.find('-');
  auto core = base::split(s.substr(0, dash), '.');
  if (core.size() != 3) return std::nullopt;
  for (auto part : core) {
    auto n = number(part);
    if (!n) return std::nullopt;
    v.core.push_back(*n);
  }
  if (dash != std::string_view::npos) {
    for (auto id : base::split(s.substr(dash + 1), '.')) {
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

// The Content-Length of an answer, when it has one that reads as a number.
std::optional<std::uint64_t> content_length(const net::Response& head) {
  auto v = head.header("content-length");
  if (!v) return std::nullopt;
  return number(*v);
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

// The redirect rule of the feed and the package: every hop is held to update_url_allowed; the
// first refused address is kept in `refused` for the error text.
std::function<bool(std::string_view)> allow_only_update_urls(std::string& refused) {
  return [&refused](std::string_view url) {
    if (update_url_allowed(url)) return true;
    refused = url;
    return false;
  };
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
  // An address in 127.0.0.0/8 only as inet_pton reads one: "127.0.0.999" or "127.080.000.001"
  // look like loopback, but the resolver reads neither as an address and looks it up by name.
  // A NUL would end the text inet_pton reads before the host does.
  in_addr address{};
  return host.find('\0') == std::string::npos &&
         ::inet_pton(AF_INET, host.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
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

std::size_t sweep_stale_update_files(const std::filesystem::path& program) {
  // The download's temporary file is the program's AtomicFile (see download()).
  return program.empty() ? 0 : base::sweep_stale_temp_files_of(program);
}

base::Result<std::optional<UpdateInfo>> Updater::check(std::chrono::milliseconds timeout) const {
  if (!update_url_allowed(settings_.endpoint))
    return base::fail(
        fmt::format("the update feed address is not allowed: {}", settings_.endpoint));
  auto client = net::build_http_client();
  auto secs = (std::max<std::int64_t>(timeout.count(), 1) + 999) / 1000;
  client.timeout = std::chrono::seconds(secs);
  // A feed is a few hundred bytes; one that goes on and on must not fill memory.
  client.max_body_bytes = kMaxUpdateFeedBytes;
  std::string refused_hop;
  client.redirect_allowed = allow_only_update_urls(refused_hop);
  net::Request req;
  req.url = settings_.endpoint;
  req.headers = {{"Accept", "application/json"}};
  auto resp = client.send(req);
  if (!refused_hop.empty())
    return base::fail(fmt::format("the update feed address is not allowed: {}", refused_hop));
  if (!resp) return base::fail(resp.error());
  // A refusal is told by its status; its body is not read for anything.
  if (resp->status != 204 && !resp->ok())
    return base::fail(fmt::format("the update feed answered {}", net::status_text(resp->status)));
  if (resp->body_error == net::body_unreadable_text(net::body_too_large_text(kMaxUpdateFeedBytes)))
    return base::fail("the update feed is too large");
  if (resp->body_error) return base::fail(*resp->body_error);
  if (resp->status == 204) return std::optional<UpdateInfo>{};
  auto feed = base::parse_json(resp->body);
  if (!feed) return base::fail(fmt::format("the update feed is not JSON: {}", feed.error()));
  return read_feed(*feed, settings_);
}

base::Result<base::AtomicFile> Updater::download(const UpdateInfo& info,
                                                 const Progress& progress) const {
  if (!update_url_allowed(info.url))
    return base::fail(fmt::format("the package address is not allowed: {}", info.url));
  const std::uint64_t limit = settings_.max_package_bytes;
  const std::string too_large = "the package is too large";
  // The package goes to a temporary file beside the program as it arrives: it is never held
  // in memory, and the program is replaced only once the file is whole and verified.
  auto file = base::AtomicFile::create(settings_.install_path, 0755);
  if (!file) return base::fail(fmt::format("the update could not be stored: {}", file.error()));
  auto client = net::build_http_client();
  client.timeout = kStallTimeout;
  client.max_body_bytes = limit;
  const net::Client::MinSpeed min_speed{settings_.min_package_window_bytes,
                                        settings_.package_speed_window};
  client.min_speed = min_speed;
  std::string refused_hop;
  client.redirect_allowed = allow_only_update_urls(refused_hop);
  std::optional<std::uint64_t> total;  // the package's size, once an answer has told it
  bool started = false;
  std::uint64_t unreported = 0;  // bytes not yet in a Progress message
  auto report = [&] {
    if (unreported == 0) return;
    progress({{"event", "Progress"}, {"data", {{"chunkLength", unreported}}}});
    unreported = 0;
  };

  // Asked for in ranges, so that progress is real and a broken connection costs one range; a
  // server that ignores ranges sends everything in its first answer.
  for (;;) {
    const std::uint64_t offset = file->size();
    net::Request req;
    req.url = info.url;
    req.headers = {{"Range", fmt::format("bytes={}-{}", offset, offset + kChunkBytes - 1)}};
    std::string refused;        // why this answer's body is not taken
    bool head_read = false;     // the answer's status and headers have been judged
    bool whole = false;         // the server ignores the range: the whole package follows
    std::uint64_t allowed = 0;  // the bytes this answer may bring
    std::uint64_t received = 0;
    // Judges the head of a 2xx answer: what it sends and whether that fits.
    auto read_head = [&](const net::Response& head) {
      head_read = true;
      auto content_range_text = head.header("content-range");
      if (head.status == 200 && offset == 0 && !content_range_text) {
        whole = true;
        total = content_length(head);
        allowed = total.value_or(limit);
      } else if (head.status == 206 || (head.status == 200 && content_range_text)) {
        // A 200 that names a range (some servers answer so) is a range all the same.
        auto range = content_range(content_range_text.value_or(""));
        if (!range || range->first != offset || range->second <= offset ||
            (total && range->second != *total)) {
          refused = "the package download answered an unexpected range";
          return false;
        }
        if (range->second > limit) {
          refused = too_large;
          return false;
        }
        total = range->second;
        allowed = std::min(kChunkBytes, *total - offset);
      } else {
        refused = fmt::format("the package download answered {}", net::status_text(head.status));
        return false;
      }
      if (!started)
        progress(
            {{"event", "Started"},
             {"data", {{"contentLength", total ? base::OJson(*total) : base::OJson(nullptr)}}}});
      started = true;
      return true;
    };
    auto resp = client.send_streamed(req, [&](const net::Response& head, std::string_view data) {
      if (!head_read && !read_head(head)) return false;
      if (data.size() > allowed - received) {
        refused = whole ? "the package is larger than its answer said"
                        : "the package download answered an unexpected range";
        return false;
      }
      if (auto w = file->write(data); !w) {
        refused = fmt::format("the update could not be stored: {}", w.error());
        return false;
      }
      received += data.size();
      unreported += data.size();
      if (unreported >= kChunkBytes) report();
      return true;
    });
    if (!refused.empty()) return base::fail(refused);
    if (!refused_hop.empty())
      return base::fail(fmt::format("the package address is not allowed: {}", refused_hop));
    if (!resp) {
      if (resp.error() == net::too_slow_text(min_speed))
        return base::fail("the package download is too slow");
      return base::fail(resp.error());
    }
    // A refusal is told by its status; its body is not read for anything.
    if (!resp->ok())
      return base::fail(
          fmt::format("the package download answered {}", net::status_text(resp->status)));
    if (resp->body_error == net::body_unreadable_text(net::body_too_large_text(limit)))
      return base::fail(too_large);
    // Part of a body is never taken for the whole.
    if (resp->body_error) return base::fail(*resp->body_error);
    if (!head_read && !read_head(*resp)) return base::fail(refused);  // an empty body
    report();
    if (whole) {
      if (total && received != *total) return base::fail("the package download ended early");
      break;
    }
    if (received == 0) return base::fail("the package download answered an unexpected range");
    if (file->size() == *total) break;
  }
  progress({{"event", "Finished"}});
  return std::move(*file);
}

base::Status Updater::download_and_install(const UpdateInfo& info, const Progress& progress) const {
  if (settings_.install_path.empty()) return base::fail("the program path is unknown");
  auto file = KESTRUNE_TRY(download(info, progress));
  if (auto ok = verify_minisign_file(file.temp_path(), info.signature, settings_.pubkey); !ok)
    return base::fail(fmt::format("the update package was refused: {}", ok.error()));
  if (auto ok = file.commit(); !ok)
    return base::fail(fmt::format("the update could not be installed: {}", ok.error()));
  base::log::info(base::log::kApp, "[updater] version {} installed", info.version);
  return {};
}

}  // namespace shell
