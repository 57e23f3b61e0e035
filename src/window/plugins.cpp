/*
 * Builds the plug-in groups the page can call and looks up their handlers. A group has a name, an
 * optional page script and a map from operation name to handler; every handler gets the
 * environment, the call and the reply to answer. find() splits a "plugin:<group>|<operation>" name
 * to reach a handler, and page_scripts() joins the groups' scripts in the order they were added.
 */
#include "window/plugins.h"

#include "model/json/record.h"

namespace dv::window {
namespace {

// Every operation built from this answers with an error that names the full call, such as
// "plugin:http|fetch is not available in this build".
OperationHandler unavailable() {
  return [](const PluginEnv&, const PageCall& call, PageReply reply) {
    reply(fail(not_available(call.cmd)));
  };
}

// Wraps a synchronous body: the body runs during the call and its result, value or error, is the
// single reply.
OperationHandler answer(std::function<CommandResult(const PluginEnv&, const PageCall&)> body) {
  return [body = std::move(body)](const PluginEnv& env, const PageCall& call, PageReply reply) {
    reply(body(env, call));
  };
}

// An operation that is one of the program's commands under another name.
OperationHandler as_command(std::string command) {
  // The page's args are not passed on; the command always gets an empty object, and a command the
  // dispatcher does not know is reported by its command name, not the operation's.
  return [command = std::move(command)](const PluginEnv& env, const PageCall&, PageReply reply) {
    if (!env.dispatcher.dispatch(command, json::Object{}, reply))
      reply(fail(shell::command_not_found(command)));
  };
}

Result<std::string> event_name(const PageCall& call) {
  // A missing or wrongly typed "event" fails here with the extractor's error; a present name must
  // also pass the same check emit() applies.
  auto name = json::extract_arg<std::string>(call.args, call.cmd, "event");
  if (!name) return name.take_error();
  if (!valid_event_name(*name))
    return fail("invalid event name `" + *name +
                "`: only ASCII letters, digits, '-', '/', ':' and '_' are allowed");
  return name;
}

// Payloads travel as JSON text; a missing payload is null.
std::string payload_text(const PageCall& call) {
  const json::Value* p = call.args.find("payload");
  // A present payload is serialized again, so the page's JSON value travels as text of equal
  // value.
  return p == nullptr ? "null" : json::to_string(*p);
}

Plugin app_group() {
  Plugin p{"app", "", {}};
  p.operations["name"] = answer([](const PluginEnv& env, const PageCall&) -> CommandResult {
    return JsonText(json::Value(env.context.package.product_name));
  });
  p.operations["version"] = answer([](const PluginEnv& env, const PageCall&) -> CommandResult {
    return JsonText(json::Value(env.context.package.version));
  });
  p.operations["identifier"] = answer([](const PluginEnv& env, const PageCall&) -> CommandResult {
    return JsonText(json::Value(env.context.identity.identifier));
  });
  // Not an installed package of any kind when run from the build.
  p.operations["bundle_type"] =
      answer([](const PluginEnv&, const PageCall&) -> CommandResult { return nullptr; });
  p.operations["shell_version"] = answer([](const PluginEnv& env, const PageCall&) -> CommandResult {
    return JsonText(json::Value(env.context.identity.version));
  });
  for (const char* op : {"show", "hide", "set_app_theme", "fetch_data_store_identifiers",
                         "remove_data_store", "default_window_icon"})
    p.operations[op] = unavailable();
  return p;
}

Plugin event_group() {
  Plugin p{"event", "", {}};
  // The handler id from "handler" is stored under the event name and sent back as the result;
  // listening twice with the same id leaves one entry.
  p.operations["listen"] = answer([](const PluginEnv& env, const PageCall& call) -> CommandResult {
    auto name = event_name(call);
    if (!name) return name.take_error();
    auto id = json::extract_arg<std::uint64_t>(call.args, call.cmd, "handler");
    if (!id) return id.take_error();
    env.events.listen(*name, *id);
    return JsonText(json::Value(*id));
  });
  p.operations["unlisten"] = answer([](const PluginEnv& env, const PageCall& call) -> CommandResult {
    auto name = event_name(call);
    if (!name) return name.take_error();
    // Unlisten reads the id from "eventId", not "handler"; an unknown name or id is a no-op that
    // still succeeds.
    auto id = json::extract_arg<std::uint64_t>(call.args, call.cmd, "eventId");
    if (!id) return id.take_error();
    env.events.unlisten(*name, *id);
    return nullptr;
  });
  p.operations["emit"] = answer([](const PluginEnv& env, const PageCall& call) -> CommandResult {
    auto name = event_name(call);
    if (!name) return name.take_error();
    // Delivers straight away through deliver(), not through emit()'s posting, so the event reaches
    // the page only if that name is listened to right now.
    env.events.deliver(*name, payload_text(call));
    return nullptr;
  });
  p.operations["emit_to"] = answer([](const PluginEnv& env, const PageCall& call) -> CommandResult {
    auto target = json::extract_arg<std::string>(call.args, call.cmd, "target");
    // target is checked before the event name, so a call missing both reports the target.
    if (!target) return target.take_error();
    auto name = event_name(call);
    if (!name) return name.take_error();
    // A target other than the calling window's own name succeeds without delivering anything.
    if (*target == call.caller.window) env.events.deliver(*name, payload_text(call));
    return nullptr;
  });
  return p;
}

Plugin window_group() {
  Plugin p{"window", "", {}};
  auto to_host = [](const PluginEnv& env, const PageCall& call, PageReply reply) {
    // find() only reaches this handler for names holding a '|', so the text after it is the bare
    // operation, e.g. "plugin:window|set_title" gives "set_title".
    auto bar = call.cmd.find('|');
    env.host.window_operation(std::string_view(call.cmd).substr(bar + 1), call.args,
                              std::move(reply));
  };
  for (const char* op :
       {"get_all_windows", "available_monitors", "current_monitor", "primary_monitor",
        "monitor_from_point", "cursor_position", "inner_position", "outer_position", "inner_size",
        "outer_size", "scale_factor", "theme", "title", "is_always_on_top", "is_closable",
        "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable",
        "is_maximized", "is_minimizable", "is_minimized", "is_resizable", "is_visible",
        "toggle_maximize", "set_title", "close", "show", "hide", "maximize", "minimize",
        "set_size", "set_position", "set_focus", "create"})
    p.operations[op] = to_host;
  return p;
}

}  // namespace

std::string not_available(std::string_view operation) {
  return std::string(operation) + " is not available in this build";
}

void Plugins::add(Plugin plugin) { plugins_.push_back(std::move(plugin)); }

const OperationHandler* Plugins::find(std::string_view operation) const {
  constexpr std::string_view prefix = "plugin:";
  // Example: "plugin:app|name" leaves rest "app|name", bar 3, group "app" and operation "name"; a
  // name without the prefix or without a '|' finds nothing.
  if (operation.substr(0, prefix.size()) != prefix) return nullptr;
  auto rest = operation.substr(prefix.size());
  auto bar = rest.find('|');
  if (bar == std::string_view::npos) return nullptr;
  for (const auto& p : plugins_) {
    // The first group with a matching name decides: an operation missing from it yields nullptr,
    // and later groups of the same name are never searched.
    if (p.name != rest.substr(0, bar)) continue;
    auto it = p.operations.find(rest.substr(bar + 1));
    return it == p.operations.end() ? nullptr : &it->second;
  }
  return nullptr;
}

std::string Plugins::page_scripts() const {
  std::string out;
  // Each non-empty script is followed by a newline so consecutive scripts stay separate
  // statements.
  for (const auto& p : plugins_)
    if (!p.page_script.empty()) out.append(p.page_script).append("\n");
  return out;
}

std::vector<std::string> Plugins::names() const {
  std::vector<std::string> out;
  for (const auto& p : plugins_) out.push_back(p.name);
  return out;
}

void add_core_groups(Plugins& plugins) {
  plugins.add(app_group());
  plugins.add(event_group());
  plugins.add(window_group());
  // Granted, but nothing of these is carried out by this shell yet.
  for (const char* group : {"webview", "image", "menu", "path", "resources", "tray"})
    plugins.add(Plugin{group, "", {}});
}

Plugin dialog_plugin() {
  Plugin p{"dialog", "", {}};
  for (const char* op : {"ask", "confirm", "message", "open", "save"})
    p.operations[op] = [](const PluginEnv& env, const PageCall& call, PageReply reply) {
      // Forwards the bare operation name after the '|' and the page's args to the host, which
      // answers through the reply.
      auto bar = call.cmd.find('|');
      env.host.dialog_operation(std::string_view(call.cmd).substr(bar + 1), call.args,
                                std::move(reply));
    };
  return p;
}

Plugin http_plugin() {
  Plugin p{"http", "", {}};
  for (const char* op : {"fetch", "fetch_cancel", "fetch_send", "fetch_read_body"})
    p.operations[op] = unavailable();
  return p;
}

Plugin opener_plugin() {
  // Outside links that would open a new window (target "_blank", or Ctrl or
  // Shift held) go to the opener instead of the page; whether the opener
  // may open them is the grant table's decision, so nothing waits for it.
  static const char* const link_script = R"JS((() => {
  window.addEventListener('click', (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const a = e.composedPath().find((el) => el instanceof HTMLAnchorElement ||
                                            el instanceof SVGAElement);
    if (!a) return;
    const href = a instanceof SVGAElement ? a.href.baseVal : a.href;
    if (!href) return;
    const target = a instanceof SVGAElement ? a.target.baseVal : a.target;
    if (!(target === '_blank' || e.ctrlKey || e.shiftKey)) return;
    let url;
    try { url = new URL(href, window.location.href); } catch (_) { return; }
    if (url.origin === window.location.origin) return;
    if (!['http:', 'https:', 'mailto:', 'tel:'].includes(url.protocol)) return;
    e.preventDefault();
    window.__DAVEVOZORAR__.invoke('plugin:opener|open_url', { url: url.href }).catch(() => {});
  });
})();)JS";
  // The link script is this group's page script, yet open_url is unavailable here, so the script's
  // invoke is answered with an error that its catch discards.
  Plugin p{"opener", link_script, {}};
  for (const char* op : {"open_url", "open_path", "reveal_item_in_dir"})
    p.operations[op] = unavailable();
  return p;
}

Plugin updater_plugin() {
  Plugin p{"updater", "", {}};
  // Two operations map onto the program's update commands; download and install on their own
  // answer as not available.
  p.operations["check"] = as_command("check_for_update");
  p.operations["download_and_install"] = as_command("download_and_install_update");
  for (const char* op : {"download", "install"}) p.operations[op] = unavailable();
  return p;
}

}  // namespace dv::window
