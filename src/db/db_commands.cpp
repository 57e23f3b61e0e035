/*
 * Registers the three database commands as tasks. Each decodes its arguments in a fixed order and
 * answers the first decoding failure as the command's error. Otherwise it serialises the command's
 * result record to JSON. Database failures never fail the command itself; they travel inside the
 * result record.
 */
#include "db/db_commands.h"

#include "db/commands.h"
#include "inspect/column_types.h"

namespace dv::db {

namespace {

// Preview columns are typed by the same analysis as file previews.
std::vector<AnalysedColumn> analyse_preview(const std::vector<std::string>& headers,
                                            const std::vector<RowMap>& rows) {
  // Adapts the file inspection's column analysis to the db module's AnalysedColumn. The analysis's
  // two optional inputs are left absent.
  std::vector<AnalysedColumn> out;
  for (auto& c : inspect::analyze_columns(headers, rows, std::nullopt, std::nullopt))
    out.push_back({std::move(c.name), std::move(c.type), c.nullable, std::move(c.format)});
  return out;
}

}  // namespace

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
    // Decoded in the order tableName, query, previewRows; the first argument that fails to decode
    // is the answer.
    auto table = ctx.arg<std::optional<std::string>>(args, "tableName");
    if (!table) return CommandResult(table.take_error());
    auto query = ctx.arg<std::optional<std::string>>(args, "query");
    if (!query) return CommandResult(query.take_error());
    auto rows = ctx.arg<std::optional<std::uint32_t>>(args, "previewRows");
    if (!rows) return CommandResult(rows.take_error());
    PreviewRequest request{std::move(*config), std::move(*table), std::move(*query), *rows};
    // analyse_preview is passed as the ColumnAnalyzer, so preview columns are typed the same way
    // as file previews.
    return CommandResult(JsonText::of(preview_database_data(request, analyse_preview)));
  });
}

}  // namespace dv::db
