/*
 * Turns the page's posted JSON into a call, sends each call to a plug-in operation or to the
 * command dispatcher by its "plugin:" prefix alone, and turns results into the reply text the
 * bridge reads.
 */
#include "window/page_calls.h"

#include <cstdio>

#include "model/json/record.h"
#include "model/json/writer.h"

namespace dv::window {

Result<PostedCall> parse_posted_call(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return fail_step("invalid call from the page", parsed.error());
  if (!parsed->is_object()) return fail("invalid call from the page: expected a JSON object");
  const json::Value* cmd = parsed->find("cmd");
  if (cmd == nullptr || !cmd->is_string())
    return fail("invalid call from the page: `cmd` must be a string");
  PostedCall posted{"", PageCall{cmd->as_string(), json::Object{}, {}}};
  // A token of any other type is ignored, so it reads as empty just like a missing one.
  if (const json::Value* token = parsed->find("token"); token != nullptr && token->is_string())
    posted.token = token->as_string();
  // Null args keep the empty object set above; any other value that is not an object fails the
  // whole call.
  if (const json::Value* args = parsed->find("args"); args != nullptr && !args->is_null()) {
    if (!args->is_object()) return fail("invalid call from the page: `args` must be an object");
    posted.call.args = *args;
  }
  return posted;
}

std::string reply_envelope(const CommandResult& result) {
  // The success value is already JSON text and goes in unquoted; only the error string is quoted
  // and escaped.
  if (result) return "{\"ok\":" + result->text() + "}";
  std::string out = "{\"err\":";
  json::append_quoted(out, result.error());
  return out + "}";
}

void PageCalls::handle(PageCall call, PageReply reply) const {
  constexpr std::string_view plugin_prefix = "plugin:";
  bool operation = call.cmd.compare(0, plugin_prefix.size(), plugin_prefix) == 0;
  if (operation) {
    // Operations skip the own-page check below, so whether this caller may use them rests on the
    // grant check alone.
    auto granted = app::check_grant(env_.context.grants, call.cmd, call.caller);
    if (!granted) {
      std::fprintf(stderr, "❌ refused %s: not granted to this page\n", call.cmd.c_str());
      reply(granted.take_error());
      return;
    }
    const OperationHandler* handler = plugins_.find(call.cmd);
    if (handler == nullptr) {
      reply(fail(not_available(call.cmd)));
      return;
    }
    (*handler)(env_, call, std::move(reply));
    return;
  }
  if (!call.caller.local_origin || call.caller.window != "main") {
    std::fprintf(stderr, "❌ refused command %s from a page that is not the application's\n",
                 call.cmd.c_str());
    reply(fail("Command " + call.cmd +
               " refused: the call did not come from the application's own page"));
    return;
  }
  // Copied because call.cmd is moved into dispatch but is still needed for the not-found message.
  std::string name = call.cmd;
  if (!env_.dispatcher.dispatch(std::move(call.cmd), std::move(call.args), reply))
    reply(fail(shell::command_not_found(name)));
}

}  // namespace dv::window
