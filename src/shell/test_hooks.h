// Test builds only (KESTRUNE_TEST_AUTOMATION), with KESTRUNE_TEST_HOOKS=1: the session bus name
// "cn.kestrune.pennowe.TestHooks" offers ActivateTrayItem(s), CloseMain(), State() -> (b visible)
// and TrayMenu() -> a(ssb) (id, label, enabled; separators have an empty id). Main thread.
#pragma once

namespace shell {

class App;
void start_test_hooks(App& app);

}  // namespace shell
