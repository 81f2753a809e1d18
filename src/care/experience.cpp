/*
 * Builds and sends experience reports. reinstall_outcome_report fills in a report for a finished
 * reinstall. spawn_report_experience moves the report onto a detached thread. report_experience
 * serialises the report, posts it under the current hardware id and logs how it went; nothing is
 * returned to any caller.
 */
#include "care/experience.h"

#include <fmt/format.h>

#include "base/log.h"
#include "base/thread.h"
#include "cloud/device_requests.h"
#include "cloud/hardware.h"
#include "net/http.h"

namespace care {

ExperienceReport reinstall_outcome_report(std::string_view target_os, bool success) {
  ExperienceReport r;
  r.symptom_summary = fmt::format("系统问题需一键重装（{}）", target_os);
  r.symptom_tags = {"system.reinstall"};
  r.action_taken = "reinstall/full_12step";
  r.outcome = success ? "success" : "failed";
  // Level 2 is the reinstall level of the field's scale.
  r.safety_level = 2;
  r.user_confirmed = true;
  return r;
}

void spawn_report_experience(ExperienceReport report) {
  // Without a thread to be had the report, informative only, is dropped.
  (void)base::start_detached("experience report",
                             [r = std::move(report)] { report_experience(r); });
}

void report_experience(const ExperienceReport& report) {
  auto body = base::to_json(report);
  // The body is checked for serialisability before any request, so a report that cannot be dumped
  // never reaches the network.
  if (auto checked = base::dump_checked(body); !checked) {
    base::log::warn(kExperienceTarget, "[experience] serialize failed: {}", checked.error());
    return;
  }
  auto response = cloud::post_json_authed(cloud::current_hardware_id(), kExperiencePath, body);
  // A transport failure and a non-success status are logged apart. Only a success status is logged
  // at info.
  if (!response) {
    base::log::warn(kExperienceTarget, "[experience] report failed: {}（不阻断）",
                    response.error());
  } else if (response->ok()) {
    base::log::info(kExperienceTarget, "[experience] reported, action={} outcome={}",
                    report.action_taken, report.outcome);
  } else {
    base::log::warn(kExperienceTarget, "[experience] server returned {}（不阻断）",
                    net::status_text(response->status));
  }
}

}  // namespace care
