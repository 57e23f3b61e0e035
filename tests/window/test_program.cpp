// The window's test build: the desktop program's own start-up on a table
// of test pages (tests/fixtures/window/site), opening the page named by
// its first argument, with two commands for those pages:
//   test_report {name, value}   prints "REPORT <name> <value as JSON>"
//   test_emit {event, payload}  emits the event from a task
// None of this is in the shipped program.
#include <cstdio>
#include <string>

#include "assets/asset_table.h"
#include "model/json/record.h"
#include "window/desktop_main.h"

namespace dv::assets {
const AssetTable& window_test_site();
}

int main(int argc, char** argv) {
  using namespace dv;
  window::DesktopOptions options;
  options.assets = &assets::window_test_site();
  if (argc > 1) options.start_page = argv[1];
  options.extra_commands = [](CommandRegistry& registry) {
    registry.declare("test_report", Runs::quick,
                     [](const json::Value& args, CommandContext& ctx) -> CommandResult {
                       auto name = ctx.arg<std::string>(args, "name");
                       if (!name) return name.take_error();
                       const json::Value* value = args.find("value");
                       std::string line = "REPORT " + *name + " " +
                                          (value ? json::to_string(*value) : "null") + "\n";
                       std::fwrite(line.data(), 1, line.size(), stdout);
                       std::fflush(stdout);
                       return nullptr;
                     });
    registry.declare("test_emit", Runs::task,
                     [](const json::Value& args, CommandContext& ctx) -> CommandResult {
                       auto event = ctx.arg<std::string>(args, "event");
                       if (!event) return event.take_error();
                       const json::Value* payload = args.find("payload");
                       ctx.emit(*event, payload ? JsonText(*payload) : JsonText());
                       return nullptr;
                     });
  };
  window::run_desktop(options);
}
