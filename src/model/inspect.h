// File inspection records: an analysed column (CsvColumn), the results of
// the validation and preview commands, and the file-type filters of
// save_file_dialog.
//
// CsvColumn is written compact and read back from a parsed value (inside an
// import request); its array form holds all four fields. ValidationResult
// and PreviewResult are only written, compact, every key every time (none as
// null); preview rows are JSON object values, their keys in byte order. The
// `filters` argument is an optional list of FileFilter: read it with
// json::extract_arg<std::optional<std::vector<FileFilter>>>(args,
// "save_file_dialog", "filters"). Stateless and thread-safe.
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

namespace dv {

// A single character written as a one-character JSON string.
template <>
struct json::Codec<char> {
  static void write(Writer& w, char c) { w.string(std::string_view(&c, 1)); }
};

struct CsvColumn {
  std::string name;
  std::string type;  // the analysis's column-type word
  bool nullable = false;
  std::optional<std::string> format;  // strftime-style, for date columns
  friend bool operator==(const CsvColumn&, const CsvColumn&) = default;
};

DV_JSON_RECORD(CsvColumn, json::field::required("name", &CsvColumn::name),
               json::field::required("type", &CsvColumn::type),
               json::field::required("nullable", &CsvColumn::nullable),
               json::field::optional("format", &CsvColumn::format))

inline std::string serialize_csv_column(const CsvColumn& c) { return json::to_text(c); }
inline Result<CsvColumn> deserialize_csv_column(const json::Value& v) {
  return json::from_value<CsvColumn>(v);
}
inline std::optional<std::size_t> match_csv_column_field(std::string_view key) {
  return match_field<CsvColumn>(key);
}

struct ValidationResult {
  bool is_valid = false;
  std::optional<std::string> error;
  std::optional<char> detected_delimiter;        // none for a workbook
  std::optional<std::string> detected_encoding;  // "Excel" for a workbook
  std::optional<std::uint64_t> estimated_rows;
  std::optional<bool> has_header;
};

struct PreviewResult {
  std::vector<CsvColumn> columns;
  std::vector<json::Value> rows;  // each a JSON object: column name to cell
  std::uint64_t total_rows = 0;
  std::uint64_t file_size = 0;
  std::string encoding;
};

DV_JSON_RECORD(ValidationResult, json::field::required("is_valid", &ValidationResult::is_valid),
               json::field::optional("error", &ValidationResult::error),
               json::field::optional("detected_delimiter", &ValidationResult::detected_delimiter),
               json::field::optional("detected_encoding", &ValidationResult::detected_encoding),
               json::field::optional("estimated_rows", &ValidationResult::estimated_rows),
               json::field::optional("has_header", &ValidationResult::has_header))
DV_JSON_RECORD(PreviewResult, json::field::required("columns", &PreviewResult::columns),
               json::field::required("rows", &PreviewResult::rows),
               json::field::required("total_rows", &PreviewResult::total_rows),
               json::field::required("file_size", &PreviewResult::file_size),
               json::field::required("encoding", &PreviewResult::encoding))

inline std::string serialize_validation_result(const ValidationResult& r) {
  return json::to_text(r);
}
inline std::string serialize_preview_result(const PreviewResult& r) { return json::to_text(r); }

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

DV_JSON_RECORD(FileFilter, json::field::required("name", &FileFilter::name),
               json::field::required("extensions", &FileFilter::extensions))

inline Result<FileFilter> deserialize_file_filter(const json::Value& v) {
  return json::from_value<FileFilter>(v);
}
inline Result<std::vector<FileFilter>> deserialize_file_filter_list(const json::Value& v) {
  return json::from_value<std::vector<FileFilter>>(v);
}

}  // namespace dv
