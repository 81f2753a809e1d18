// Test helper: the compact JSON text of a reinstall state, as the state commands answer it.
// Any thread.
#pragma once
#include <string>

#include "base/json.h"
#include "care/reinstall.h"

namespace care_test {

inline std::string write_orchestrator_state(const care::OrchestratorState& state) {
  return base::dump_compact(base::to_json(state));
}

}  // namespace care_test
