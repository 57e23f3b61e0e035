/*
 * Starts the desktop program and never returns. It registers the core groups and plug-ins, builds
 * the command dispatcher, builds the application context on a separate large-stack thread, then
 * creates the window host, wires page calls and asset serving into it, opens the main window and
 * runs its loop. Objects that the host's callbacks reach are function-local statics, so
 * captureless lambdas can name them and they live through the whole loop. A start-up failure goes
 * through stop, which prints one line and ends with code 101; after the loop the process ends with
 * the loop's code without running destructors.
 */
#include "window/desktop_main.h"

#include <pthread.h>
#include <signal.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "app_context/app_context.h"
#include "appconfig/app_paths.h"
#include "shell/command_catalog.h"
#include "shell/dispatcher.h"
#include "update/settings.h"
#include "window/native_dialogs.h"
#include "window/page_calls.h"
#include "window/page_events.h"
#include "window/plugins.h"
#include "window/standard_folders.h"
#include "window/window_host.h"

namespace dv::window {
namespace {

constexpr std::size_t context_stack_bytes = 8 * 1024 * 1024;

// Both streams are flushed by hand because _Exit ends the process without the usual flushing of
// stdio buffers.
[[noreturn]] void stop(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(101);
}

// An empty value counts the same as an unset one.
bool env_set(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0';
}

// Carries input to the worker thread and its result back; context stays empty whenever building
// failed, and failure then holds the reason.
struct ContextJob {
  const assets::AssetTable* assets = nullptr;
  bool forced_failure = false;
  std::optional<app::AppContext> context;
  std::string failure;
};

// Thread entry for pthread_create: every exception is caught and its text recorded, so none
// escapes the thread.
void* build_context(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    if (job->forced_failure)
      throw std::runtime_error("context build made to fail (DAVEVOZORAR_TEST_FAIL_CONTEXT)");
    job->context = app::build_app_context(*job->assets);
  } catch (const std::exception& e) {
    job->failure = e.what();
  } catch (...) {
    job->failure = "unknown error";
  }
  return nullptr;
}

// The context is made on a thread of its own with a large stack, and the
// main thread waits for it.
app::AppContext context_on_own_thread(const assets::AssetTable& assets) {
  ContextJob job;
  job.assets = &assets;
  job.forced_failure = env_set("DAVEVOZORAR_TEST_FAIL_CONTEXT");
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, context_stack_bytes);
  pthread_t thread{};
  // The thread is created only if the stack size was accepted; either failure code lands in rc and
  // stops the program.
  if (rc == 0) rc = pthread_create(&thread, &attr, &build_context, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0)
    stop(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_setname_np(thread, "build-context");
  // job lives on this stack frame, so the worker must end before this function returns; the join
  // also makes the worker's writes to job visible here.
  pthread_join(thread, nullptr);
  if (!job.context) stop("the generated application context panicked during creation: " + job.failure);
  return std::move(*job.context);
}

// Returns the fixed port unless the test variable is set; the whole value must be a decimal number
// up to 65535, so "8080" gives 8080 while "80x" or "70000" stop the program.
std::uint16_t page_port() {
  const char* v = std::getenv("DAVEVOZORAR_TEST_ASSET_PORT");
  if (v == nullptr || *v == '\0') return asset_port;
  unsigned port = 0;
  auto [end, ec] = std::from_chars(v, v + std::strlen(v), port);
  if (ec != std::errc() || *end != '\0' || port > 65535)
    stop(std::string("error while running the application: DAVEVOZORAR_TEST_ASSET_PORT is not a "
                     "port number: ") + v);
  return static_cast<std::uint16_t>(port);
}

}  // namespace

void run_desktop(const DesktopOptions& options) {
  ::signal(SIGPIPE, SIG_IGN);

  // The shell's operation groups, then the plug-ins in their order.
  Plugins plugins;
  add_core_groups(plugins);
  plugins.add(fs_plugin());
  plugins.add(dialog_plugin());
  plugins.add(http_plugin());
  plugins.add(opener_plugin());
  plugins.add(updater_plugin());

  // The dispatcher answers the program's own commands.
  static PageEvents events;
  // These are statics because the captureless callbacks handed to the host below refer to them
  // directly, and the process ends through _Exit, so their destructors never run.
  static NativeDialogs dialogs;
  static AppHandle app(config::AppPaths(config::executable_dir()), events, &dialogs);
  CommandRegistry registry;
  // A failure in the registry or in the test build's extra commands ends start-up with code 101.
  try {
    registry = shell::build_command_registry();
    if (options.extra_commands) options.extra_commands(registry);
  } catch (const std::exception& e) {
    stop(std::string("error while running the application: ") + e.what());
  }
  static shell::Dispatcher dispatcher(std::move(registry), app);

  // Built before any window work, because the updater settings, folders, window settings and asset
  // table below all come from it.
  static app::AppContext context = context_on_own_thread(*options.assets);
  update::configure_updater_settings(context.plugins.updater);

  static app::StandardFolders folders = resolve_standard_folders(context.identity.identifier);
  // The window labelled "main" supplies both the host's window settings and the default start
  // page.
  const app::WindowSettings* main_window = context.window("main");
  if (main_window == nullptr) stop("error while running the application: no window \"main\"");

  HostOptions host_options;
  host_options.asset_port = page_port();
  host_options.page_scripts = plugins.page_scripts();
  // Making the host initialises GTK, so a missing display fails here.
  auto made = make_window_host(context, folders, std::move(host_options));
  if (!made) stop("error while running the application: " + made.error());
  static std::unique_ptr<WindowHost> host = std::move(*made);

  // Connects the event hub to the host before page calls are wired, so events sent while handling
  // calls have a window to reach.
  events.attach(*host);
  static PluginEnv env{context, folders, *host, events, dispatcher};
  // plugins moves into a static only after its page scripts were read above; PageCalls keeps using
  // the operation tables for every later call.
  static Plugins all_plugins = std::move(plugins);
  static PageCalls calls(all_plugins, env);
  host->on_page_call([](PageCall call, PageReply reply) { calls.handle(std::move(call), std::move(reply)); });

  // Each asset request is looked up in the context's table under its security policy; the host
  // hands over paths already percent-decoded, hence PathForm::decoded.
  auto served = host->serve_assets([](std::string_view path) {
    return assets::serve_asset(*context.assets, context.security_policy, path,
                               assets::PathForm::decoded);
  });
  if (!served) stop("error while running the application: " + served.error());
  // An empty start_page means the window's own page.
  std::string page = options.start_page.empty() ? main_window->page : options.start_page;
  auto created = host->create_window(*main_window, context.window_icon, page);
  if (!created) stop("error while running the application: " + created.error());

  // Blocks in the window's message loop until the window is closed.
  int code = host->run();
  // The loop that would show them has ended: dialogs still waiting for it
  // close their channels, so their commands fail instead of waiting on.
  dialogs.shut_down();
  std::fflush(stdout);
  std::fflush(stderr);
  // Nothing else runs once the window is gone: tasks may still hold runtime
  // threads, so static destructors are skipped.
  std::_Exit(code);
}

}  // namespace dv::window
