// Test builds only (KESTRUNE_TEST_AUTOMATION): with KESTRUNE_TEST_HOOKS=1 in the environment,
// the session bus name "cn.kestrune.pennowe.TestHooks" offers ActivateTrayItem(s),
// CloseMain() and State() -> (b visible), so end-to-end tests can drive what has no page
// control. Does nothing in other builds. Main thread.
#pragma once

namespace shell {

class App;
void start_test_hooks(App& app);

}  // namespace shell
