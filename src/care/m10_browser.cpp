// Root cause 10: a hijacked browser homepage. This system reads no browser settings: the
// homepage is the default one and there are no extensions.
#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "care/acl.h"
#include "care/probes.h"

namespace care {
namespace {

// Web-navigation portals and search sites that hijackers set as the homepage, then words of
// their addresses.
constexpr std::array<std::string_view, 9> HOMEPAGE_HIJACK_PATTERNS = {
    "hao123.com", "2345.com",  "114la.com", "sogou.com", "shusheng",
    "daohang",    "qqbrowser", "uc123",     "speedtest"};

}  // namespace

bool is_hijacked_homepage(std::string_view homepage) {
  auto page = lower_text(homepage);
  return std::any_of(
      HOMEPAGE_HIJACK_PATTERNS.begin(), HOMEPAGE_HIJACK_PATTERNS.end(),
      [&](std::string_view p) { return page.find(lower_text(p)) != std::string::npos; });
}

HomepageProbe probe_browser_homepage(std::string homepage, std::vector<std::string> extensions) {
  HomepageProbe out;
  out.homepage = std::move(homepage);
  out.extensions = std::move(extensions);
  out.detected = is_hijacked_homepage(out.homepage);
  out.severity = out.detected ? kHigh : kLow;
  if (out.detected) out.evidence = {fmt::format("当前首页：{}", out.homepage)};
  return out;
}

HomepageProbe probe_browser_homepage() {
  return probe_browser_homepage(std::string(kDefaultHomepage), {});
}

}  // namespace care
