// The access policy that every care action obeys ("acl_policy.json"), its path checks, and the
// audit of refusals ("acl_audit.jsonl" plus an upload by one background thread). Any thread;
// the policy has no in-memory copy and is loaded afresh at every check.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace care {

inline constexpr std::string_view kAclTarget = "kestrune_client::acl";
inline constexpr std::string_view kAclViolationsPath = "/api/home/acl/violations";

std::vector<std::string> default_deny_read_paths();
std::map<std::string, std::vector<std::string>> default_allow_write_paths();

struct AclPolicy {
  std::uint32_t version = 1;
  std::vector<std::string> deny_read_paths = default_deny_read_paths();
  std::map<std::string, std::vector<std::string>> allow_write_paths = default_allow_write_paths();
  std::vector<std::string> deny_process_names;
  bool audit = true;

  static constexpr auto fields() {
    return std::tuple{base::field_default("version", &AclPolicy::version),
                      base::field_default("deny_read_paths", &AclPolicy::deny_read_paths),
                      base::field_default("allow_write_paths", &AclPolicy::allow_write_paths),
                      base::field_default("deny_process_names", &AclPolicy::deny_process_names),
                      base::field_default("audit", &AclPolicy::audit)};
  }
  bool operator==(const AclPolicy&) const = default;
};

// One refused access. The audit line and the upload write it as plain JSON, whose members come
// out in ascending name order whatever the declaration says.
struct Violation {
  std::string action;  // "read" or "process"
  std::string module;  // "pc.repair.m1_startup", "pc.repair.m3_disk"
  std::string path;    // masked
  std::uint32_t policy_version = 0;
  std::string rule;

  static constexpr auto fields() {
    return std::tuple{base::field("action", &Violation::action),
                      base::field("module", &Violation::module),
                      base::field("path", &Violation::path),
                      base::field("policy_version", &Violation::policy_version),
                      base::field("rule", &Violation::rule)};
  }
  bool operator==(const Violation&) const = default;
};

// ---- the policy file --------------------------------------------------------------------

// "acl_policy.json" in the data folder, or nothing when there is no data folder.
std::optional<std::filesystem::path> acl_policy_path();

// Reads a policy from a JSON value: an object with any subset of the fields (others ignored)
// or an array of the values in field order; missing fields take their defaults.
base::Result<AclPolicy> read_acl_policy(const base::Json& value);

// The stored policy; nothing when there is no location, the file cannot be read, or it is not
// a usable policy (not JSON, trailing bytes, a duplicated field, a mistyped value). Never logs.
std::optional<AclPolicy> load_acl_policy();

// The stored policy, else the built-in default.
AclPolicy acl_policy_or_default();

// Replaces "acl_policy.json" atomically (pretty JSON, two-space indent, fields in order), so a
// reader never meets half a file and falls back to the default meanwhile.
base::Status store_acl_policy(const AclPolicy& policy);

// ---- matching ---------------------------------------------------------------------------

// Every "\" replaced by "/", then lower-cased (base::lower_case).
std::string normalize_acl_path(std::string_view path);

// Wildcard match of the whole text; "*" stands for any run of characters, "/" included.
bool acl_glob_match(std::string_view pattern, std::string_view text);

// Removes what lets one folder be spelled several ways: doubled slashes, "." segments, ".."
// segments (resolved against the segment before them) and a trailing slash. Runs on paths
// already passed through normalize_acl_path. A ".." after a wildcard segment is kept, since
// the wildcard cannot be resolved.
std::string clean_acl_path(std::string_view path);

// The variants of a deny_read pattern with its placeholders resolved: "{temp}" (TMPDIR, else
// /tmp), "{app_data}" (the per-user data directory that holds our data folder; the placeholder
// stays when there is none), a leading "~/" or a whole "~" (HOME, else the password database).
std::vector<std::string> expand_acl_pattern(std::string_view pattern);

// The form in which a folder is matched against the rules: normalize_acl_path, then
// clean_acl_path.
std::string acl_folder_form(std::string_view folder);

// acl_folder_form of the folder `name` inside the folder whose form is `parent_form`, built
// from the parent's form without going over its path again (a walk would otherwise redo the
// whole path at every level of a deep tree). Nothing when `name` is no plain segment (".",
// "..", or one with a "\"): the caller then forms the whole path.
std::optional<std::string> acl_child_form(std::string_view parent_form, std::string_view name);
// The same in place: turns `form` into its child's and answers true, or leaves it as it is and
// answers false for a name that is no plain segment. A walk grows one form this way and cuts it
// back to the parent's size afterwards, rather than copying the parent's at every level.
bool append_acl_child(std::string& form, std::string_view name);

// The first deny_read_paths entry (as written in the policy) that covers `folder`: the folder
// itself or anything below it.
std::optional<std::string> denied_read_rule(const AclPolicy& policy, std::string_view folder);

// The deny_read_paths of one policy with their placeholders resolved once, for checking many
// folders in a row (a walk); `denied` answers as denied_read_rule.
class ReadRules {
 public:
  explicit ReadRules(const AclPolicy& policy);
  std::optional<std::string> denied(std::string_view folder) const;
  // The same for a folder given by its acl_folder_form.
  std::optional<std::string> denied_form(std::string_view form) const;

  // What the check of a folder learned for the checks of its subfolders: bit k is set when the
  // first run between two "*" of the k-th variant (of the first 64) is nowhere in its form.
  using Clues = std::uint64_t;
  // denied_form for a form whose first `known` bytes are the form of a folder checked before
  // with `parent` clues (0 and 0 for none): a run that folder lacked is only looked for where it
  // reaches into the new bytes, so a walk down a deep tree does not search every path whole.
  // `found` receives this form's clues.
  std::optional<std::string> denied_form(std::string_view form, std::size_t known, Clues parent,
                                         Clues& found) const;

 private:
  std::vector<std::pair<std::string, std::vector<std::string>>> rules_;  // entry, variants
};

// The first non-empty deny_process_names entry (as written) that the lower-cased `name`
// contains, lower-cased.
std::optional<std::string> denied_process_rule(const AclPolicy& policy, std::string_view name);

// Checks `folder` against the current policy; a refusal is recorded (action "read") and
// answers false.
bool acl_allows_read(std::string_view folder, std::string_view module);

// Checks a process or startup entry name against the current policy; a refusal is recorded
// (action "process", rule "deny_process_names:{entry}") and answers false.
bool acl_allows_process(std::string_view name, std::string_view module);

// ---- audit ------------------------------------------------------------------------------

// "/home/alice/.ssh" -> "/home/***/.ssh": the part after each "home" or "users" is hidden.
std::string mask_acl_path(std::string_view path);

// Logs the refusal, appends it to "acl_audit.jsonl" and queues its upload (both only when
// `audit`). The uploads are sent in order by one background thread; when too many wait, the
// refusal stays in the audit file only (a warn line says so). Never fails and never waits for
// the network.
void record_acl_violation(std::uint32_t policy_version, bool audit, std::string_view rule,
                          std::string_view action, std::string_view path, std::string_view module);

// POST kAclViolationsPath with {"events": [violation]}; logs the outcome. Blocking:
// record_acl_violation queues it for the upload thread.
void upload_acl_violation(const Violation& violation);

}  // namespace care
