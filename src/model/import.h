// CSV import records: the request of import_csv_to_sqlserver and
// streamlined_csv_import, one file found by a folder scan (CsvFileInfo), and
// the import's progress payload and result.
//
// The request is read from the parsed `config` argument; its optional keys
// have no default, so its array form holds all nine fields. CsvFileInfo is
// written (the scan's answer is the JSON array of them) and read back inside
// the request; its confidence is written as 0.0 when it is not finite, so
// every written file list reads back. ImportProgress and ImportResult are
// only written. All compact, every key every time. Stateless and thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "model/database.h"
#include "model/extra_codecs.h"
#include "model/inspect.h"
#include "model/json/record.h"

namespace dv {

struct CsvFileInfo {
  std::string file_name;
  std::string file_path;
  std::uint64_t estimated_rows = 0;
  std::vector<CsvColumn> columns;  // in file order
  std::string table_name;
  std::string detected_delimiter;
  FiniteF64 delimiter_confidence;
  friend bool operator==(const CsvFileInfo&, const CsvFileInfo&) = default;
};

DV_JSON_RECORD(CsvFileInfo, json::field::required("file_name", &CsvFileInfo::file_name),
               json::field::required("file_path", &CsvFileInfo::file_path),
               json::field::required("estimated_rows", &CsvFileInfo::estimated_rows),
               json::field::required("columns", &CsvFileInfo::columns),
               json::field::required("table_name", &CsvFileInfo::table_name),
               json::field::required("detected_delimiter", &CsvFileInfo::detected_delimiter),
               json::field::required("delimiter_confidence", &CsvFileInfo::delimiter_confidence))

inline std::string serialize_csv_file_info(const CsvFileInfo& f) { return json::to_text(f); }
// The answer of scan_csv_folder: [] when no file was found.
inline std::string serialize_csv_file_info_list(const std::vector<CsvFileInfo>& files) {
  return json::to_text(files);
}
inline Result<CsvFileInfo> deserialize_csv_file_info(const json::Value& v) {
  return json::from_value<CsvFileInfo>(v);
}
inline std::optional<std::size_t> match_csv_file_info_field(std::string_view key) {
  return match_field<CsvFileInfo>(key);
}

struct CsvImportConfig {
  std::string folder_path;
  DatabaseConfig database_config;
  bool create_tables = false;
  bool overwrite_existing = false;
  std::optional<std::string> table_prefix;
  std::optional<std::string> delimiter;
  bool auto_detect_delimiter = false;
  std::optional<std::vector<CsvFileInfo>> csv_files;  // none: scan folder_path
  std::optional<Usize> preview_rows;
};

DV_JSON_RECORD(CsvImportConfig, json::field::required("folder_path", &CsvImportConfig::folder_path),
               json::field::required("database_config", &CsvImportConfig::database_config),
               json::field::required("create_tables", &CsvImportConfig::create_tables),
               json::field::required("overwrite_existing", &CsvImportConfig::overwrite_existing),
               json::field::optional("table_prefix", &CsvImportConfig::table_prefix),
               json::field::optional("delimiter", &CsvImportConfig::delimiter),
               json::field::required("auto_detect_delimiter",
                                     &CsvImportConfig::auto_detect_delimiter),
               json::field::optional("csv_files", &CsvImportConfig::csv_files),
               json::field::optional("preview_rows", &CsvImportConfig::preview_rows))

inline Result<CsvImportConfig> deserialize_csv_import_config(const json::Value& v) {
  return json::from_value<CsvImportConfig>(v);
}
// `command`: "import_csv_to_sqlserver" or "streamlined_csv_import".
inline Result<CsvImportConfig> extract_csv_import_config_arg(const json::Value& args,
                                                             std::string_view command) {
  return json::extract_arg<CsvImportConfig>(args, command, "config");
}
inline std::optional<std::size_t> match_csv_import_config_field(std::string_view key) {
  return match_field<CsvImportConfig>(key);
}

// The payload of "csv-import-progress".
struct ImportProgress {
  std::string current_file;
  std::uint32_t files_processed = 0;
  std::uint32_t total_files = 0;
  std::uint64_t rows_loaded = 0;
  std::uint64_t rows_converted = 0;
  std::uint64_t rows_imported = 0;
  std::uint64_t total_rows = 0;
  std::string status;
  double percentage = 0;
};

struct ImportResult {
  bool success = false;
  std::string message;
  std::uint32_t files_processed = 0;
  std::uint64_t total_rows_imported = 0;
  std::vector<std::string> tables_created;
  std::vector<std::string> errors;  // one per failed file
};

DV_JSON_RECORD(ImportProgress, json::field::required("current_file", &ImportProgress::current_file),
               json::field::required("files_processed", &ImportProgress::files_processed),
               json::field::required("total_files", &ImportProgress::total_files),
               json::field::required("rows_loaded", &ImportProgress::rows_loaded),
               json::field::required("rows_converted", &ImportProgress::rows_converted),
               json::field::required("rows_imported", &ImportProgress::rows_imported),
               json::field::required("total_rows", &ImportProgress::total_rows),
               json::field::required("status", &ImportProgress::status),
               json::field::required("percentage", &ImportProgress::percentage))
DV_JSON_RECORD(ImportResult, json::field::required("success", &ImportResult::success),
               json::field::required("message", &ImportResult::message),
               json::field::required("files_processed", &ImportResult::files_processed),
               json::field::required("total_rows_imported", &ImportResult::total_rows_imported),
               json::field::required("tables_created", &ImportResult::tables_created),
               json::field::required("errors", &ImportResult::errors))

inline std::string serialize_import_progress(const ImportProgress& p) { return json::to_text(p); }
inline std::string serialize_import_result(const ImportResult& r) { return json::to_text(r); }

}  // namespace dv
