/*
 * Connects to SQL Server over TDS and serves connection tests, table listings and data previews. A
 * caller kind selects options through sqlserver_caller_options. build_sqlserver_config turns the
 * user's config into a SqlServerTarget. open_sqlserver_connection then resolves a named instance,
 * loads trust roots and opens the TdsClient, mapping each failure step to its error text. Queries
 * go through execute and then read_first_result or run_batch, which leave the client ready for the
 * next batch. Previews can run inside a transaction that is always rolled back, and their cells
 * are converted by sqlserver_cell_json.
 */
#include "db/sqlserver.h"

#include "db/console.h"
#include "db/failure_text.h"
#include "db/sql_text.h"
#include "db/sqlserver_browser.h"
#include "db/tls_roots.h"
#include "model/timestamp.h"

namespace dv::db {
namespace {

// Openings of login failure texts; sqlserver_caller_options picks the one each caller gets.
constexpr std::string_view client_failed = "SQL Server client connection failed to";
constexpr std::string_view establish_failed = "Failed to establish SQL Server connection to";

// An unset connection method is reported as "tcp".
std::string method_of(const DatabaseConfig& c) { return c.connection_method.value_or("tcp"); }

// The text of a connection that had its deadline end it.
std::string deadline_text(const DatabaseConfig& config) { return connection_timeout_text(config); }

std::optional<std::string> text_of(const TdsValue& v) {
  // Only string cells have text; any other kind of value gives nothing.
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  return std::nullopt;
}

// Rows of the first result set with columns, at most max_rows; the rest of
// the batch is cancelled.
struct RawRows {
  std::vector<TdsColumn> columns;
  std::vector<std::vector<TdsValue>> rows;
  // Per row, each cell's type word (a sql_variant's base type).
  std::vector<std::vector<std::string_view>> cell_types;
};

Result<RawRows> read_first_result(TdsClient& client, std::uint32_t max_rows) {
  RawRows out;
  // A batch with no result set still reaches the cancel below and returns empty columns and rows.
  auto has = client.next_result_set();
  if (!has) return has.take_error();
  if (*has) {
    out.columns = client.columns();
    // The cap is checked before each read, so max_rows 0 reads no row; list_tables passes
    // UINT32_MAX to read every row.
    while (out.rows.size() < max_rows) {
      auto row = client.next_row();
      if (!row) return row.take_error();
      if (!*row) break;
      std::vector<TdsValue> values;
      std::vector<std::string_view> types;
      values.reserve(out.columns.size());
      types.reserve(out.columns.size());
      // Values and cell types are read in column order, one entry per column, so cell_types[i][k]
      // lines up with rows[i][k].
      for (std::size_t k = 0; k < out.columns.size(); ++k) {
        values.push_back(client.value(k));
        types.push_back(client.cell_type_word(k));
      }
      out.rows.push_back(std::move(values));
      out.cell_types.push_back(std::move(types));
    }
  }
  // Further rows (a query whose TOP was commented away) and further result
  // sets are not read.
  client.cancel();
  return out;
}

// Runs one statement as its own batch and reads its whole answer.
Status run_batch(TdsClient& client, std::string_view batch) {
  if (auto sent = client.execute(batch); !sent) return sent;
  // Reads every result set and row to the end, so nothing is left pending on the client before the
  // next batch is sent.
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

// Runs the preview statement; a custom query runs inside a transaction
// that is rolled back whatever happens, so that statements the query may
// hide change nothing (short of a COMMIT written into it).
Result<RawRows> run_preview(TdsClient& client, const std::string& statement, std::uint32_t max_rows,
                            bool custom_query) {
  if (custom_query) {
    // If the transaction cannot begin, the query is never sent.
    if (auto begun = run_batch(client, "BEGIN TRANSACTION"); !begun) {
      return fail_step("Query failed", begun.error());
    }
  }
  // The query and its read are kept in one result, so the rollback below runs whether they succeed
  // or fail.
  Result<RawRows> rows = [&]() -> Result<RawRows> {
    if (auto sent = client.execute(statement); !sent)
      return fail_step("Query failed", sent.error());
    console_line("Query executed, getting result set...");
    auto read = read_first_result(client, max_rows);
    if (!read) return fail_step("Failed to get result set", read.error());
    return read;
  }();
  if (custom_query) {
    auto undone = run_batch(client, "ROLLBACK TRANSACTION");
    // A rollback failure replaces only a successful result; when the query has already failed, its
    // error is the one returned.
    if (!undone && rows) {
      return fail_step("Failed to roll back the preview transaction", undone.error());
    }
  }
  return rows;
}

class SqlServerConnection final : public Connection {
 public:
  SqlServerConnection(std::unique_ptr<TdsClient> client, const DatabaseConfig& config)
      : client_(std::move(client)), config_(config) {}

  Result<std::string> test_query() override {
    auto version = read_version();
    // The error is replaced by the connection timeout text only when the client says its deadline
    // has passed; other failures keep their own text.
    if (!version && client_->deadline_passed()) return fail(deadline_text(config_));
    return version;
  }

  Result<std::vector<TableInfo>> list_tables(const DatabaseConfig& config) override {
    // No schema means dbo. Example: the schema O'Brien becomes the literal N'O''Brien', with the
    // quote doubled so it stays inside the string.
    std::string schema = config.schema.value_or("dbo");
    std::string literal = "N'";
    for (char c : schema) {
      literal += c;
      if (c == '\'') literal += '\'';
    }
    literal += '\'';
    const std::string batch =
        "SELECT TABLE_NAME, TABLE_SCHEMA, TABLE_TYPE FROM INFORMATION_SCHEMA.TABLES "
        "WHERE TABLE_SCHEMA = " +
        literal + " ORDER BY TABLE_NAME";
    if (auto sent = client_->execute(batch); !sent) {
      return fail_step("Failed to query tables", sent.error());
    }
    auto read = read_first_result(*client_, UINT32_MAX);
    if (!read) return fail_step("Failed to get result set", read.error());
    std::vector<TableInfo> out;
    for (const auto& row : read->rows) {
      auto text = [&](std::size_t k) {
        // A missing or non-text cell gives an empty string.
        return k < row.size() ? text_of(row[k]).value_or("") : std::string();
      };
      out.push_back({text(0), text(1), text(2), std::nullopt});
    }
    return out;
  }

  Result<PreviewRows> preview(const std::string& statement, std::uint32_t max_rows) override {
    // Any statement may hide others: always inside a rolled-back transaction.
    auto raw = run_preview(*client_, statement, max_rows, true);
    if (!raw) return raw.take_error();
    PreviewRows out;
    for (std::size_t i = 0; i < raw->rows.size(); ++i) {
      json::Object obj;
      for (std::size_t k = 0; k < raw->columns.size(); ++k) {
        obj.insert_or_assign(
            raw->columns[k].name,
            sqlserver_cell_json(raw->columns[k].type_word, raw->rows[i][k], raw->cell_types[i][k]));
      }
      out.rows.emplace_back(std::move(obj));
    }
    // With no rows, the columns stay empty.
    if (!out.rows.empty()) out.columns = sqlserver_preview_columns(raw->columns);
    return out;
  }

 private:
  Result<std::string> read_version() {
    if (auto sent = client_->execute("SELECT @@VERSION"); !sent) {
      return fail_step("Query execution failed", sent.error());
    }
    auto read = read_first_result(*client_, 1);
    if (!read) return fail_step("Failed to read result row", read.error());
    // No row, or an empty one, still counts as a successful connection, just without the version
    // text; the same holds for a non-text cell below.
    if (read->rows.empty() || read->rows[0].empty()) {
      return std::string("Connected successfully to SQL Server");
    }
    auto version = text_of(read->rows[0][0]);
    if (!version) return std::string("Connected successfully to SQL Server");
    return "Connected successfully to SQL Server: " + *version;
  }

  std::unique_ptr<TdsClient> client_;
  DatabaseConfig config_;
};

// Maps the shared caller kinds to SQL Server's own; database_export and csv_import have no Caller
// counterpart here.
SqlServerCaller caller_of(Caller c) {
  switch (c) {
    case Caller::connection_test:
      return SqlServerCaller::connection_test;
    case Caller::table_listing:
      return SqlServerCaller::table_listing;
    case Caller::data_preview:
      return SqlServerCaller::preview;
  }
  // Reached only for a value outside the enumerators, which is treated as a preview.
  return SqlServerCaller::preview;
}

}  // namespace

SqlServerCallerOptions sqlserver_caller_options(SqlServerCaller caller) {
  switch (caller) {
    case SqlServerCaller::connection_test:
      // Only the connection test turns every flag on and reports failures as a client connection
      // failure. Listing and preview share one set, with only the second flag on.
      return {true, true, true, true, client_failed};
    case SqlServerCaller::table_listing:
      return {false, true, false, false, establish_failed};
    case SqlServerCaller::preview:
      return {false, true, false, false, establish_failed};
    case SqlServerCaller::database_export:
      return {false, false, false, false, client_failed};
    case SqlServerCaller::csv_import:
      return {false, false, false, false, client_failed};
  }
  // An unlisted value gives default options.
  return {};
}

// Example: "SRV\SQLEXPRESS" sets host SRV and instance SQLEXPRESS, clears the port and returns
// true. "SRV\" or "\X" keeps the whole text, backslash included, as the host with the given port
// and returns false.
bool apply_sqlserver_host(SqlServerConfig& config, std::string_view host, std::uint16_t port) {
  auto slash = host.find('\\');
  if (slash != std::string_view::npos) {
    auto server = trim_unicode_space(host.substr(0, slash));
    auto instance = trim_unicode_space(host.substr(slash + 1));
    if (!server.empty() && !instance.empty()) {
      config.host = std::string(server);
      config.instance_name = std::string(instance);
      // A named instance's port comes from the instance lookup in open_sqlserver_connection, so
      // the configured port is dropped.
      config.port.reset();
      return true;
    }
  }
  config.host = std::string(host);
  config.instance_name.reset();
  config.port = port;
  return false;
}

Result<SqlServerTarget> build_sqlserver_config(const DatabaseConfig& config,
                                               SqlServerCaller caller) {
  const auto options = sqlserver_caller_options(caller);
  SqlServerTarget target;
  SqlServerConfig& c = target.config;
  const std::string auth = config.auth_method.value_or("sql");
  // Both "integrated" and "windows" select Windows authentication, which leaves user and password
  // unset; a missing method means a SQL login.
  c.windows_authentication = auth == "integrated" || auth == "windows";
  if (!c.windows_authentication) {
    c.user = config.username;
    c.password = config.password;
  }
  // The named pipe branch skips both the connection string check and host handling, so host and
  // port keep the target's defaults.
  if (options.named_pipe && config.connection_method == "named_pipes") {
    target.named_pipe_path = config.named_pipe_path.value_or(std::string(default_named_pipe_path));
  } else {
    if (options.connection_string_check && config.use_connection_string &&
        !config.connection_string) {
      return fail(std::string(connection_string_required_text));
    }
    if (options.instance_lookup) {
      // Callers without instance lookup copy host and port unchanged, so a backslash stays in the
      // host name.
      target.uses_instance = apply_sqlserver_host(c, config.host, config.port);
    } else {
      c.host = config.host;
      c.port = config.port;
    }
  }
  c.database = config.database;
  // Only a value equal to true trusts the server certificate.
  c.trust_server_certificate = config.trust_server_certificate == true;
  return target;
}

std::string sqlserver_tcp_failure_text(const DatabaseConfig& config, std::string_view error) {
  return "TCP connection failed to " + target_text(config) + " method='" + method_of(config) +
         "' at " + rfc3339_now() + ": " + std::string(error);
}

std::string sqlserver_login_failure_text(const DatabaseConfig& config, std::string_view opening,
                                         std::string_view error) {
  return std::string(opening) + " " + target_text(config) + " method='" + method_of(config) +
         "' at " + rfc3339_now() + ": " + std::string(error);
}

Result<std::unique_ptr<TdsClient>> open_sqlserver_connection(const DatabaseConfig& config,
                                                             const SqlServerTarget& target,
                                                             SqlServerCaller caller,
                                                             const Deadline& deadline) {
  const auto options = sqlserver_caller_options(caller);
  const SqlServerConfig& c = target.config;
  auto login_failed = [&](std::string_view why) {
    return fail(sqlserver_login_failure_text(config, options.login_failure_text, why));
  };
  // Checked first, so a deadline that is already spent fails without any network work.
  if (deadline.expired()) return fail(deadline_text(config));
  // A named pipe target is never opened here; it fails with the TCP failure text.
  if (target.named_pipe_path) {
    return fail(sqlserver_tcp_failure_text(
        config, "named pipes ('" + *target.named_pipe_path +
                    "') are a Windows transport and cannot be used on this platform; connect "
                    "over TCP instead"));
  }
  if (c.windows_authentication) {
    return login_failed(
        "Windows integrated authentication needs the Windows security support provider and "
        "cannot be used on this platform; use a SQL login instead");
  }

  TdsLogin login;
  login.server_name = c.host;
  // server_name keeps the text as given, while "." is connected to as localhost, and that also
  // applies to the instance lookup.
  login.host = c.host == "." ? "localhost" : c.host;
  login.database = c.database;
  login.user = c.user;
  login.password = c.password;
  if (c.instance_name) {
    auto found = lookup_instance_port(login.host, *c.instance_name, deadline);
    if (!found) {
      // A lookup that ran out of time is reported with the same deadline text as the connection
      // itself.
      if (found.error() == connection_deadline_text) return fail(deadline_text(config));
      return fail(sqlserver_tcp_failure_text(config, found.error()));
    }
    login.port = found->port;
  } else {
    // With neither an instance nor a port, port 0 is passed on.
    login.port = c.port.value_or(0);
  }
  // Unless the server certificate is trusted, the system root bundle is loaded as the CA file;
  // failing to load it counts as a login failure.
  if (!c.trust_server_certificate) {
    auto roots = system_root_bundle();
    if (!roots) return login_failed(roots.error());
    login.ca_file = std::move(*roots);
  }

  TdsOpenFailure why;
  auto client = open_tds_client(login, deadline, why);
  if (client) return client;
  // The failing step picks the text: deadline gives the timeout text, transport gives the TCP
  // failure text, and login uses the caller's opening.
  switch (why.step) {
    case TdsStep::deadline:
      return fail(deadline_text(config));
    case TdsStep::transport:
      return fail(sqlserver_tcp_failure_text(config, why.text));
    case TdsStep::login:
      break;
  }
  return login_failed(why.text);
}

Result<std::unique_ptr<Connection>> open_sqlserver(const DatabaseConfig& config, Caller caller) {
  const SqlServerCaller sc = caller_of(caller);
  auto target = build_sqlserver_config(config, sc);
  if (!target) return target.take_error();
  // Only callers whose options ask for a time limit get a deadline; the others wait without one.
  const Deadline deadline = sqlserver_caller_options(sc).time_limit
                                ? Deadline::after(connect_time_limit(config))
                                : Deadline::none();
  auto client = open_sqlserver_connection(config, *target, sc, deadline);
  if (!client) return client.take_error();
  return std::unique_ptr<Connection>(
      std::make_unique<SqlServerConnection>(std::move(*client), config));
}

Result<std::string> sqlserver_preview_statement(const std::optional<std::string>& table_name,
                                                const std::optional<std::string>& query,
                                                std::uint32_t rows) {
  const std::string top = "SELECT TOP " + std::to_string(rows) + " * FROM ";
  // A query takes precedence over table_name when both are given. Example: rows 100 and the query
  // "SELECT a FROM t;" give "SELECT TOP 100 * FROM (SELECT a FROM t) AS subquery".
  if (query) {
    if (auto valid = validate_custom_query(*query); !valid) return valid.take_error();
    return top + "(" + std::string(trimmed_custom_query(*query)) + ") AS subquery";
  }
  if (table_name) {
    auto table = quote_qualified_identifier(*table_name, "sqlserver");
    if (!table) return table.take_error();
    // Example: "dbo.t" with rows 100 gives "SELECT TOP 100 * FROM [dbo].[t]".
    return top + *table;
  }
  return fail("Either table_name or query must be provided");
}

Result<PreviewData> preview_sqlserver_data(const DatabaseConfig& config,
                                           const std::optional<std::string>& table_name,
                                           const std::optional<std::string>& query,
                                           std::uint32_t rows, const ColumnAnalyzer& analyzer) {
  auto target = build_sqlserver_config(config, SqlServerCaller::preview);
  if (!target) return target.take_error();
  // Previews open with no deadline.
  auto client =
      open_sqlserver_connection(config, *target, SqlServerCaller::preview, Deadline::none());
  if (!client) return client.take_error();
  // Built after connecting, so a connection failure is reported first.
  auto statement = sqlserver_preview_statement(table_name, query, rows);
  if (!statement) return statement.take_error();

  console_line("Executing SQL Server query: " + *statement);
  // Only a custom query is wrapped in the rolled-back transaction; a table name is quoted and not
  // wrapped.
  auto raw = run_preview(**client, *statement, rows, query.has_value());
  // Releases the client once the rows are read, before conversion and analysis.
  client->reset();
  if (!raw) return raw.take_error();
  const std::size_t total = raw->rows.size();
  console_line("Got " + std::to_string(total) + " rows from SQL Server");
  PreviewData out;
  out.query_used = std::move(*statement);
  if (total == 0) return out;  // without a row no column is described

  console_line("Extracting column metadata...");
  std::vector<PreviewColumn> columns = sqlserver_preview_columns(raw->columns);
  console_line("Found " + std::to_string(columns.size()) + " columns");
  console_line("Converting rows to JSON...");
  for (std::size_t i = 0; i < total; ++i) {
    // Progress is logged at rows 0, 10, 20 and so on; 25 rows log 0/25, 10/25 and 20/25.
    if (i % 10 == 0) {
      console_line("Processing row " + std::to_string(i) + "/" + std::to_string(total));
    }
    json::Object obj;
    for (std::size_t k = 0; k < raw->columns.size(); ++k) {
      // A later column of the same name wins.
      obj.insert_or_assign(
          raw->columns[k].name,
          sqlserver_cell_json(raw->columns[k].type_word, raw->rows[i][k], raw->cell_types[i][k]));
    }
    out.rows.emplace_back(std::move(obj));
  }
  console_line("Converted " + std::to_string(out.rows.size()) + " rows to JSON");
  console_line("Analyzing columns for date/datetime patterns...");
  // Columns typed "string" may be re-typed from the converted rows by the analyzer.
  out.columns = refine_column_types(columns, out.rows, analyzer);
  console_line("Column analysis complete - SQL Server preview finished successfully");
  // total_rows counts only the returned rows, so it never exceeds rows.
  out.total_rows = out.rows.size();
  return out;
}

}  // namespace dv::db
