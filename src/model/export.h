// Export records: the requests of the four streaming exports, the constant
// columns they may add, and the results and progress of exports and of
// decrypt_csv.
//
// Requests are only read, from the parsed `config` argument, judged by JSON
// types alone (an unknown export format or a missing file is the export's
// concern). Their array forms may stop early only where a field has a
// default (client_id, anonymise_key; append and injected_columns in the file
// requests). Identity tokens, password keys and anonymise keys are held as
// Secret, so the requests have no JSON, stream or log form.
//
// ExportResult, DecryptResult and ExportProgress are only written, compact,
// every key every time (none as null, a non-finite percentage as null).
// Stateless and thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "model/columns.h"
#include "model/database.h"
#include "model/extra_codecs.h"
#include "model/json/record.h"
#include "model/keys.h"
#include "model/secret.h"

namespace dv {

// ---- streaming_database_export ---------------------------------------------

struct DatabaseStreamingExportConfig {
  // A full DatabaseConfig, read by the same record rules as the database commands' `config`; its
  // password and connection string stay Secret.
  DatabaseConfig database_config;
  std::optional<std::string> table_name;  // used when `query` is none
  std::optional<std::string> query;
  std::string output_file_path;
  // Still a required key: a request without it fails to read even though the export never uses the
  // value.
  std::string delimiter;  // accepted, unused: the output is ","-separated
  std::vector<ColumnConfig> columns;
  bool include_headers = false;
  std::optional<bool> encryption_enabled;  // not read by the export
  std::optional<Secret> id_token;
  // Defaulted, so it stays none when left off; but every field after it except anonymise_key is
  // optional with no default, so an array form needs at least the first 13 of the 14 elements.
  std::optional<std::string> client_id;  // none: from the token's groups
  std::optional<Secret> password_hash;   // lowercase hex
  // A plain string, not Secret, unlike id_token, password_hash and anonymise_key.
  std::optional<std::string> encrypted_data_key;
  std::optional<std::string> export_format;  // "csv" or "ndjson"; none: "ndjson"
  std::optional<Secret> anonymise_key;       // hex
};

// Keys are snake_case and match the member names; match_database_streaming_export_config_field
// maps them back to these positions, from 0 for database_config to 13 for anonymise_key.
DV_JSON_RECORD(
    DatabaseStreamingExportConfig,
    json::field::required("database_config", &DatabaseStreamingExportConfig::database_config),
    json::field::optional("table_name", &DatabaseStreamingExportConfig::table_name),
    json::field::optional("query", &DatabaseStreamingExportConfig::query),
    json::field::required("output_file_path", &DatabaseStreamingExportConfig::output_file_path),
    json::field::required("delimiter", &DatabaseStreamingExportConfig::delimiter),
    json::field::required("columns", &DatabaseStreamingExportConfig::columns),
    json::field::required("include_headers", &DatabaseStreamingExportConfig::include_headers),
    json::field::optional("encryption_enabled", &DatabaseStreamingExportConfig::encryption_enabled),
    json::field::optional("id_token", &DatabaseStreamingExportConfig::id_token),
    json::field::defaulted("client_id", &DatabaseStreamingExportConfig::client_id),
    json::field::optional("password_hash", &DatabaseStreamingExportConfig::password_hash),
    json::field::optional("encrypted_data_key", &DatabaseStreamingExportConfig::encrypted_data_key),
    json::field::optional("export_format", &DatabaseStreamingExportConfig::export_format),
    json::field::defaulted("anonymise_key", &DatabaseStreamingExportConfig::anonymise_key))

inline Result<DatabaseStreamingExportConfig> deserialize_database_streaming_export_config(
    const json::Value& v) {
  // Maps an already-parsed object or array onto the record; the reader below adds the lookup of
  // `config` in a command's arguments.
  return json::from_value<DatabaseStreamingExportConfig>(v);
}
inline Result<DatabaseStreamingExportConfig> extract_database_streaming_export_config_arg(
    const json::Value& args) {
  // Reads the `config` member of the arguments under the command name streaming_database_export;
  // the CSV, NDJSON and Excel readers below name their own commands.
  return json::extract_arg<DatabaseStreamingExportConfig>(args, "streaming_database_export",
                                                          "config");
}
inline std::optional<std::size_t> match_database_streaming_export_config_field(
    std::string_view key) {
  // Example: "query" gives 2, "anonymise_key" gives 13, and a key the record does not list gives
  // none, since match_field turns a negative match into nullopt.
  return match_field<DatabaseStreamingExportConfig>(key);
}

// ---- streaming_csv_export and streaming_ndjson_export ----------------------

// A constant column written into every output row after the exported ones.
struct InjectedColumn {
  std::string name;
  // A JSON string; since requests are judged by JSON types, a number or boolean here fails to
  // read.
  std::string value;
};

// Both keys are required, so an entry missing its value fails to read.
DV_JSON_RECORD(InjectedColumn, json::field::required("name", &InjectedColumn::name),
               json::field::required("value", &InjectedColumn::value))

struct StreamingExportConfig {
  // This record is read for the streaming_csv_export command (see
  // extract_streaming_export_config_arg).
  std::string input_file_path;
  std::string output_file_path;
  std::string delimiter;  // of the input: ",", ";", "\t" or "|"; else ","
  bool has_headers = false;
  std::vector<ColumnConfig> columns;
  bool include_headers = false;
  std::optional<bool> encryption_enabled;  // only printed
  std::optional<Secret> id_token;
  std::optional<std::string> client_id;
  std::optional<Secret> password_hash;
  std::optional<std::string> encrypted_data_key;
  // Defaulted to false; with injected_columns and anonymise_key after it also defaulted, an array
  // form may hold 11 to 14 elements.
  bool append = false;
  // None when left off, which is distinct from an empty list sent as [].
  std::optional<std::vector<InjectedColumn>> injected_columns;
  std::optional<Secret> anonymise_key;
};

// Read for streaming_ndjson_export; it matches StreamingExportConfig except that it has no
// include_headers and adds date_locale.
struct NdjsonExportConfig {
  std::string input_file_path;
  std::string output_file_path;
  std::string delimiter;
  bool has_headers = false;
  std::vector<ColumnConfig> columns;
  std::optional<bool> encryption_enabled;
  std::optional<Secret> id_token;
  std::optional<std::string> client_id;
  std::optional<Secret> password_hash;
  std::optional<std::string> encrypted_data_key;
  // Optional with no default, so it cannot be left off the end of an array form; only append,
  // injected_columns and anonymise_key after it can.
  std::optional<std::string> date_locale;
  bool append = false;
  std::optional<std::vector<InjectedColumn>> injected_columns;
  std::optional<Secret> anonymise_key;
};

// append is the only field given an explicit default (false); injected_columns and anonymise_key
// are defaulted with none.
DV_JSON_RECORD(StreamingExportConfig,
               json::field::required("input_file_path", &StreamingExportConfig::input_file_path),
               json::field::required("output_file_path", &StreamingExportConfig::output_file_path),
               json::field::required("delimiter", &StreamingExportConfig::delimiter),
               json::field::required("has_headers", &StreamingExportConfig::has_headers),
               json::field::required("columns", &StreamingExportConfig::columns),
               json::field::required("include_headers", &StreamingExportConfig::include_headers),
               json::field::optional("encryption_enabled",
                                     &StreamingExportConfig::encryption_enabled),
               json::field::optional("id_token", &StreamingExportConfig::id_token),
               json::field::defaulted("client_id", &StreamingExportConfig::client_id),
               json::field::optional("password_hash", &StreamingExportConfig::password_hash),
               json::field::optional("encrypted_data_key",
                                     &StreamingExportConfig::encrypted_data_key),
               json::field::defaulted("append", &StreamingExportConfig::append, false),
               json::field::defaulted("injected_columns", &StreamingExportConfig::injected_columns),
               json::field::defaulted("anonymise_key", &StreamingExportConfig::anonymise_key))

DV_JSON_RECORD(NdjsonExportConfig,
               json::field::required("input_file_path", &NdjsonExportConfig::input_file_path),
               json::field::required("output_file_path", &NdjsonExportConfig::output_file_path),
               json::field::required("delimiter", &NdjsonExportConfig::delimiter),
               json::field::required("has_headers", &NdjsonExportConfig::has_headers),
               json::field::required("columns", &NdjsonExportConfig::columns),
               json::field::optional("encryption_enabled", &NdjsonExportConfig::encryption_enabled),
               json::field::optional("id_token", &NdjsonExportConfig::id_token),
               json::field::defaulted("client_id", &NdjsonExportConfig::client_id),
               json::field::optional("password_hash", &NdjsonExportConfig::password_hash),
               json::field::optional("encrypted_data_key", &NdjsonExportConfig::encrypted_data_key),
               json::field::optional("date_locale", &NdjsonExportConfig::date_locale),
               json::field::defaulted("append", &NdjsonExportConfig::append, false),
               json::field::defaulted("injected_columns", &NdjsonExportConfig::injected_columns),
               json::field::defaulted("anonymise_key", &NdjsonExportConfig::anonymise_key))

inline Result<StreamingExportConfig> deserialize_streaming_export_config(const json::Value& v) {
  // Reads from a parsed value, without the argument lookup of the reader below.
  return json::from_value<StreamingExportConfig>(v);
}
inline Result<StreamingExportConfig> extract_streaming_export_config_arg(const json::Value& args) {
  return json::extract_arg<StreamingExportConfig>(args, "streaming_csv_export", "config");
}
inline Result<NdjsonExportConfig> deserialize_ndjson_export_config(const json::Value& v) {
  return json::from_value<NdjsonExportConfig>(v);
}
inline Result<NdjsonExportConfig> extract_ndjson_export_config_arg(const json::Value& args) {
  return json::extract_arg<NdjsonExportConfig>(args, "streaming_ndjson_export", "config");
}
// Reads a lone InjectedColumn from a parsed value shaped like one element of injected_columns.
inline Result<InjectedColumn> deserialize_injected_column(const json::Value& v) {
  return json::from_value<InjectedColumn>(v);
}
inline Result<std::vector<InjectedColumn>> deserialize_injected_column_list(const json::Value& v) {
  // Every element must read as an InjectedColumn; otherwise the whole list fails, since the answer
  // is a single Result.
  return json::from_value<std::vector<InjectedColumn>>(v);
}

// ---- streaming_excel_export ------------------------------------------------

struct ExcelStreamingExportConfig {
  std::string input_file_path;
  std::string output_file_path;
  std::optional<std::string> sheet_name;  // wins over sheet_index
  std::optional<Usize> sheet_index;       // 0: the first sheet
  bool has_headers = false;
  // Required like the CSV export's delimiter, so it must be sent although the Excel export does
  // not use it.
  std::string delimiter;  // accepted, unused
  std::vector<ColumnConfig> columns;
  bool include_headers = false;
  std::optional<bool> encryption_enabled;
  std::optional<Secret> id_token;
  // Defaulted; this and anonymise_key are the only fields that may be absent, and the fields
  // between them have no default, so an array form holds 13 or 14 elements.
  std::optional<std::string> client_id;
  std::optional<Secret> password_hash;
  std::optional<std::string> encrypted_data_key;
  std::optional<Secret> anonymise_key;
};

// Read by extract_excel_streaming_export_config_arg for streaming_excel_export; unlike the file
// exports it has no append or injected_columns, and it carries a sheet choice instead.
DV_JSON_RECORD(
    ExcelStreamingExportConfig,
    json::field::required("input_file_path", &ExcelStreamingExportConfig::input_file_path),
    json::field::required("output_file_path", &ExcelStreamingExportConfig::output_file_path),
    json::field::optional("sheet_name", &ExcelStreamingExportConfig::sheet_name),
    json::field::optional("sheet_index", &ExcelStreamingExportConfig::sheet_index),
    json::field::required("has_headers", &ExcelStreamingExportConfig::has_headers),
    json::field::required("delimiter", &ExcelStreamingExportConfig::delimiter),
    json::field::required("columns", &ExcelStreamingExportConfig::columns),
    json::field::required("include_headers", &ExcelStreamingExportConfig::include_headers),
    json::field::optional("encryption_enabled", &ExcelStreamingExportConfig::encryption_enabled),
    json::field::optional("id_token", &ExcelStreamingExportConfig::id_token),
    json::field::defaulted("client_id", &ExcelStreamingExportConfig::client_id),
    json::field::optional("password_hash", &ExcelStreamingExportConfig::password_hash),
    json::field::optional("encrypted_data_key", &ExcelStreamingExportConfig::encrypted_data_key),
    json::field::defaulted("anonymise_key", &ExcelStreamingExportConfig::anonymise_key))

inline Result<ExcelStreamingExportConfig> deserialize_excel_streaming_export_config(
    const json::Value& v) {
  // Both sheet_name and sheet_index may be set at once; this reader keeps both and chooses
  // neither.
  return json::from_value<ExcelStreamingExportConfig>(v);
}
inline Result<ExcelStreamingExportConfig> extract_excel_streaming_export_config_arg(
    const json::Value& args) {
  return json::extract_arg<ExcelStreamingExportConfig>(args, "streaming_excel_export", "config");
}
inline std::optional<std::size_t> match_excel_streaming_export_config_field(std::string_view key) {
  // Positions follow the list above: "sheet_name" gives 2, "sheet_index" 3, "anonymise_key" 13.
  return match_field<ExcelStreamingExportConfig>(key);
}

// ---- Results and progress --------------------------------------------------

struct ExportResult {
  bool success = false;
  std::string message;
  std::uint64_t total_rows_processed = 0;
  std::string output_file_path;
  std::optional<std::string> error;
  std::optional<EncryptionKeyInfo> encryption_key_info;
};

// The same keys as ExportResult minus encryption_key_info, used for decrypt_csv.
struct DecryptResult {
  bool success = false;
  std::string message;
  std::uint64_t total_rows_processed = 0;
  std::string output_file_path;
  std::optional<std::string> error;
};

// The payload of "export-progress" and "decrypt-progress".
struct ExportProgress {
  // current_row and total_rows are independent counters; nothing here derives percentage from
  // them, so the sender sets all three.
  std::uint64_t current_row = 0;
  std::uint64_t total_rows = 0;
  std::string status;
  // A plain double rather than FiniteF64, so a non-finite value is written as null instead of 0.0.
  double percentage = 0;  // 0 to 100
};

DV_JSON_RECORD(ExportResult, json::field::required("success", &ExportResult::success),
               json::field::required("message", &ExportResult::message),
               json::field::required("total_rows_processed", &ExportResult::total_rows_processed),
               json::field::required("output_file_path", &ExportResult::output_file_path),
               json::field::optional("error", &ExportResult::error),
               json::field::optional("encryption_key_info", &ExportResult::encryption_key_info))
DV_JSON_RECORD(DecryptResult, json::field::required("success", &DecryptResult::success),
               json::field::required("message", &DecryptResult::message),
               json::field::required("total_rows_processed", &DecryptResult::total_rows_processed),
               json::field::required("output_file_path", &DecryptResult::output_file_path),
               json::field::optional("error", &DecryptResult::error))
DV_JSON_RECORD(ExportProgress, json::field::required("current_row", &ExportProgress::current_row),
               json::field::required("total_rows", &ExportProgress::total_rows),
               json::field::required("status", &ExportProgress::status),
               json::field::required("percentage", &ExportProgress::percentage))

inline std::string serialize_export_result(const ExportResult& r) { return json::to_text(r); }
inline std::string serialize_decrypt_result(const DecryptResult& r) { return json::to_text(r); }
inline std::string serialize_export_progress(const ExportProgress& p) { return json::to_text(p); }

}  // namespace dv
