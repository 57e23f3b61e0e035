// Dataset archive records: the request of create_dataset_archive with its
// file entries, the command's result and the archive's "schema.json".
//
// The request is only read, from the parsed `config` argument; every field
// is required (null refused) and the array forms hold exactly every field.
// ArchiveResult is written compact, `error` as null when none. The schema is
// written indented only (two spaces, no final line feed); a column entry
// leaves `reversible` out when it is none, so a plain column has four keys.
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
#include "model/extra_codecs.h"
#include "model/json/record.h"

namespace dv {

struct NdjsonFileEntry {
  std::string file_path;
  std::string entry_name;   // the name inside the dataset's folder
  std::string source_name;  // the data source the file came from
  std::vector<ColumnConfig> columns;
};

struct DatasetArchiveConfig {
  std::string dataset_name;
  std::vector<NdjsonFileEntry> ndjson_files;  // in archive order
  std::string archive_path;
};

DV_JSON_RECORD(NdjsonFileEntry, json::field::required("file_path", &NdjsonFileEntry::file_path),
               json::field::required("entry_name", &NdjsonFileEntry::entry_name),
               json::field::required("source_name", &NdjsonFileEntry::source_name),
               json::field::required("columns", &NdjsonFileEntry::columns))
DV_JSON_RECORD(DatasetArchiveConfig,
               json::field::required("dataset_name", &DatasetArchiveConfig::dataset_name),
               json::field::required("ndjson_files", &DatasetArchiveConfig::ndjson_files),
               json::field::required("archive_path", &DatasetArchiveConfig::archive_path))

inline Result<DatasetArchiveConfig> deserialize_dataset_archive_config(const json::Value& v) {
  return json::from_value<DatasetArchiveConfig>(v);
}
inline Result<DatasetArchiveConfig> extract_dataset_archive_config_arg(const json::Value& args) {
  return json::extract_arg<DatasetArchiveConfig>(args, "create_dataset_archive", "config");
}
inline Result<NdjsonFileEntry> deserialize_ndjson_file_entry(const json::Value& v) {
  return json::from_value<NdjsonFileEntry>(v);
}
inline std::optional<std::size_t> match_ndjson_file_entry_field(std::string_view key) {
  return match_field<NdjsonFileEntry>(key);
}

struct ArchiveResult {
  bool success = false;
  std::string archive_path;
  std::optional<std::string> error;
  std::uint64_t files_included = 0;
};

DV_JSON_RECORD(ArchiveResult, json::field::required("success", &ArchiveResult::success),
               json::field::required("archive_path", &ArchiveResult::archive_path),
               json::field::optional("error", &ArchiveResult::error),
               json::field::required("files_included", &ArchiveResult::files_included))

inline std::string serialize_archive_result(const ArchiveResult& r) { return json::to_text(r); }

// ---- "schema.json" ---------------------------------------------------------

struct ColumnSchema {
  std::string name;  // the rule's output name, else its name
  std::string type;  // "pseudonymized", "anonymized" or the column-type word
  bool nullable = true;
  bool pseudonymized = false;      // true for both protected kinds
  std::optional<bool> reversible;  // pseudonymised: true; anonymised: false; plain: none
};

struct SourceSchema {
  std::string file_name;
  std::string source_name;
  std::vector<ColumnSchema> properties;
};

struct DatasetSchema {
  std::string dataset;
  std::string exported_at;  // RFC 3339, see model/timestamp.h
  std::uint32_t pseudonym_scheme_version = 2;
  std::vector<SourceSchema> sources;
};

DV_JSON_RECORD(ColumnSchema, json::field::required("name", &ColumnSchema::name),
               json::field::required("type", &ColumnSchema::type),
               json::field::required("nullable", &ColumnSchema::nullable),
               json::field::required("pseudonymized", &ColumnSchema::pseudonymized),
               json::field::optional("reversible", &ColumnSchema::reversible).omit_if_none())
DV_JSON_RECORD(SourceSchema, json::field::required("fileName", &SourceSchema::file_name),
               json::field::required("sourceName", &SourceSchema::source_name),
               json::field::required("properties", &SourceSchema::properties))
DV_JSON_RECORD(DatasetSchema, json::field::required("dataset", &DatasetSchema::dataset),
               json::field::required("exportedAt", &DatasetSchema::exported_at),
               json::field::required("pseudonymSchemeVersion",
                                     &DatasetSchema::pseudonym_scheme_version),
               json::field::required("sources", &DatasetSchema::sources))

// Indented: the schema has no compact form.
inline std::string serialize_dataset_schema(const DatasetSchema& s) {
  return json::to_text_pretty(s);
}

}  // namespace dv
