// The desktop program's own start-up on the page of
// tests/fixtures/dialogs/site named by its first argument, with one more
// command for that page: test_report {name, value} prints
// "REPORT <name> <value as JSON>". Not in the shipped program.
#include <cstdio>
#include <string>

#include "assets/asset_table.h"
#include "model/json/record.h"
#include "window/desktop_main.h"

namespace dv::assets {
const AssetTable& dialogs_test_site();
}

int main(int argc, char** argv) {
  using namespace dv;
  window::DesktopOptions options;
  options.assets = &assets::dialogs_test_site();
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
  };
  window::run_desktop(options);
}
