// The platform's window and web view behind one small interface, so that
// the start-up code, the page-call routing and every handler stay the same
// on each platform (this build: GTK 3 with WebKitGTK).
//
// A host serves the embedded assets at the page's origin, creates the
// window with its web view on a page of that origin, hands every call the
// page makes to one handler together with who made it, sends events to
// the page, and runs the message loop until the window closes.
//
// Threads: everything but post_to_main() and emit_to_page() runs on the
// main thread (the one that made the host); those two may be called from
// any thread. Replies to page calls may be given from any thread and are
// delivered on the main thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app_context/app_context.h"
#include "assets/asset_server.h"
#include "command/json_text.h"
#include "core/result.h"

namespace dv::window {

// One call from the page: the operation or command name and its argument
// object, and who made the call as the transport established it.
struct PageCall {
  std::string cmd;
  json::Value args;
  app::PageCaller caller;
};

// Answers one page call exactly once, from any thread.
using PageReply = std::function<void(CommandResult)>;
using PageCallHandler = std::function<void(PageCall, PageReply)>;
// Answers a request for a percent-decoded path of the page origin.
using AssetHandler = std::function<Result<assets::AssetResponse>(std::string_view path)>;

// What the host needs to know beyond the context.
struct HostOptions {
  std::uint16_t asset_port = 0;  // 0: any free port
  // Script run at document start in the window's own pages, after the
  // bridge (the plug-ins' page-side scripts).
  std::string page_scripts;
};

class WindowHost {
 public:
  virtual ~WindowHost() = default;

  // Starts serving assets; the page origin is known from then on.
  virtual Status serve_assets(AssetHandler handler) = 0;
  virtual std::string page_origin() const = 0;

  virtual void on_page_call(PageCallHandler handler) = 0;

  // Creates the window from its settings and starts loading `page` (a path
  // of the page origin, such as "index.html").
  virtual Status create_window(const app::WindowSettings& settings, const app::WindowIcon& icon,
                               std::string_view page) = 0;

  // Delivers a named event with its JSON payload to the window's page.
  virtual void emit_to_page(std::string event, std::string payload_json) = 0;
  // The page went away (reload or navigation): its listeners are gone.
  virtual void on_page_reset(std::function<void()> handler) = 0;

  virtual void post_to_main(std::function<void()> fn) = 0;

  // The window-level plug-in operations ("plugin:window|..." and
  // "plugin:dialog|..."), answered on the main thread or later.
  virtual void window_operation(std::string_view op, const json::Value& args,
                                PageReply reply) = 0;
  virtual void dialog_operation(std::string_view op, const json::Value& args,
                                PageReply reply) = 0;

  // Runs the message loop until the window is closed; returns the exit code.
  virtual int run() = 0;
};

// The host of this platform. Fails when the window system cannot be
// reached (no display).
Result<std::unique_ptr<WindowHost>> make_window_host(const app::AppContext& context,
                                                     const app::StandardFolders& folders,
                                                     HostOptions options);

}  // namespace dv::window
