#include "shell/tray.h"

#include <dlfcn.h>
#include <fmt/format.h>
#include <gtk/gtk.h>

#include <array>
#include <ranges>
#include <string>
#include <vector>

#include "base/env.h"
#include "base/file.h"
#include "base/log.h"
#include "shell/app.h"
#include "shell/asset_table.h"
#include "shell/config.h"

namespace shell {
namespace {

// The tray library is looked up when the tray is built, by these names in this order.
constexpr std::array<const char*, 4> kIndicatorLibs = {
    "libayatana-appindicator3.so.1", "libappindicator3.so.1", "libayatana-appindicator3.so",
    "libappindicator3.so"};

constexpr int kCategoryApplicationStatus = 0;
constexpr int kStatusActive = 1;

struct IndicatorApi {
  void* (*new_with_path)(const char*, const char*, int, const char*) = nullptr;
  void (*set_status)(void*, int) = nullptr;
  void (*set_menu)(void*, GtkMenu*) = nullptr;
  void (*set_title)(void*, const char*) = nullptr;
};

// The tray lives from setup to the end of the process; main thread only.
struct Tray {
  base::AppHandlePtr app;
  GuardianControl guardian;
  GtkWidget* menu = nullptr;
  GtkWidget* pause_item = nullptr;
  void* indicator = nullptr;
};
Tray* g_tray = nullptr;

// The names to try: the list above, or in test builds the ":"-separated names of
// KESTRUNE_TEST_TRAY_LIBS, so that an end-to-end test can make the tray fail.
std::vector<std::string> indicator_lib_names() {
#ifdef KESTRUNE_TEST_AUTOMATION
  if (auto names = base::env_var("KESTRUNE_TEST_TRAY_LIBS"); names && !names->empty()) {
    std::vector<std::string> out;
    for (auto part : std::views::split(*names, ':')) out.emplace_back(part.begin(), part.end());
    return out;
  }
#endif
  return {kIndicatorLibs.begin(), kIndicatorLibs.end()};
}

base::Result<IndicatorApi> load_indicator() {
  void* lib = nullptr;
  const auto names = indicator_lib_names();
  for (const auto& name : names)
    if ((lib = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL)) != nullptr) break;
  if (lib == nullptr)
    return base::fail(fmt::format("no tray library found (tried {})", fmt::join(names, ", ")));
  IndicatorApi api;
  api.new_with_path =
      reinterpret_cast<decltype(api.new_with_path)>(dlsym(lib, "app_indicator_new_with_path"));
  api.set_status =
      reinterpret_cast<decltype(api.set_status)>(dlsym(lib, "app_indicator_set_status"));
  api.set_menu = reinterpret_cast<decltype(api.set_menu)>(dlsym(lib, "app_indicator_set_menu"));
  api.set_title = reinterpret_cast<decltype(api.set_title)>(dlsym(lib, "app_indicator_set_title"));
  if (!api.new_with_path || !api.set_status || !api.set_menu || !api.set_title)
    return base::fail("the tray library lacks the functions it needs");
  return api;
}

// The icon picture as a file the tray can name; none when it cannot be written (the tray then
// shows the theme's fallback).
std::string icon_theme_dir() {
  auto dir = std::filesystem::path(g_get_user_runtime_dir()) / "kestrune" / "icons";
  auto file = dir / (std::string(config::kTrayId) + ".png");
  auto st = base::write_file_atomic(
      file, std::string_view(reinterpret_cast<const char*>(generated::kIconPng),
                             generated::kIconPngSize));
  if (!st) {
    base::log::warn(base::log::kApp, "[tray] icon picture not written: {}", st.error());
    return {};
  }
  return dir.string();
}

void relabel_pause(const std::string& text) {
  if (g_tray && g_tray->pause_item)
    gtk_menu_item_set_label(GTK_MENU_ITEM(g_tray->pause_item), text.c_str());
}

void on_item_activate(GtkMenuItem* item, gpointer) {
  const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "kestrune-id"));
  if (id) activate_tray_item(id);
}

GtkWidget* add_item(GtkWidget* menu, std::string_view id, const std::string& label) {
  GtkWidget* item = gtk_menu_item_new_with_label(label.c_str());
  g_object_set_data_full(G_OBJECT(item), "kestrune-id", g_strndup(id.data(), id.size()), g_free);
  g_signal_connect(item, "activate", G_CALLBACK(on_item_activate), nullptr);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  return item;
}

}  // namespace

std::vector<TrayMenuEntry> tray_menu_entries() {
  std::vector<TrayMenuEntry> out;
  if (g_tray == nullptr || g_tray->menu == nullptr) return out;
  GList* children = gtk_container_get_children(GTK_CONTAINER(g_tray->menu));
  for (GList* c = children; c != nullptr; c = c->next) {
    auto* widget = GTK_WIDGET(c->data);
    if (GTK_IS_SEPARATOR_MENU_ITEM(widget)) {
      out.push_back({});
      continue;
    }
    const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), "kestrune-id"));
    const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(widget));
    out.push_back({id ? id : "", label ? label : "", gtk_widget_get_sensitive(widget) == TRUE});
  }
  g_list_free(children);
  return out;
}

void activate_tray_item(std::string_view id) {
  if (g_tray) on_tray_menu_event(*g_tray->app, id, g_tray->guardian, relabel_pause);
}

base::Status build_tray(App& app, GuardianControl guardian) {
  auto api = KESTRUNE_TRY(load_indicator());

  auto* tray = new Tray{app.shared_from_this(), std::move(guardian)};
  GtkWidget* menu = gtk_menu_new();
  add_item(menu, kTrayShow, "显示主界面");
  add_item(menu, kTrayScan, "立即体检 (10 根因扫描)");
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
  tray->pause_item =
      add_item(menu, kTrayPause, pause_menu_label(tray->guardian.pause_remaining_secs()));
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
  add_item(menu, kTrayQuit, "退出 Vintaro");
  gtk_widget_show_all(menu);

  std::string id(config::kTrayId);
  std::string theme = icon_theme_dir();
  // Where no tray host answers, the library falls back to an icon of its own and looks for
  // the icon folder in the default theme's search path, reading past the end of that list
  // when the folder is not in it. With the folder already there its search stops in time.
  if (!theme.empty())
    gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), theme.c_str());
  tray->indicator = api.new_with_path(id.c_str(), id.c_str(), kCategoryApplicationStatus,
                                      theme.empty() ? nullptr : theme.c_str());
  if (tray->indicator == nullptr) {
    gtk_widget_destroy(menu);
    delete tray;
    return base::fail("the tray icon could not be created");
  }
  std::string tooltip(config::kTrayTooltip);
  api.set_title(tray->indicator, tooltip.c_str());
  api.set_menu(tray->indicator, GTK_MENU(menu));
  api.set_status(tray->indicator, kStatusActive);
  tray->menu = menu;
  g_tray = tray;
  return {};
}

}  // namespace shell
