#include <fmt/format.h>
#include <gtk/gtk.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "base/file.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/thread.h"
#include "base/version.h"
#include "ipc/dispatcher.h"
#include "shell/addons.h"
#include "shell/app.h"
#include "shell/asset_table.h"
#include "shell/config.h"
#include "shell/process.h"
#include "shell/setup.h"
#include "shell/shell.h"
#include "shell/test_hooks.h"
#include "shell/tray.h"
#include "shell/updater.h"

namespace shell {
namespace {

namespace lg = base::log;

[[noreturn]] void stop(std::string_view message, int code) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  end_process(code);
}

// The constant application context: what the window and the tray show before anything runs.
struct AppContext {
  GdkPixbuf* icon = nullptr;
  std::string error;
};

AppContext build_app_context() {
  AppContext ctx;
  GError* error = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &error);
  if (loader &&
      gdk_pixbuf_loader_write(loader, generated::kIconPng, generated::kIconPngSize, &error) &&
      gdk_pixbuf_loader_close(loader, &error)) {
    ctx.icon = gdk_pixbuf_loader_get_pixbuf(loader);
    if (ctx.icon) g_object_ref(ctx.icon);
  }
  if (error) {
    ctx.error = error->message;
    g_error_free(error);
  }
  if (loader) g_object_unref(loader);
  if (!ctx.icon && ctx.error.empty()) ctx.error = "the application icon did not decode";
  return ctx;
}

// Built on a thread of its own with an 8 MiB stack, which is waited for. The context is one
// decoded icon and needs no such stack; the thread keeps the start-up's two ways to fail, each
// with its own message and exit code 101.
AppContext build_context_on_big_stack() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, std::size_t{8} << 20);
  AppContext ctx;
  pthread_t thread;
  auto body = +[](void* p) -> void* {
    *static_cast<AppContext*>(p) = build_app_context();
    return nullptr;
  };
  if (pthread_create(&thread, &attr, body, &ctx) != 0)
    stop("unable to create thread with 8MiB stack", 101);
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  if (!ctx.error.empty())
    stop(fmt::format("the generated application context failed during creation: {}", ctx.error),
         101);
  return ctx;
}

[[maybe_unused]] bool has_arg(int argc, char** argv, std::string_view flag) {
  for (int i = 1; i < argc; ++i)
    if (flag == argv[i]) return true;
  return false;
}

}  // namespace

int run(int argc, char** argv) {
  lg::init_from_env();
  lg::info(lg::kApp, "[kestrune] v{} starting up", base::APP_VERSION);
  remember_program(argc, argv);
  // State writes that an earlier run did not finish (a crash, a kill) left their temporary
  // files; some hold tokens.
  if (auto data = base::user_data_dir()) base::sweep_stale_temp_files(*data);
  // So did an update download, beside the program: a package of up to hundreds of MiB.
  sweep_stale_update_files(program_path());
  bool automation = false;
#ifdef KESTRUNE_TEST_AUTOMATION
  automation = has_arg(argc, argv, "--automation");
#endif

  // The add-ons, in registration order: updater, process, autostart (no extra arguments).
  // `app` is filled in once the window exists; the add-ons run only after that.
  std::shared_ptr<App> app;
  AddonDeps deps{
      nullptr,
      Updater(default_updater_settings(program_path())),
      Autostart(program_path(), std::string(config::kIdentifier),
                std::string(config::kProductName)),
      [](std::function<void()> job) {
        // The page's call handler turns this into the call's rejection.
        if (auto started = base::start_detached("add-on job", std::move(job)); !started)
          throw std::runtime_error(started.error());
      },
      nullptr,
      restart_self,
  };

  AppContext context = build_context_on_big_stack();

  int gtk_argc = 1;
  char** gtk_argv = argv;
  if (!gtk_init_check(&gtk_argc, &gtk_argv)) {
    const char* display = std::getenv("DISPLAY");
    stop(fmt::format("[kestrune] error while running application: cannot open display {}",
                     display && *display ? display : "(DISPLAY is not set)"),
         1);
  }

  app = App::create({automation, context.icon});
  deps.app = app;
  deps.run_main = [app](std::function<void()> job) { app->post(std::move(job)); };
  auto* addons = new Addons(std::move(deps));  // lives as long as the process

  auto* dispatcher = new ipc::Dispatcher(ipc::command_table(), app, ipc::make_threaded_executor());
  app->set_call_handler([addons, dispatcher](PageCall call) {
    // Add-on operations first, behind the window's capability; the app's own commands after.
    if (addons->handle(call.cmd, call.args, call.reply, call.channel_sink)) return;
    ipc::Invoke invoke{call.cmd, call.args, call.reply, call.channel_sink};
    if (ipc::dispatch_ipc_command(*dispatcher, std::move(invoke))) return;
    call.reply(false, ipc::rejection_json(ipc::not_found_text(call.cmd)));
  });
  app->set_close_handler(
      [app] { return on_window_event(*app, config::kMainLabel, WindowEventKind::CloseRequested); });
  start_test_hooks(*app);

  if (auto setup = setup_app(app); !setup)
    stop(fmt::format("Failed to setup app: error encountered during setup hook: {}", setup.error()),
         101);

  gtk_main();
  end_process(app->exit_code());
}

}  // namespace shell
