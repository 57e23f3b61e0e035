/*
 * Builds the JavaScript text that gives the page its command client, and the one-line script that
 * hands one event to it. bridge_script fills two marks in a fixed template with JSON-quoted
 * values, so the token and the handler name enter the script as string literals.
 * event_delivery_script calls the delivery function that the template defines on window, guarded
 * so the call does nothing on a page where the template never ran.
 */
#include "window/bridge_script.h"

#include "model/json/writer.h"

namespace dv::window {
namespace {

// Quotes s with the JSON writer's string quoting; the result is pasted into script text as a
// string literal, so quotes or control characters inside s cannot end that literal early.
std::string js_string(std::string_view s) {
  std::string out;
  json::append_quoted(out, s);
  return out;
}

}  // namespace

std::string bridge_script(std::string_view token, std::string_view handler_name) {
  std::string script = R"JS((() => {
  if (window.__DAVEVOZORAR__) return;
  const token = @TOKEN@;
  const channel = window.webkit.messageHandlers[@HANDLER@];
  const post = channel.postMessage.bind(channel);
  const listeners = new Map();
  let nextHandler = 1;

  const errorText = (e) => (e instanceof Error ? e.message : String(e));

  // Arguments go as JSON text: objects posted as they are lose their key
  // order, and one holding a function is never answered.
  function invoke(cmd, args) {
    let text;
    try {
      text = JSON.stringify({ token, cmd, args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(errorText(e));
    }
    return post(text).then((reply) => {
      const answer = JSON.parse(reply);
      if (Object.prototype.hasOwnProperty.call(answer, 'err')) throw answer.err;
      return answer.ok;
    }, (e) => { throw errorText(e); });
  }

  async function listen(event, handler) {
    const id = nextHandler++;
    let forEvent = listeners.get(event);
    if (!forEvent) listeners.set(event, (forEvent = new Map()));
    forEvent.set(id, handler);
    try {
      await invoke('plugin:event|listen', { event, handler: id });
    } catch (e) {
      forEvent.delete(id);
      throw e;
    }
    return () => {
      const m = listeners.get(event);
      if (!m || !m.delete(id)) return;
      invoke('plugin:event|unlisten', { event, eventId: id }).catch(() => {});
    };
  }

  function emit(event, payload) {
    return invoke('plugin:event|emit', { event, payload: payload === undefined ? null : payload });
  }

  function deliver(event, text) {
    const forEvent = listeners.get(event);
    if (!forEvent) return;
    const payload = JSON.parse(text);
    for (const [id, handler] of [...forEvent]) {
      try {
        handler({ event, id, payload });
      } catch (e) {
        console.error(e);
      }
    }
  }

  Object.defineProperty(window, '__DAVEVOZORAR__', {
    value: Object.freeze({ invoke, listen, emit }),
  });
  Object.defineProperty(window, '__DAVEVOZORAR_DELIVER__', { value: deliver });
})();
)JS";
  // Replaces the first occurrence of mark; the template holds each of its two marks exactly once,
  // so each is filled exactly once.
  auto replace = [&](std::string_view mark, const std::string& with) {
    auto at = script.find(mark);
    script.replace(at, mark.size(), with);
  };
  replace("@TOKEN@", js_string(token));
  replace("@HANDLER@", js_string(handler_name));
  return script;
}

// The payload travels as a quoted string and the page's deliver runs JSON.parse on it, so
// payload_json must be valid JSON text; the && test makes the call do nothing on pages without the
// bridge.
std::string event_delivery_script(std::string_view event, std::string_view payload_json) {
  return "window.__DAVEVOZORAR_DELIVER__ && window.__DAVEVOZORAR_DELIVER__(" + js_string(event) +
         ", " + js_string(payload_json) + ");";
}

}  // namespace dv::window
