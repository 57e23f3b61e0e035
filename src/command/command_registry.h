// CommandRegistry: the table from command name to how it runs and its
// handler.
//
// The shell declares every command name once, with how it runs (quick:
// inline on the main thread; task: one task on the runtime) and a
// stand-in handler. Each subsystem then installs its real handlers from
// its own register_<subsystem>_commands(CommandRegistry&):
//
//   void register_export_commands(CommandRegistry& r) {
//     r.add_task("streaming_csv_export", streaming_csv_export);
//   }
//
// add_quick/add_task refuse (std::logic_error) a name that was never
// declared or that runs the other way: both are wiring mistakes caught at
// start-up. Names match byte for byte. Filled on one thread at start-up,
// then only read.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "command/command_context.h"
#include "command/json_text.h"
#include "model/json/value.h"

namespace dv {

enum class Runs { quick, task };

// Decodes its declared arguments (in declaration order) from `args`, then
// does its work. A thrown exception is answered as an error by the
// dispatcher, but handlers report failures through the result.
using CommandHandler = std::function<CommandResult(const json::Value& args, CommandContext& ctx)>;

class CommandRegistry {
 public:
  struct Entry {
    std::string name;
    Runs runs;
    CommandHandler handler;
  };

  void declare(std::string name, Runs runs, CommandHandler stand_in);
  void add_quick(std::string_view name, CommandHandler handler);
  void add_task(std::string_view name, CommandHandler handler);

  const Entry* find(std::string_view name) const;
  std::vector<std::string> names() const;
  std::size_t size() const { return entries_.size(); }

  // Replaces every handler by wrap(entry); for host-only test options.
  void wrap_handlers(const std::function<CommandHandler(const Entry&)>& wrap);

 private:
  void install(std::string_view name, Runs runs, CommandHandler handler);
  std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace dv
