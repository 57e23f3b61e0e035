// The shell's own operation groups and its plug-ins as the page sees them:
// each operation is named "plugin:<group>|<operation>" and answered by its
// handler once the grant check (app/permissions.h) has let it through.
//
// Plug-ins are registered in start-up order (file system, dialog, HTTP,
// opener, updater) before the application context exists; handlers get
// the context and the rest of their environment when they run. A plug-in
// may bring a script that runs in the window's pages (the opener's link
// handling). Registration happens once on the main thread; lookups are
// read-only afterwards.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app_context/app_context.h"
#include "shell/dispatcher.h"
#include "window/page_events.h"
#include "window/window_host.h"

namespace dv::window {

struct PluginEnv {
  const app::AppContext& context;
  const app::StandardFolders& folders;
  WindowHost& host;
  PageEvents& events;
  const shell::Dispatcher& dispatcher;
};

using OperationHandler = std::function<void(const PluginEnv&, const PageCall&, PageReply)>;

struct Plugin {
  std::string name;
  std::string page_script;
  std::map<std::string, OperationHandler, std::less<>> operations;
};

class Plugins {
 public:
  void add(Plugin plugin);
  // The handler of a full operation name ("plugin:fs|read_file"), or nullptr.
  const OperationHandler* find(std::string_view operation) const;
  // The page-side scripts of the plug-ins, in registration order.
  std::string page_scripts() const;
  std::vector<std::string> names() const;

 private:
  std::vector<Plugin> plugins_;
};

// "{operation} is not available in this build": granted, but not carried
// out by this shell.
std::string not_available(std::string_view operation);

// The shell's core groups (application, events, windows, web views, and the
// groups it grants wholesale) and the five plug-ins.
void add_core_groups(Plugins& plugins);
Plugin fs_plugin();
Plugin dialog_plugin();
Plugin http_plugin();
Plugin opener_plugin();
Plugin updater_plugin();

}  // namespace dv::window
