// Root cause 10: a hijacked browser homepage. This system reads no browser settings: the
// homepage is the default one and there are no extensions.
#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "base/text.h"
#include "care/probes.h"
#include "care/treatment.h"

namespace care {
namespace {

// Web-navigation portals and search sites that hijackers set as the homepage, then words of
// their addresses.
constexpr std::array<std::string_view, 9> HOMEPAGE_HIJACK_PATTERNS = {
    "hao123.com", "2345.com",  "114la.com", "sogou.com", "shusheng",
    "daohang",    "qqbrowser", "uc123",     "speedtest"};

// Compared lower-cased, as substrings of an extension's name.
constexpr std::array<std::string_view, 6> SUSPICIOUS_EXTENSION_WORDS = {
    "AdBlock", "Video Downloader", "Search Hijacker", "hao123", "2345", "shusheng"};

}  // namespace

bool is_hijacked_homepage(std::string_view homepage) {
  auto page = base::lower_case(homepage);
  return std::any_of(
      HOMEPAGE_HIJACK_PATTERNS.begin(), HOMEPAGE_HIJACK_PATTERNS.end(),
      [&](std::string_view p) { return page.find(base::lower_case(p)) != std::string::npos; });
}

HomepageProbe probe_browser_homepage(std::string homepage, std::vector<std::string> extensions) {
  HomepageProbe out;
  out.homepage = std::move(homepage);
  out.extensions = std::move(extensions);
  // Detection here looks only at the homepage; the extensions are recorded but not judged.
  out.detected = is_hijacked_homepage(out.homepage);
  out.severity = out.detected ? kHigh : kLow;
  if (out.detected) out.evidence = {fmt::format("当前首页：{}", out.homepage)};
  return out;
}

HomepageProbe probe_browser_homepage() {
  // The no-argument form probes the built-in default homepage with no extensions.
  return probe_browser_homepage(std::string(kDefaultHomepage), {});
}

TreatmentActions treat_browser(const TreatmentWorld& world, bool dry_run) {
  TreatmentActions out;
  const HomepageProbe probe = world.browser();
  // Hijacking is judged again from the homepage rather than taken from the probe's flag.
  const bool hijacked = is_hijacked_homepage(probe.homepage);
  // Counts the extensions whose lower-cased name contains any suspicious word. Example: "Free
  // Video Downloader Pro" contains "video downloader", so it counts.
  const auto suspicious = std::count_if(
      probe.extensions.begin(), probe.extensions.end(), [](const std::string& extension) {
        const std::string name = base::lower_case(extension);
        return std::any_of(SUSPICIOUS_EXTENSION_WORDS.begin(), SUSPICIOUS_EXTENSION_WORDS.end(),
                           [&](std::string_view word) {
                             return name.find(base::lower_case(word)) != std::string::npos;
                           });
      });
  // A dry run only describes: apart from reading the probe, it calls nothing on `world`.
  if (dry_run) {
    if (hijacked)
      out.add("试装：将恢复被劫持的首页（当前为 {}），原值先备份、可还原", probe.homepage);
    else
      out.add("首页正常，无需改动");
    if (suspicious > 0)
      out.add("试装：发现 {} 个可疑扩展（自动卸载风险高，将给出手动移除指引）", suspicious);
    else if (!probe.extensions.empty())
      out.add("试装：{} 个非白名单扩展仅列出请人工确认，不做改动", probe.extensions.size());
    else
      out.add("未发现可疑扩展");
    return out;
  }
  if (!hijacked) {
    out.add("首页正常，未做改动");
  } else if (auto restored = world.restore_homepage(probe.homepage); !restored) {
    out.add("首页恢复失败：{}（已跳过，未造成不可逆改动）", restored.error());
  }
  // Suspicious extensions get manual-removal guidance, never deletion. Otherwise any extensions
  // are listed one per line for the user to check.
  if (suspicious > 0) {
    out.add(
        "发现 {} 个可疑扩展：直接删扩展文件可能损坏浏览器配置，请手动移除——浏览器菜单 → "
        "扩展/插件管理 → 移除不认识的扩展",
        suspicious);
  } else if (!probe.extensions.empty()) {
    out.add(
        "以下扩展不在安全白名单内，请自行确认是否为本人安装（浏览器菜单 → "
        "扩展管理可查看详情）：");
    for (const auto& extension : probe.extensions) out.add("  · {}", extension);
  }
  // Every real run ends with the search-engine advice, whatever was found.
  out.add(
      "建议：在浏览器设置中确认默认搜索引擎未被篡改；若仍被劫持，使用浏览器自带的“重置设置”"
      "功能");
  return out;
}

}  // namespace care
