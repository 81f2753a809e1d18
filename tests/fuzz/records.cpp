// Every state file's record as the strict reader takes it from disk: the first byte picks the
// record, the rest is the file's text. What reads back is written again as the program writes
// it, and that text must read back to the same record.
#include <array>
#include <string>
#include <vector>

#include "base/record_file.h"
#include "care/acl.h"
#include "care/checkup.h"
#include "care/guardian_state.h"
#include "care/popup_guard.h"
#include "care/reinstall.h"
#include "care/security_intel.h"
#include "cloud/credentials.h"
#include "cloud/hardware.h"
#include "cloud/install_protocol.h"
#include "fuzz.h"
#include "linkage/keys.h"

namespace {

template <class T>
void round_trip(std::string_view file_text) {
  auto record = base::parse_as<T>(file_text);
  if (!record) return;
  auto written = base::record_text(*record);
  FUZZ_CHECK(written.has_value());
  auto reread = base::parse_as<T>(*written);
  FUZZ_CHECK(reread.has_value());
  FUZZ_CHECK(base::to_json(*reread) == base::to_json(*record));
}

using Reader = void (*)(std::string_view);
constexpr std::array<Reader, 11> kReaders = {
    round_trip<cloud::StoredCredentials>,
    round_trip<cloud::ProtocolAcceptance>,
    round_trip<cloud::HardwareFingerprint>,
    round_trip<care::GuardConfig>,
    round_trip<care::AclPolicy>,
    round_trip<care::OrchestratorState>,
    round_trip<care::CheckupCache>,
    round_trip<care::IntelCache>,
    round_trip<care::GuardianState>,
    round_trip<linkage::StoredKeys>,
    round_trip<std::vector<std::string>>,  // the reported experience task keys
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  kReaders[data[0] % kReaders.size()](fuzz::text(data + 1, size - 1));
  return 0;
}
