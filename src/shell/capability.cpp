/*
 * Decides which add-on calls the page may make. parse_addon_call splits a "plugin:<addon>|<op>"
 * command name into its two parts, and capability_allows looks up that pair in a fixed grant
 * table. Callers parse first and then pass the result to the check; a name without the prefix
 * gives nothing and is left to the caller.
 */
#include "shell/capability.h"

#include <array>

namespace shell {
namespace {

// One granted operation. Both parts are compared by exact, case-sensitive equality, so a grant
// matches one addon and op pair only.
struct Grant {
  std::string_view addon;
  std::string_view op;
};

// By role: the application, event, path, image, resource, menu and tray sets in full, the
// window set's queries only (no operation that changes a window), the webview queries, the
// autostart and updater sets, and the process add-on's restart and exit.
constexpr auto kGrants = std::to_array<Grant>({
    {"app", "version"},
    {"app", "name"},
    {"app", "identifier"},
    {"app", "bundle_type"},
    {"app", "register_listener"},
    {"app", "remove_listener"},
    {"app", "supports_multiple_windows"},
    {"app", "shell_version"},
    {"event", "listen"},
    {"event", "unlisten"},
    {"event", "emit"},
    {"event", "emit_to"},
    {"path", "resolve_directory"},
    {"path", "resolve"},
    {"path", "normalize"},
    {"path", "join"},
    {"path", "dirname"},
    {"path", "extname"},
    {"path", "basename"},
    {"path", "is_absolute"},
    {"image", "new"},
    {"image", "from_bytes"},
    {"image", "from_path"},
    {"image", "rgba"},
    {"image", "size"},
    {"resources", "close"},
    {"menu", "new"},
    {"menu", "append"},
    {"menu", "prepend"},
    {"menu", "insert"},
    {"menu", "remove"},
    {"menu", "remove_at"},
    {"menu", "items"},
    {"menu", "get"},
    {"menu", "popup"},
    {"menu", "create_default"},
    {"menu", "set_as_app_menu"},
    {"menu", "set_as_window_menu"},
    {"menu", "text"},
    {"menu", "set_text"},
    {"menu", "is_enabled"},
    {"menu", "set_enabled"},
    {"menu", "set_accelerator"},
    {"menu", "is_checked"},
    {"menu", "set_checked"},
    {"menu", "set_icon"},
    {"tray", "new"},
    {"tray", "get_by_id"},
    {"tray", "remove_by_id"},
    {"tray", "set_icon"},
    {"tray", "set_menu"},
    {"tray", "set_tooltip"},
    {"tray", "set_title"},
    {"tray", "set_visible"},
    {"webview", "get_all_webviews"},
    {"webview", "webview_position"},
    {"webview", "webview_size"},
    {"webview", "internal_toggle_devtools"},
    {"window", "get_all_windows"},
    {"window", "scale_factor"},
    {"window", "inner_position"},
    {"window", "outer_position"},
    {"window", "inner_size"},
    {"window", "outer_size"},
    {"window", "is_fullscreen"},
    {"window", "is_minimized"},
    {"window", "is_maximized"},
    {"window", "is_focused"},
    {"window", "is_decorated"},
    {"window", "is_resizable"},
    {"window", "is_maximizable"},
    {"window", "is_minimizable"},
    {"window", "is_closable"},
    {"window", "is_visible"},
    {"window", "is_enabled"},
    {"window", "title"},
    {"window", "current_monitor"},
    {"window", "primary_monitor"},
    {"window", "monitor_from_point"},
    {"window", "available_monitors"},
    {"window", "cursor_position"},
    {"window", "theme"},
    {"window", "is_always_on_top"},
    {"autostart", "enable"},
    {"autostart", "disable"},
    {"autostart", "is_enabled"},
    {"updater", "check"},
    {"updater", "download"},
    {"updater", "install"},
    {"updater", "download_and_install"},
    {"process", "restart"},
    {"process", "exit"},
});

}  // namespace

std::optional<AddonCall> parse_addon_call(std::string_view cmd) {
  constexpr std::string_view kPrefix = "plugin:";
  // The prefix is matched case-sensitively: "Plugin:app|name" is not an add-on call at all.
  if (!cmd.starts_with(kPrefix)) return std::nullopt;
  cmd.remove_prefix(kPrefix.size());
  auto bar = cmd.find('|');
  // Without a bar both parts stay empty, and no entry of the table has an empty part, so
  // capability_allows refuses the call.
  if (bar == std::string_view::npos) return AddonCall{};
  // The split is at the first bar: "plugin:menu|set|text" gives addon "menu" and op "set|text",
  // which no grant names.
  return AddonCall{std::string(cmd.substr(0, bar)), std::string(cmd.substr(bar + 1))};
}

bool capability_allows(const AddonCall& call) {
  // A linear scan over the fixed table that stops at the first match. Example: {window, title} is
  // granted, while {window, set_title} is absent and refused.
  for (const auto& g : kGrants)
    if (g.addon == call.addon && g.op == call.op) return true;
  return false;
}

}  // namespace shell
