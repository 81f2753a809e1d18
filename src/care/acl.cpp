#include "care/acl.h"

#include <string.h>

#include <algorithm>

#include "base/env.h"
#include "base/file.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/record_file.h"
#include "base/text.h"
#include "base/thread.h"
#include "base/time.h"
#include "base/utf8.h"
#include "cloud/device_requests.h"
#include "cloud/hardware.h"
#include "net/http.h"

namespace care {
namespace {

// Bytes of the character of base::decode_utf8 that starts at `at`.
std::size_t char_size(std::string_view s, std::size_t at) {
  if (static_cast<unsigned char>(s[at]) < 0x80) return 1;
  return base::utf8_char_at(s, at).bytes.size();
}

// Byte tests that every match of `glob` passes: the text starts with the bytes before its first
// "*", ends with those after its last, and holds every run between two; without a "*" it is
// the text. Equal characters have equal bytes, so a text that fails one cannot match, and most
// rules fail on their first bytes rather than after a walk over the whole of a deep path.
// When the first `known` bytes of the text are known not to hold the first run between two
// "*", that run is only looked for where it would reach past them; `first_run_absent` tells
// whether the text holds it nowhere.
bool may_match(std::string_view glob, std::string_view text, std::size_t known,
               bool& first_run_absent) {
  first_run_absent = false;
  auto first = glob.find('*');
  if (first == std::string_view::npos) return glob == text;
  auto last = glob.rfind('*');
  if (!text.starts_with(glob.substr(0, first)) || !text.ends_with(glob.substr(last + 1)))
    return false;
  bool first_run = true;
  for (std::size_t at = first + 1; at < last;) {
    auto end = glob.find('*', at);
    if (end > at) {
      std::size_t size = end - at;
      std::size_t from = first_run && known >= size ? known + 1 - size : 0;
      from = std::min(from, text.size());
      // memmem skips ahead by the run's bytes; a search by its first byte stops at every "/".
      if (::memmem(text.data() + from, text.size() - from, glob.data() + at, size) == nullptr) {
        first_run_absent = first_run;
        return false;
      }
      first_run = false;
    }
    at = end + 1;
  }
  return true;
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t pos = s.find(from); pos != s.npos; pos = s.find(from, pos + to.size()))
    s.replace(pos, from.size(), to);
}

// Refusals wait here for their upload and are sent one at a time by one thread, so a burst of
// refusals (a scan over a thousand startup entries) costs one thread rather than a thousand.
// Beyond the backlog a refusal stays in the local audit file only.
constexpr std::size_t kUploadBacklog = 256;

base::SerialQueue& upload_queue() {
  static base::SerialQueue queue("acl upload", kUploadBacklog);
  return queue;
}

}  // namespace

// ---- the policy file --------------------------------------------------------------------

std::vector<std::string> default_deny_read_paths() {
  return {"/home/*/.ssh",         "/root/.ssh",         "*/.gnupg",
          "C:/Users/*/Documents", "C:/Users/*/Desktop", "C:/Users/*/Pictures",
          "~/Documents",          "~/Desktop",          "~/Pictures"};
}

std::map<std::string, std::vector<std::string>> default_allow_write_paths() {
  return {{"pc", {"{temp}", "{app_data}"}}};
}

std::optional<std::filesystem::path> acl_policy_path() {
  return base::data_file("acl_policy.json");
}

base::Result<AclPolicy> read_acl_policy(const base::Json& value) {
  return base::from_json<AclPolicy>(value);
}

std::optional<AclPolicy> load_acl_policy() {
  auto path = acl_policy_path();
  if (!path) return std::nullopt;
  auto policy = base::read_record<AclPolicy>(*path);
  if (!policy) return std::nullopt;
  return std::move(*policy);
}

AclPolicy acl_policy_or_default() {
  if (auto policy = load_acl_policy()) return std::move(*policy);
  return AclPolicy{};
}

base::Status store_acl_policy(const AclPolicy& policy) {
  auto path = acl_policy_path();
  if (!path) return base::fail("no data folder");
  return base::write_record(*path, policy);
}

// ---- matching ---------------------------------------------------------------------------

std::string normalize_acl_path(std::string_view path) {
  std::string slashed(path);
  for (char& c : slashed)
    if (c == '\\') c = '/';
  return base::lower_case(slashed);
}

bool acl_glob_match(std::string_view pattern, std::string_view text) {
  // Character by character, but in place: i and j are byte offsets of character starts, and two
  // characters are equal when their bytes are. Decoding both sides into vectors would cost 32
  // bytes per character of a deep folder's whole path for every rule it is checked against.
  const std::string_view p = pattern, t = text;
  std::size_t i = 0, j = 0;
  std::optional<std::pair<std::size_t, std::size_t>> back;  // (offset of the '*', text offset)
  while (i < t.size()) {
    std::size_t tn = char_size(t, i), pn = 0;
    bool same = false;
    if (j < p.size()) {
      auto pc = static_cast<unsigned char>(p[j]), tc = static_cast<unsigned char>(t[i]);
      // An ASCII byte is a whole character, and it is no part of any other.
      if (pc < 0x80 || tc < 0x80) {
        pn = 1;
        same = pc == tc;
      } else {
        pn = char_size(p, j);
        same = p.substr(j, pn) == t.substr(i, tn);
      }
    }
    if (same) {
      i += tn;
      j += pn;
    } else if (j < p.size() && p[j] == '*') {
      back = {j, i};
      ++j;
    } else if (back) {
      back->second += char_size(t, back->second);
      i = back->second;
      j = back->first + 1;
    } else {
      return false;
    }
  }
  while (j < p.size() && p[j] == '*') ++j;
  return j == p.size();
}

std::string clean_acl_path(std::string_view path) {
  bool absolute = path.starts_with('/');
  std::vector<std::string_view> kept;
  for (auto part : base::split(path, '/')) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!kept.empty() && kept.back() != ".." && kept.back().find('*') == std::string_view::npos) {
        kept.pop_back();
        continue;
      }
      if (absolute && kept.empty()) continue;  // "/.." is "/"
    }
    kept.push_back(part);
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t k = 0; k < kept.size(); ++k) {
    if (k > 0) out.push_back('/');
    out.append(kept[k]);
  }
  return out;
}

std::vector<std::string> expand_acl_pattern(std::string_view pattern) {
  std::vector<std::string> variants{std::string(pattern)};
  if (pattern.find("{temp}") != std::string_view::npos) {
    auto tmp = base::env_var("TMPDIR");
    std::string dir = tmp && !tmp->empty() ? *tmp : "/tmp";
    if (base::is_valid_utf8(dir))
      for (auto& v : variants) replace_all(v, "{temp}", dir);
  }
  if (pattern.find("{app_data}") != std::string_view::npos) {
    if (auto data = base::user_data_dir()) {
      std::string dir = data->parent_path().string();
      for (auto& v : variants) replace_all(v, "{app_data}", dir);
    }
  }
  if (auto home = base::home_dir()) {
    for (auto& v : variants) {
      if (v == "~")
        v = *home;
      else if (v.starts_with("~/"))
        v = *home + "/" + v.substr(2);
    }
  }
  return variants;
}

ReadRules::ReadRules(const AclPolicy& policy) {
  for (const auto& pattern : policy.deny_read_paths) {
    std::vector<std::string> variants;
    for (const auto& variant : expand_acl_pattern(pattern)) {
      // The folder itself, or anything below it.
      variants.push_back(clean_acl_path(normalize_acl_path(variant)));
      variants.push_back(variants.back() + "/*");
    }
    rules_.emplace_back(pattern, std::move(variants));
  }
}

std::optional<std::string> ReadRules::denied(std::string_view folder) const {
  return denied_form(acl_folder_form(folder));
}

std::optional<std::string> ReadRules::denied_form(std::string_view form) const {
  Clues found = 0;
  return denied_form(form, 0, 0, found);
}

std::optional<std::string> ReadRules::denied_form(std::string_view form, std::size_t known,
                                                  Clues parent, Clues& found) const {
  found = 0;
  std::size_t k = 0;
  for (const auto& [pattern, variants] : rules_) {
    for (const auto& variant : variants) {
      const bool has_bit = k < 64;
      const Clues bit = has_bit ? Clues{1} << k : 0;
      ++k;
      bool absent = false;
      bool may = may_match(variant, form, (parent & bit) != 0 ? known : 0, absent);
      if (absent) found |= bit;
      if (may && acl_glob_match(variant, form)) return pattern;
    }
  }
  return std::nullopt;
}

std::string acl_folder_form(std::string_view folder) {
  return clean_acl_path(normalize_acl_path(folder));
}

std::optional<std::string> acl_child_form(std::string_view parent_form, std::string_view name) {
  std::string form(parent_form);
  if (!append_acl_child(form, name)) return std::nullopt;
  return form;
}

bool append_acl_child(std::string& form, std::string_view name) {
  std::string segment = normalize_acl_path(name);
  if (segment.empty() || segment == "." || segment == ".." || segment.find('/') != segment.npos)
    return false;
  // Both steps work segment by segment and "/" is no part of any character, so a plain
  // segment only joins what the parent's form already is.
  if (!form.empty() && form != "/") form.push_back('/');
  form += segment;
  return true;
}

std::optional<std::string> denied_read_rule(const AclPolicy& policy, std::string_view folder) {
  return ReadRules(policy).denied(folder);
}

std::optional<std::string> denied_process_rule(const AclPolicy& policy, std::string_view name) {
  std::string lowered = base::lower_case(name);
  for (const auto& entry : policy.deny_process_names) {
    if (entry.empty()) continue;
    if (lowered.find(base::lower_case(entry)) != std::string::npos) return entry;
  }
  return std::nullopt;
}

bool acl_allows_read(std::string_view folder, std::string_view module) {
  AclPolicy policy = acl_policy_or_default();
  auto rule = denied_read_rule(policy, folder);
  if (!rule) return true;
  record_acl_violation(policy.version, policy.audit, *rule, "read", folder, module);
  return false;
}

bool acl_allows_process(std::string_view name, std::string_view module) {
  AclPolicy policy = acl_policy_or_default();
  auto entry = denied_process_rule(policy, name);
  if (!entry) return true;
  record_acl_violation(policy.version, policy.audit, "deny_process_names:" + *entry, "process",
                       name, module);
  return false;
}

// ---- audit ------------------------------------------------------------------------------

std::string mask_acl_path(std::string_view path) {
  std::string slashed(path);
  for (char& c : slashed)
    if (c == '\\') c = '/';
  auto parts = base::split(slashed, '/');
  auto hides_next = [](std::string_view part) {
    std::string lowered = base::lower_case(part);
    return lowered == "home" || lowered == "users";
  };
  std::string out;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out.push_back('/');
    if (k > 0 && hides_next(parts[k - 1]) && !parts[k].empty())
      out += "***";
    else
      out.append(parts[k]);
  }
  return out;
}

void record_acl_violation(std::uint32_t policy_version, bool audit, std::string_view rule,
                          std::string_view action, std::string_view path, std::string_view module) {
  Violation v{std::string(action), std::string(module), mask_acl_path(path), policy_version,
              std::string(rule)};
  base::log::warn(kAclTarget, "[acl] 拦截 {}: rule={} path={} module={}（已跳过，留痕）", v.action,
                  v.rule, v.path, v.module);
  if (!audit) return;
  if (auto file = base::data_file("acl_audit.jsonl")) {
    base::Json line = {{"at", base::now_unix_secs()}, {"event", base::to_free(base::to_json(v))}};
    (void)base::append_line(*file, base::dump_compact(line));
  }
  if (!upload_queue().post([v] { upload_acl_violation(v); }))
    base::log::warn(kAclTarget, "[acl] 拦截事件上报失败: 上报队列已满（不阻断，本地审计文件仍在）");
}

void upload_acl_violation(const Violation& violation) {
  base::Json body = {{"events", base::Json::array({base::to_free(base::to_json(violation))})}};
  auto response = cloud::post_json_authed(cloud::current_hardware_id(), kAclViolationsPath, body);
  if (!response) {
    base::log::warn(kAclTarget, "[acl] 拦截事件上报失败: {}（不阻断，本地审计文件仍在）",
                    response.error());
  } else if (!response->ok()) {
    base::log::warn(kAclTarget, "[acl] 拦截事件上报返回 {}（不阻断，本地审计文件仍在）",
                    net::status_text(response->status));
  } else {
    base::log::info(kAclTarget, "[acl] 拦截事件已上报云端");
  }
}

}  // namespace care
