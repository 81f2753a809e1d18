// The add-on operations that the main window's page may call ("plugin:<addon>|<op>"), and the
// parsing of such a call name. Everything not granted is refused; the application's own
// commands are not add-on calls and always pass to the dispatcher. Any thread.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace shell {

struct AddonCall {
  std::string addon;  // "updater"
  std::string op;     // "check"
};

// "plugin:updater|check" -> {updater, check}; nothing when `cmd` is not an add-on call.
// A name that starts with "plugin:" but is malformed gives an AddonCall with an empty part,
// which no grant matches.
std::optional<AddonCall> parse_addon_call(std::string_view cmd);

// Whether the capability of the main window grants the operation.
bool capability_allows(const AddonCall& call);

}  // namespace shell
