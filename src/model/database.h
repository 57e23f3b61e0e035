// DatabaseConfig, one database connection description, and the results of
// the three database commands.
//
// DatabaseConfig is only read, from a parsed value: the `config` argument of
// test_database_connection, load_database_tables and preview_database_data,
// and the nested `database_config` of the database export and CSV import
// requests. Texts are taken as sent (no check of the engine words). It
// holds the login password and a connection string, which may embed one,
// as Secret: the record has no JSON, stream or log form.
//
// ConnectionTestResult, TablesResult and PreviewDataResult are only written,
// compact, every key every time (none as null). Preview rows are JSON object
// values, so their keys come out in ascending byte order; the column order
// travels in `columns` alone. Stateless and thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "model/extra_codecs.h"
#include "model/json/record.h"
#include "model/secret.h"

namespace dv {

struct DatabaseConfig {
  std::string db_type;  // "sqlserver", "postgresql", "mysql" or "sqlite"
  std::string host;
  std::uint16_t port = 0;
  std::string database;  // SQLite without a connection string: the file path
  std::string username;
  Secret password;
  std::optional<Secret> connection_string;  // SQLite: the file path
  bool use_connection_string = false;
  std::optional<std::string> schema;
  std::optional<std::string> ssl_mode;              // "require", "verify-ca", "verify-full"
  std::optional<std::uint32_t> connection_timeout;  // seconds; none: 30
  std::optional<std::string> auth_method;           // "integrated"/"windows": Windows login
  std::optional<std::string> connection_method;     // "named_pipes": a named pipe
  std::optional<std::string> named_pipe_path;
  std::optional<bool> trust_server_certificate;
};

DV_JSON_RECORD(DatabaseConfig, json::field::required("db_type", &DatabaseConfig::db_type),
               json::field::required("host", &DatabaseConfig::host),
               json::field::required("port", &DatabaseConfig::port),
               json::field::required("database", &DatabaseConfig::database),
               json::field::required("username", &DatabaseConfig::username),
               json::field::required("password", &DatabaseConfig::password),
               json::field::optional("connection_string", &DatabaseConfig::connection_string),
               json::field::required("use_connection_string",
                                     &DatabaseConfig::use_connection_string),
               json::field::optional("schema", &DatabaseConfig::schema),
               json::field::optional("ssl_mode", &DatabaseConfig::ssl_mode),
               json::field::optional("connection_timeout", &DatabaseConfig::connection_timeout),
               json::field::optional("auth_method", &DatabaseConfig::auth_method),
               json::field::optional("connection_method", &DatabaseConfig::connection_method),
               json::field::optional("named_pipe_path", &DatabaseConfig::named_pipe_path),
               // The only field the array form may leave off (14 elements).
               json::field::defaulted("trust_server_certificate",
                                      &DatabaseConfig::trust_server_certificate))

inline Result<DatabaseConfig> deserialize_database_config(const json::Value& v) {
  return json::from_value<DatabaseConfig>(v);
}
inline Result<DatabaseConfig> extract_database_config_arg(const json::Value& args,
                                                          std::string_view command) {
  return json::extract_arg<DatabaseConfig>(args, command, "config");
}
inline std::optional<std::size_t> match_database_config_field(std::string_view key) {
  return match_field<DatabaseConfig>(key);
}

// ---- Results ---------------------------------------------------------------

struct ConnectionTestResult {
  bool success = false;
  std::string message;
  std::optional<std::string> error_details;
  std::uint64_t connection_time_ms = 0;
};

struct TableInfo {
  std::string name;
  std::optional<std::string> schema;
  std::string table_type;
  std::optional<std::int64_t> row_count;  // never filled by the listing
};

struct TablesResult {
  bool success = false;
  std::vector<TableInfo> tables;
  std::optional<std::string> error_details;
};

struct PreviewColumn {
  std::string name;
  std::string type;
  bool nullable = false;
};

struct PreviewData {
  std::vector<PreviewColumn> columns;
  std::vector<json::Value> rows;  // each a JSON object: column name to value
  std::uint64_t total_rows = 0;
  std::string query_used;
};

struct PreviewDataResult {
  bool success = false;
  std::optional<PreviewData> data;
  std::optional<std::string> error_details;
};

DV_JSON_RECORD(ConnectionTestResult,
               json::field::required("success", &ConnectionTestResult::success),
               json::field::required("message", &ConnectionTestResult::message),
               json::field::optional("error_details", &ConnectionTestResult::error_details),
               json::field::required("connection_time_ms",
                                     &ConnectionTestResult::connection_time_ms))
DV_JSON_RECORD(TableInfo, json::field::required("name", &TableInfo::name),
               json::field::optional("schema", &TableInfo::schema),
               json::field::required("table_type", &TableInfo::table_type),
               json::field::optional("row_count", &TableInfo::row_count))
DV_JSON_RECORD(TablesResult, json::field::required("success", &TablesResult::success),
               json::field::required("tables", &TablesResult::tables),
               json::field::optional("error_details", &TablesResult::error_details))
DV_JSON_RECORD(PreviewColumn, json::field::required("name", &PreviewColumn::name),
               json::field::required("type", &PreviewColumn::type),
               json::field::required("nullable", &PreviewColumn::nullable))
DV_JSON_RECORD(PreviewData, json::field::required("columns", &PreviewData::columns),
               json::field::required("rows", &PreviewData::rows),
               json::field::required("total_rows", &PreviewData::total_rows),
               json::field::required("query_used", &PreviewData::query_used))
DV_JSON_RECORD(PreviewDataResult, json::field::required("success", &PreviewDataResult::success),
               json::field::optional("data", &PreviewDataResult::data),
               json::field::optional("error_details", &PreviewDataResult::error_details))

inline std::string serialize_connection_test_result(const ConnectionTestResult& r) {
  return json::to_text(r);
}
inline std::string serialize_tables_result(const TablesResult& r) { return json::to_text(r); }
inline std::string serialize_preview_data_result(const PreviewDataResult& r) {
  return json::to_text(r);
}

}  // namespace dv
