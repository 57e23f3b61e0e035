// SQL Server connections and the SQL Server cases of the connection test,
// the table listing and the data preview.
//
// build_sqlserver_config turns a description into the client settings of
// one caller: a named instance from "server\instance" (callers that look
// instances up), a SQL login, certificate validation unless
// `trust_server_certificate` is true. open_sqlserver_connection opens the
// transport (the instance's port from the SQL Server Browser, then TCP)
// and logs in over TLS through tds_client.h; the whole connection is
// encrypted, and a server that cannot or will not encrypt is refused.
// Host "." is the local machine. Windows integrated authentication and
// named pipes cannot run on this platform: they fail with texts saying so.
// Failures are the recipe's texts, naming "{host}:{port} db='{database}'
// user='{username}' method='{method}'" from the description's fields, and
// never the password. Each call opens its own connection and closes it
// before it returns; blocks the calling thread; thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "db/connection.h"
#include "db/preview_typing.h"
#include "db/records.h"
#include "db/tds_client.h"
#include "model/secret.h"

namespace dv::db {

struct SqlServerConfig {
  std::string host;                   // "." stands for the local machine
  std::optional<std::uint16_t> port;  // unset when instance_name is set
  std::optional<std::string> instance_name;
  std::string database;
  bool windows_authentication = false;
  std::string user;
  Secret password;
  bool trust_server_certificate = false;
};

enum class SqlServerCaller { connection_test, table_listing, preview, database_export, csv_import };

// What differs between callers.
struct SqlServerCallerOptions {
  bool time_limit = false;       // connect_time_limit over transport, login and query
  bool instance_lookup = false;  // "server\instance" names an instance
  bool named_pipe = false;       // `connection_method` "named_pipes" is honoured
  bool connection_string_check = false;
  std::string_view login_failure_text;  // the text's opening words
};
SqlServerCallerOptions sqlserver_caller_options(SqlServerCaller caller);

// The settings of one connection and how its transport is reached.
struct SqlServerTarget {
  SqlServerConfig config;
  bool uses_instance = false;
  std::optional<std::string> named_pipe_path;  // set: the named-pipe road
};

inline constexpr std::string_view default_named_pipe_path =
    "\\\\.\\pipe\\MSSQL$SQLEXPRESS\\sql\\query";

// Fails only with "Connection string is required" (connection test).
Result<SqlServerTarget> build_sqlserver_config(const DatabaseConfig& config,
                                               SqlServerCaller caller);

// "server\instance" (both parts trimmed and non-empty) sets host and
// instance and leaves the port unset: true. Otherwise host = the whole
// text unchanged and port = `port`: false.
bool apply_sqlserver_host(SqlServerConfig& config, std::string_view host, std::uint16_t port);

// "TCP connection failed to {target} method='{method}' at {timestamp}: {error}"
std::string sqlserver_tcp_failure_text(const DatabaseConfig& config, std::string_view error);
// "{opening} {target} method='{method}' at {timestamp}: {error}"
std::string sqlserver_login_failure_text(const DatabaseConfig& config, std::string_view opening,
                                         std::string_view error);

// Transport and login with the caller's options, within the deadline;
// its expiry gives the "Connection timeout to" text.
Result<std::unique_ptr<TdsClient>> open_sqlserver_connection(const DatabaseConfig& config,
                                                             const SqlServerTarget& target,
                                                             SqlServerCaller caller,
                                                             const Deadline& deadline);

// The Connection of the connection test (the deadline covers the version
// query too) and of the table listing.
Result<std::unique_ptr<Connection>> open_sqlserver(const DatabaseConfig& config, Caller caller);

// One preview column per result column: the name, the type classified
// from the column's TDS type word, nullable true.
std::vector<PreviewColumn> sqlserver_preview_columns(const std::vector<TdsColumn>& columns);

// A cell as JSON by its column's type word (for a sql_variant, by
// `cell_type`, the word of the base type it holds); NULL and values
// without a reading are null.
json::Value sqlserver_cell_json(std::string_view type_word, const TdsValue& value,
                                std::string_view cell_type = {});

// The statement of a SQL Server preview: "SELECT TOP {n} * FROM ({query})
// AS subquery" with the query's trimmed form, or "SELECT TOP {n} * FROM
// {table}" with the table name quoted in brackets.
Result<std::string> sqlserver_preview_statement(const std::optional<std::string>& table_name,
                                                const std::optional<std::string>& query,
                                                std::uint32_t rows);

// preview_database_data for SQL Server: at most `rows` rows of the table or
// query, columns typed by TDS type and refined from the data. A custom
// query runs inside a transaction that is always rolled back, so that
// statements hidden in it (T-SQL needs no ";" between them) change nothing
// unless they end the transaction themselves.
Result<PreviewData> preview_sqlserver_data(const DatabaseConfig& config,
                                           const std::optional<std::string>& table_name,
                                           const std::optional<std::string>& query,
                                           std::uint32_t rows, const ColumnAnalyzer& analyzer);

}  // namespace dv::db
