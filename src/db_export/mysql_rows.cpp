// MySQL path: options from the description's fields or from its mysql://
// URL, TLS when `ssl_mode` asks for it, no time limit of our own; the rows
// are read one at a time from the server (never all held) inside a
// read-only transaction, every value as the server's text. Texts:
// "Connection string is required", "Invalid connection string: {e}", the
// TLS root texts, "Connection failed: {e}" (NDJSON) or "Connection failed
// to {target} at {time}: {e}" (CSV), "Count query failed: {e}", "Query
// stream failed: {e}", "Stream error: {e}".
#include <mysql.h>

#include <charconv>

#include "db/connection.h"
#include "db/failure_text.h"
#include "db/mysql.h"
#include "db/text_utf8.h"
#include "db_export/db_values.h"
#include "db_export/engine_paths.h"
#include "db_export/source_query.h"
#include "export/console.h"

namespace dv::db_export {
namespace {

std::string my_error(MYSQL* m) { return db::clean_error(mysql_error(m)); }

// The first column of the first row as an unsigned whole number; 0 when
// there is none or it does not read as one.
std::uint64_t read_count(MYSQL_RES* res) {
  if (res == nullptr || mysql_num_fields(res) == 0) return 0;
  MYSQL_ROW row = mysql_fetch_row(res);
  if (row == nullptr || row[0] == nullptr) return 0;
  unsigned long* lengths = mysql_fetch_lengths(res);
  std::string_view text(row[0], lengths[0]);
  std::uint64_t n = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), n);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return 0;
  return n;
}

// Reads the result as a stream; a failure cancels the connection first so
// that releasing the result does not read the rest of a large table.
class RowStream {
 public:
  RowStream(MYSQL* conn, db::MysqlResult res) : conn_(conn), res_(std::move(res)) {}
  RowStream(const RowStream&) = delete;
  RowStream& operator=(const RowStream&) = delete;
  ~RowStream() {
    if (!finished_) mariadb_cancel(conn_);
  }
  MYSQL_RES* get() const { return res_.get(); }
  void mark_finished() { finished_ = true; }

 private:
  MYSQL* conn_;
  db::MysqlResult res_;
  bool finished_ = false;
};

}  // namespace

Status mysql_rows(const DatabaseStreamingExportConfig& request, StreamContext& context) {
  const DatabaseConfig& config = request.database_config;
  const bool csv = context.format == OutputFormat::csv;

  auto options = db::mysql_connect_options(config);
  if (!options) return options.take_error();
  auto connected = db::connect_mysql(*options, config, db::Deadline::none());
  if (!connected) {
    if (csv) return connected.take_error();
    return fail_step("Connection failed", connection_failure_cause(config, connected.error()));
  }
  MYSQL* conn = connected->get();
  if (mysql_query(conn, "START TRANSACTION READ ONLY") != 0) {
    return fail_step("Failed to start a read-only transaction", my_error(conn));
  }

  auto query = build_source_query(config.db_type, request.table_name, request.query);
  if (!query) return query.take_error();
  exports::print_line("🔍 Executing MySQL query: " + *query);

  std::string count_query = build_count_query(*query);
  if (mysql_real_query(conn, count_query.data(), count_query.size()) != 0) {
    return fail_step("Count query failed", my_error(conn));
  }
  std::uint64_t total = 0;
  {
    db::MysqlResult counted{mysql_store_result(conn)};
    if (!counted && mysql_field_count(conn) != 0) {
      return fail_step("Count query failed", my_error(conn));
    }
    total = read_count(counted.get());
  }
  exports::print_line("📊 Total rows to export: " + std::to_string(total));
  emit_progress(context.app, {0, total, "Starting row stream...", 0.0});

  if (mysql_real_query(conn, query->data(), query->size()) != 0) {
    return fail_step("Query stream failed", my_error(conn));
  }
  db::MysqlResult used{mysql_use_result(conn)};
  if (!used) {
    if (mysql_field_count(conn) != 0) return fail_step("Query stream failed", my_error(conn));
    return fail("Query stream failed: the query returned no result set");
  }
  RowStream stream(conn, std::move(used));
  MYSQL_RES* res = stream.get();
  const unsigned ncols = mysql_num_fields(res);

  RowBatcher batcher(context, total);
  while (MYSQL_ROW row = mysql_fetch_row(res)) {
    unsigned long* lengths = mysql_fetch_lengths(res);
    if (!batcher.has_columns()) {
      std::vector<std::string> names;
      MYSQL_FIELD* fields = mysql_fetch_fields(res);
      for (unsigned k = 0; k < ncols; ++k) {
        names.push_back(db::lossy_utf8(std::string_view(fields[k].name, fields[k].name_length)));
      }
      batcher.set_columns(names);
    }
    auto added = batcher.add_row([&](std::size_t position, std::string& out) {
      append_mysql_value(row[position], lengths[position], out);
    });
    if (!added) return added;
  }
  if (mysql_errno(conn) != 0) return batcher.failed(fail_step("Stream error", my_error(conn)));
  stream.mark_finished();
  return batcher.finish();
}

}  // namespace dv::db_export
