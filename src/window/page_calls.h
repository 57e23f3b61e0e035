// Routes every call the page makes: a "plugin:<group>|<operation>" name
// goes through the grant check to its plug-in, any other name to the
// command dispatcher. A call that did not come from the window's own page
// is refused whatever it names: an operation with "{operation} not
// allowed", a command with "Command {name} refused: the call did not come
// from the application's own page". A granted operation this shell does
// not carry out answers "{operation} is not available in this build"; an
// unknown command "Command {name} not found". Main thread; replies may
// come later from other threads.
#pragma once

#include "window/plugins.h"
#include "window/window_host.h"

namespace dv::window {

class PageCalls {
 public:
  PageCalls(const Plugins& plugins, const PluginEnv& env) : plugins_(plugins), env_(env) {}

  void handle(PageCall call, PageReply reply) const;

 private:
  const Plugins& plugins_;
  const PluginEnv& env_;
};

// A call as the page's bridge posts it: {"token": text, "cmd": name,
// "args": object}; args may be left out or null (an empty object), a
// missing token reads as empty. The caller is left for the transport to
// fill in.
struct PostedCall {
  std::string token;
  PageCall call;
};
Result<PostedCall> parse_posted_call(std::string_view text);

// The reply text the bridge expects: {"ok": value} or {"err": text}.
std::string reply_envelope(const CommandResult& result);

}  // namespace dv::window
