/*
 * In automation builds with KESTRUNE_TEST_HOOKS set to exactly "1", owns a session bus name and,
 * once the bus is acquired, exports one object whose method calls act on the App's window and
 * tray. The App passed as user data must outlive the name ownership. Other builds compile to an
 * empty function.
 */
#include "shell/test_hooks.h"

#ifdef KESTRUNE_TEST_AUTOMATION
#include <gio/gio.h>

#include <cstring>

#include "base/env.h"
#include "base/log.h"
#include "shell/app.h"
#include "shell/tray.h"
#endif

namespace shell {

#ifdef KESTRUNE_TEST_AUTOMATION
namespace {

// on_call matches these method names by string, and on_bus registers interfaces[0], so this XML
// must keep exactly this one interface.
constexpr const char* kIntrospection =
    "<node><interface name='cn.kestrune.pennowe.TestHooks'>"
    "<method name='ActivateTrayItem'><arg type='s' name='id' direction='in'/></method>"
    "<method name='CloseMain'/>"
    "<method name='State'><arg type='b' name='visible' direction='out'/></method>"
    "<method name='TrayMenu'><arg type='a(ssb)' name='entries' direction='out'/></method>"
    "</interface></node>";

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
             GVariant* params, GDBusMethodInvocation* invocation, gpointer p) {
  auto* app = static_cast<App*>(p);
  if (std::strcmp(method, "ActivateTrayItem") == 0) {
    const gchar* id = nullptr;
    // The "&s" form borrows the string from params without copying it.
    g_variant_get(params, "(&s)", &id);
    // The caller gets its answer before the item's handler runs, so a handler that quits still
    // replies.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    activate_tray_item(id);
  } else if (std::strcmp(method, "CloseMain") == 0) {
    // As the window manager's close button does: a delete event on the window.
    gtk_window_close(app->window());
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (std::strcmp(method, "State") == 0) {
    gboolean visible = gtk_widget_get_visible(GTK_WIDGET(app->window()));
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", visible));
  } else if (std::strcmp(method, "TrayMenu") == 0) {
    GVariantBuilder entries;
    g_variant_builder_init(&entries, G_VARIANT_TYPE("a(ssb)"));
    for (const auto& e : tray_menu_entries())
      g_variant_builder_add(&entries, "(ssb)", e.id.c_str(), e.label.c_str(), e.enabled);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ssb))", &entries));
  }
}

void on_bus(GDBusConnection* connection, const gchar*, gpointer p) {
  // Static because the registration keeps the pointer to the vtable for as long as the object
  // stays registered.
  static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  GError* error = nullptr;
  if (g_dbus_connection_register_object(connection, "/cn/kestrune/pennowe/TestHooks",
                                        node->interfaces[0], &vtable, p, nullptr, &error) == 0) {
    base::log::error(base::log::kApp, "[kestrune] test hooks not registered: {}",
                     error ? error->message : "unknown error");
    if (error) g_error_free(error);
  }
  // The registration holds its own reference to the interface info, so the node can be dropped
  // here.
  g_dbus_node_info_unref(node);
}

}  // namespace

void start_test_hooks(App& app) {
  if (base::env_var("KESTRUNE_TEST_HOOKS").value_or("") != "1") return;
  // Name acquisition is asynchronous; on_bus runs later, on the main context.
  g_bus_own_name(G_BUS_TYPE_SESSION, "cn.kestrune.pennowe.TestHooks", G_BUS_NAME_OWNER_FLAGS_NONE,
                 on_bus, nullptr, nullptr, &app, nullptr);
}
#else
void start_test_hooks(App&) {}
#endif

}  // namespace shell
