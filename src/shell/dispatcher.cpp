/*
 * Carries out dispatch routing: quick entries run and reply inline, and all others are moved into
 * a lambda handed to runtime::spawn. Both paths go through run_handler, which turns any exception
 * into an error result. Both also go through send_reply, which keeps a throwing reply callback
 * from escaping.
 */
#include "shell/dispatcher.h"

#include <cstdio>
#include <exception>
#include <utility>

#include "runtime/runtime.h"

namespace dv::shell {
namespace {

CommandResult run_handler(const std::string& name, const CommandHandler& handler,
                          const json::Value& args, const AppHandle& app) {
  CommandContext ctx(name, app);
  std::string why;
  try {
    // Each call gets a fresh context; a std::exception reports its what() text, anything else
    // reports unknown error, and both are also logged to standard error.
    return handler(args, ctx);
  } catch (const std::exception& e) {
    why = e.what();
  } catch (...) {
    why = "unknown error";
  }
  std::fprintf(stderr, "❌ Command %s failed: %s\n", name.c_str(), why.c_str());
  return fail("Command " + name + " failed: " + why);
}

void send_reply(const ReplyFn& reply, CommandResult result) {
  try {
    reply(std::move(result));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "❌ reply could not be delivered: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "❌ reply could not be delivered\n");
  }
}

}  // namespace

std::string command_not_found(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

bool Dispatcher::dispatch(std::string name, json::Value args, ReplyFn reply) const {
  const auto* entry = registry_.find(name);
  if (entry == nullptr) return false;
  if (entry->runs == Runs::quick) {
    send_reply(reply, run_handler(entry->name, entry->handler, args, app_));
    return true;
  }
  // The task copies the registered name, handler, arguments and reply, but holds the AppHandle
  // only by reference.
  runtime::spawn([name = entry->name, handler = entry->handler, args = std::move(args),
                  reply = std::move(reply), &app = app_] {
    send_reply(reply, run_handler(name, handler, args, app));
  });
  return true;
}

}  // namespace dv::shell
