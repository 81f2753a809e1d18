// Test helper for the account services: the cloud sandbox with stored credentials, and the
// answer of one endpoint row as text ("error: " before a failure). Test thread only.
#pragma once
#include <string>

#include "base/version.h"
#include "cloud/endpoint.h"
#include "cloud_sandbox.h"

namespace account_test {

using test_support::kHw;

// What a body that is not the expected JSON answers.
inline constexpr const char* kDecode = "error: error decoding response body";

class CredentialsSandbox : public test_support::CloudSandbox {
 public:
  CredentialsSandbox() { store(creds()); }
};

inline std::string text_of(const base::Result<base::OJson>& answer) {
  return answer ? base::dump_compact(*answer) : "error: " + answer.error();
}

inline std::string run_text(const cloud::Endpoint& row, const cloud::RowCall& call = {}) {
  return text_of(cloud::run(row, kHw, call));
}

// `text` with "@VERSION@" replaced by the program's version (as feedback bodies carry it).
inline std::string with_version(std::string text) {
  if (auto at = text.find("@VERSION@"); at != std::string::npos)
    text.replace(at, 9, base::APP_VERSION);
  return text;
}

// The row's answer when the cloud answers every request with `reply`.
inline std::string answer_to(const cloud::Endpoint& row, const fake_cloud::Reply& reply,
                             const cloud::RowCall& call = {}) {
  CredentialsSandbox box;
  box.cloud().handle(net::method_name(row.method), "/*",
                     [reply](const fake_cloud::Recorded&) { return reply; });
  return run_text(row, call);
}

}  // namespace account_test
