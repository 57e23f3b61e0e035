// The command dispatcher: routes one command call by its exact name to its
// handler.
//
// A quick command decodes its arguments and runs on the calling thread
// (the main thread) and has replied when dispatch() returns; any other
// command becomes one task on the runtime, which nothing awaits or
// cancels, and replies from a worker when its handler ends, so replies
// come in completion order. A name that is none of the commands is not
// answered: dispatch() returns false and the caller answers with
// command_not_found(name). An exception escaping a handler is answered as
// an error text, never lost. The Dispatcher, its AppHandle and the reply
// targets must outlive every task it started. dispatch() is thread-safe.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "command/command_context.h"
#include "command/command_registry.h"
#include "command/json_text.h"
#include "model/json/value.h"

namespace dv::shell {

// Called exactly once per dispatched call, on the thread that finished it.
using ReplyFn = std::function<void(CommandResult)>;

class Dispatcher {
 public:
  Dispatcher(CommandRegistry registry, const AppHandle& app)
      : registry_(std::move(registry)), app_(app) {}

  bool dispatch(std::string name, json::Value args, ReplyFn reply) const;
  const CommandRegistry& registry() const { return registry_; }

 private:
  CommandRegistry registry_;
  const AppHandle& app_;
};

// "Command {name} not found", {name} as sent.
std::string command_not_found(std::string_view name);

}  // namespace dv::shell
