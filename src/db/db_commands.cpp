#include "db/db_commands.h"

#include "db/commands.h"

namespace dv::db {

void register_db_commands(CommandRegistry& r) {
  r.add_task("test_database_connection", [](const json::Value& args, CommandContext& ctx) {
    auto config = ctx.arg<DatabaseConfig>(args, "config");
    if (!config) return CommandResult(config.take_error());
    return CommandResult(JsonText::of(test_database_connection(*config)));
  });
  r.add_task("load_database_tables", [](const json::Value& args, CommandContext& ctx) {
    auto config = ctx.arg<DatabaseConfig>(args, "config");
    if (!config) return CommandResult(config.take_error());
    return CommandResult(JsonText::of(load_database_tables(*config)));
  });
  r.add_task("preview_database_data", [](const json::Value& args, CommandContext& ctx) {
    auto config = ctx.arg<DatabaseConfig>(args, "config");
    if (!config) return CommandResult(config.take_error());
    auto table = ctx.arg<std::optional<std::string>>(args, "tableName");
    if (!table) return CommandResult(table.take_error());
    auto query = ctx.arg<std::optional<std::string>>(args, "query");
    if (!query) return CommandResult(query.take_error());
    auto rows = ctx.arg<std::optional<std::uint32_t>>(args, "previewRows");
    if (!rows) return CommandResult(rows.take_error());
    PreviewRequest request{std::move(*config), std::move(*table), std::move(*query), *rows};
    return CommandResult(JsonText::of(preview_database_data(request)));
  });
}

}  // namespace dv::db
