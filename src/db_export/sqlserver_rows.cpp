// SQL Server path: always over TCP to `host` and `port` ("." is this
// machine), a SQL login or Windows integrated authentication by
// `auth_method`, the whole connection encrypted and the server's
// certificate validated unless `trust_server_certificate` is true; no time
// limit of our own. The count and the rows run one after the other on the
// one connection, the rows read one at a time (never all held), each
// value's text by its column's type (sqlserver_values.h). T-SQL needs no
// ";" between statements, so a custom query runs inside a transaction that
// is rolled back at the end: what it might hide changes nothing unless it
// ends the transaction itself. Texts: "TCP connection failed to {target}
// method='{method}' at {time}: {e}", "SQL Server client connection failed
// to {target} method='{method}' at {time}: {e}", "Failed to start the
// export transaction: {e}", "Count query failed: {e}", "Failed to fetch
// count: {e}", "Query failed: {e}", "Stream error: {e}".
#include "db/sqlserver.h"
#include "db/tds_client.h"
#include "db_export/engine_paths.h"
#include "db_export/source_query.h"
#include "db_export/sqlserver_values.h"
#include "export/console.h"

namespace dv::db_export {
namespace {

// Reads what is left of a batch's answer, from inside its current result.
Status read_to_end(db::TdsClient& client) {
  while (true) {
    auto row = client.next_row();
    if (!row) return row.take_error();
    if (!*row) break;
  }
  while (true) {
    auto more = client.next_result_set();
    if (!more) return more.take_error();
    if (!*more) return ok();
    while (true) {
      auto row = client.next_row();
      if (!row) return row.take_error();
      if (!*row) break;
    }
  }
}

// Runs a statement that answers no rows we need, and reads its answer.
Status run_statement(db::TdsClient& client, std::string_view sql) {
  if (auto sent = client.execute(sql); !sent) return sent;
  auto more = client.next_result_set();
  if (!more) return more.take_error();
  return *more ? read_to_end(client) : ok();
}

// The first column of the first row; 0 without a row, for NULL or for a
// value that is not a count.
Result<std::uint64_t> read_count(db::TdsClient& client) {
  auto has = client.next_result_set();
  if (!has) return has.take_error();
  if (!*has) return std::uint64_t{0};
  auto row = client.next_row();
  if (!row) return row.take_error();
  std::uint64_t count = 0;
  if (*row && !client.columns().empty()) {
    db::TdsValue v = client.value(0);
    if (const auto* n = std::get_if<std::int64_t>(&v); n && *n > 0) {
      count = static_cast<std::uint64_t>(*n);
    }
  }
  // The count's result is read to its end before the rows are asked for.
  if (*row) {
    if (auto rest = read_to_end(client); !rest) return rest.take_error();
  } else {
    while (true) {
      auto more = client.next_result_set();
      if (!more) return more.take_error();
      if (!*more) break;
      if (auto rest = read_to_end(client); !rest) return rest.take_error();
    }
  }
  return count;
}

Status count_and_stream(db::TdsClient& client, const std::string& query, StreamContext& context) {
  const bool csv = context.format == OutputFormat::csv;
  const std::string count_query = build_count_query(query);
  if (csv) exports::print_line("📊 Counting rows with: " + count_query);
  if (auto sent = client.execute(count_query); !sent) {
    return fail_step("Count query failed", sent.error());
  }
  auto total = read_count(client);
  if (!total) return fail_step("Failed to fetch count", total.error());
  exports::print_line("📊 Total rows to export: " + std::to_string(*total));
  emit_progress(context.app, {0, *total, "Starting row stream...", 0.0});

  if (auto sent = client.execute(query); !sent) return fail_step("Query failed", sent.error());
  RowBatcher batcher(context, *total);
  std::vector<std::string> names;
  std::vector<SqlServerDateForm> forms;
  while (true) {
    auto more = client.next_result_set();
    if (!more) return batcher.failed(fail_step("Stream error", more.error()));
    if (!*more) break;
    names.clear();
    forms.clear();
    for (const db::TdsColumn& column : client.columns()) {
      names.push_back(column.name);
      forms.push_back(sqlserver_date_form(column.type_word));
    }
    const std::size_t mapped = batcher.set_columns(names);
    exports::print_line("📊 Column mapping built from metadata: " + std::to_string(mapped) +
                        " columns");
    while (true) {
      auto row = client.next_row();
      if (!row) return batcher.failed(fail_step("Stream error", row.error()));
      if (!*row) break;
      auto added = batcher.add_row([&](std::size_t position, std::string& out) {
        // A name kept from an earlier result set may lie beyond this one's
        // columns: an empty value.
        if (position >= forms.size()) return;
        SqlServerDateForm form = forms[position];
        if (form == SqlServerDateForm::by_cell) {
          form = sqlserver_date_form(client.cell_type_word(position));
        }
        append_sqlserver_value(form, client.value(position), out);
      });
      if (!added) return added;
    }
  }
  if (auto done = batcher.finish(); !done) return done;
  if (csv) {
    exports::print_line("📊 ✅ Processed " + std::to_string(context.rows_written) +
                        " rows from SQL Server to CSV");
  }
  return ok();
}

}  // namespace

Status sqlserver_rows(const DatabaseStreamingExportConfig& request, StreamContext& context) {
  const DatabaseConfig& config = request.database_config;
  auto target = db::build_sqlserver_config(config, db::SqlServerCaller::database_export);
  if (!target) return target.take_error();
  auto opened = db::open_sqlserver_connection(config, *target, db::SqlServerCaller::database_export,
                                              db::Deadline::none());
  if (!opened) return opened.take_error();
  db::TdsClient& client = **opened;

  auto query = build_source_query(config.db_type, request.table_name, request.query);
  if (!query) return query.take_error();
  exports::print_line("🔍 Executing SQL Server query: " + *query);

  const bool custom_query = request.query.has_value();
  if (custom_query) {
    if (auto begun = run_statement(client, "BEGIN TRANSACTION"); !begun) {
      return fail_step("Failed to start the export transaction", begun.error());
    }
  }
  Status streamed = count_and_stream(client, *query, context);
  if (custom_query) {
    if (!streamed) client.cancel();
    // Ending the session rolls back as well, so a failure here changes
    // nothing the export reports.
    (void)run_statement(client, "ROLLBACK TRANSACTION");
  }
  return streamed;
}

}  // namespace dv::db_export
