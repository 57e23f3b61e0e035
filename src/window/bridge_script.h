// The script put into the window's own pages at document start: the
// page's command client.
//
//   window.__DAVEVOZORAR__.invoke(name, args)  -> Promise of the JSON
//       result; rejects with the plain error text
//   window.__DAVEVOZORAR__.listen(event, fn)   -> Promise of a function
//       that stops listening; fn gets {event, id, payload}
//   window.__DAVEVOZORAR__.emit(event, payload) -> Promise
//
// Each call is posted as the text {"token", "cmd", "args"} to the message
// handler `handler_name` with a reply; the reply is the text {"ok": value}
// or {"err": text}. The token is known only to the pages the script was
// put into, which lets the host refuse posts from anywhere else. Events
// arrive through window.__DAVEVOZORAR_DELIVER__(event, payload_text).
#pragma once

#include <string>
#include <string_view>

namespace dv::window {

std::string bridge_script(std::string_view token, std::string_view handler_name);

// The call that delivers one event to the page's listeners.
std::string event_delivery_script(std::string_view event, std::string_view payload_json);

}  // namespace dv::window
