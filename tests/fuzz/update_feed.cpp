// The updater's feed reader and its address check. The first byte picks what the rest is:
//   0: an address. update_url_allowed answers as the rule written out below on its own: https
//      with a host, or plain http only to a host that inet_pton reads whole as an IPv4 address
//      in 127.0.0.0/8, "localhost" or "[::1]". An IPv4 host it lets through over http is also
//      one the resolver reads as a loopback address without a look-up by name.
//   1: a feed (JSON text). read_feed offers only a version newer than ours, with a signature
//      and a package address the rule allows, and the offer's answer to the page is JSON.
//   2: a package address in a feed that offers a newer version: the offer comes exactly when
//      the rule allows the address.
//   3: two versions separated by a NUL: their order is the reverse of the order taken the other
//      way round, and a version orders equal to itself.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "fuzz.h"
#include "shell/updater.h"

namespace {

constexpr std::string_view kCurrent = "1.1.0";
constexpr std::string_view kTarget = "linux-x86_64";

// The host of an address as RFC 3986 splits one: after "scheme://", the authority runs to the
// first "/", "?" or "#"; user information ends at its last "@"; the host is a bracketed IPv6
// literal or what comes before the port's ":".
std::optional<std::string_view> host_of(std::string_view url) {
  auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::nullopt;
  std::string_view authority = url.substr(scheme + 3);
  for (std::size_t k = 0; k < authority.size(); ++k) {
    if (authority[k] == '/' || authority[k] == '?' || authority[k] == '#') {
      authority = authority.substr(0, k);
      break;
    }
  }
  std::size_t at = authority.size();
  while (at > 0 && authority[at - 1] != '@') --at;
  authority.remove_prefix(at);
  if (!authority.empty() && authority[0] == '[') {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::string_view{};
    return authority.substr(0, close + 1);
  }
  return authority.substr(0, authority.find(':'));
}

// inet_pton reads a C string: a host with a NUL in it is never read whole.
std::optional<in_addr> ipv4_of(std::string_view host) {
  if (host.find('\0') != std::string_view::npos) return std::nullopt;
  in_addr address{};
  if (::inet_pton(AF_INET, std::string(host).c_str(), &address) != 1) return std::nullopt;
  return address;
}

bool allowed_by_rule(std::string_view url) {
  auto host = host_of(url);
  if (!host) return false;
  if (url.starts_with("https://")) return !host->empty();
  if (!url.starts_with("http://")) return false;
  if (*host == "localhost" || *host == "[::1]") return true;
  auto v4 = ipv4_of(*host);
  return v4 && (ntohl(v4->s_addr) >> 24) == 127;
}

// What the resolver makes of an IPv4 host when it is given it to connect: an address read as
// such (no look-up by name), in 127.0.0.0/8.
bool resolver_reads_loopback(std::string_view host) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* found = nullptr;
  if (::getaddrinfo(std::string(host).c_str(), nullptr, &hints, &found) != 0) return false;
  bool loopback = true;
  for (auto* a = found; a != nullptr; a = a->ai_next) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
    loopback = loopback && (ntohl(in->sin_addr.s_addr) >> 24) == 127;
  }
  ::freeaddrinfo(found);
  return loopback;
}

shell::UpdaterSettings settings() {
  shell::UpdaterSettings s;
  s.current_version = std::string(kCurrent);
  s.target = std::string(kTarget);
  return s;
}

void check_address(std::string_view url) {
  const bool allowed = shell::update_url_allowed(url);
  FUZZ_CHECK(allowed == allowed_by_rule(url));
  if (allowed && url.starts_with("http://")) {
    auto host = *host_of(url);
    FUZZ_CHECK(host == "localhost" || host == "[::1]" || resolver_reads_loopback(host));
  }
}

void check_feed(std::string_view text) {
  auto feed = base::parse_json(text);
  if (!feed) return;
  auto read = shell::read_feed(*feed, settings());
  if (!read || !*read) {
    // No offer without an error only for a version that is not newer.
    if (read) {
      auto order = shell::compare_versions(feed->at("version").get<std::string>(), kCurrent);
      FUZZ_CHECK(order && *order <= 0);
    }
    return;
  }
  const auto& offer = **read;
  FUZZ_CHECK(shell::compare_versions(offer.version, kCurrent).value_or(0) > 0);
  FUZZ_CHECK(!offer.version.starts_with('v'));
  FUZZ_CHECK(offer.current_version == kCurrent);
  FUZZ_CHECK(!offer.signature.empty());
  FUZZ_CHECK(allowed_by_rule(offer.url));
  FUZZ_CHECK(base::dump_checked(shell::update_answer(offer)).has_value());
}

void check_offered_address(std::string_view url) {
  base::Json feed = {
      {"version", "9.0.0"},
      {"platforms", {{kTarget, {{"url", std::string(url)}, {"signature", "c2ln"}}}}}};
  auto read = shell::read_feed(feed, settings());
  FUZZ_CHECK(static_cast<bool>(read && *read) == allowed_by_rule(url));
  if (read && *read) FUZZ_CHECK((*read)->url == url);
}

int sign(int order) { return order < 0 ? -1 : order > 0 ? 1 : 0; }

void check_versions(std::string_view rest) {
  auto nul = rest.find('\0');
  if (nul == std::string_view::npos) return;
  auto a = rest.substr(0, nul), b = rest.substr(nul + 1);
  auto ab = shell::compare_versions(a, b), ba = shell::compare_versions(b, a);
  FUZZ_CHECK(ab.has_value() == ba.has_value());
  if (ab) FUZZ_CHECK(sign(*ab) == -sign(*ba));
  auto aa = shell::compare_versions(a, a);
  FUZZ_CHECK(aa.has_value() == shell::compare_versions(a, kCurrent).has_value());
  if (aa) FUZZ_CHECK(*aa == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  auto rest = fuzz::text(data + 1, size - 1);
  switch (data[0] % 4) {
    case 0:
      check_address(rest);
      break;
    case 1:
      check_feed(rest);
      break;
    case 2:
      check_offered_address(rest);
      break;
    default:
      check_versions(rest);
  }
  return 0;
}
