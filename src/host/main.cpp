// The headless host: reads one command per line on standard input, runs it
// through the application's dispatcher and writes replies and events as
// protocol lines on standard output. Everything else the application
// prints goes to standard error. At end of input it waits for the running
// tasks, then exits 0.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <thread>

#include "appconfig/app_paths.h"
#include "command/command_context.h"
#include "host/host_options.h"
#include "host/protocol_input.h"
#include "host/test_hooks.h"
#include "runtime/runtime.h"
#include "shell/command_catalog.h"
#include "shell/dispatcher.h"
#include "shell/protocol_writer.h"

namespace {

bool blank(const std::string& line) {
  return line.find_first_not_of(" \t\r\n") == std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace dv;
  auto options = host::parse_host_options(argc, argv);
  if (!options) {
    std::fprintf(stderr, "davevozorar-host: %s\n", options.error().c_str());
    return 2;
  }
  // A reader that goes away must not kill the host mid-task.
  ::signal(SIGPIPE, SIG_IGN);

  // The protocol keeps the real standard output to itself; descriptor 1
  // then points at standard error, so every console line of the
  // application, whoever prints it, lands there.
  std::fflush(stdout);
  int protocol_fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (protocol_fd < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    std::perror("davevozorar-host: redirect standard output");
    return 1;
  }
  shell::ProtocolWriter out(protocol_fd);
  shell::ProtocolEventSink events(out);

  auto resource_dir = options->resource_dir ? options->resource_dir : config::executable_dir();
  AppHandle app(config::AppPaths(resource_dir), events);

  CommandRegistry registry;
  try {
    registry = shell::build_command_registry();
  } catch (const std::exception& e) {
    // A handler wired to a wrong name or the wrong thread: a build mistake.
    std::fprintf(stderr, "davevozorar-host: %s\n", e.what());
    return 1;
  }
  for (const auto& [name, delay] : options->command_delays) {
    if (registry.find(name) == nullptr) {
      std::fprintf(stderr, "davevozorar-host: --delay-command names no command: %s\n",
                   name.c_str());
      return 2;
    }
  }
  host::apply_test_hooks(*options, std::this_thread::get_id(), registry);
  shell::Dispatcher dispatcher(std::move(registry), app);

  std::string line;
  while (std::getline(std::cin, line)) {
    if (blank(line)) continue;
    auto call = host::parse_command_line(line);
    if (!call) {
      out.reply(nullptr, call.take_error());
      continue;
    }
    json::Value id = call->id;
    std::string cmd = call->cmd;
    bool known = dispatcher.dispatch(std::move(call->cmd), std::move(call->args),
                                     [&out, id](CommandResult result) { out.reply(id, result); });
    if (!known) out.reply(id, fail(shell::command_not_found(cmd)));
  }

  runtime::wait_for_tasks();
  std::fflush(stdout);
  std::fflush(stderr);
  // Static destructors are skipped on purpose: long-lived services may
  // still hold runtime threads.
  std::_Exit(0);
}
