/*
 * Turns export file entries into the dataset schema: each file becomes a source with its imported
 * columns, and build_dataset_schema adds the dataset name, the current time and the scheme number.
 */
#include "archive/dataset_schema.h"

#include "model/timestamp.h"

namespace dv::archive {
std::vector<ColumnSchema> schema_column_entries(const std::vector<ColumnConfig>& columns) {
  std::vector<ColumnSchema> entries;
  for (const auto& column : columns) {
    // Columns not imported get no entry, so a source may end up with no columns at all.
    if (!column.should_import) continue;
    ColumnSchema entry;
    entry.name = column.output_name ? *column.output_name : column.name;
    // Pseudonymisation is checked first, so a column flagged for both is listed as reversible
    // "pseudonymized"; an anonymised one is also marked pseudonymized but not reversible.
    if (column.should_pseudonymize) {
      entry.type = "pseudonymized";
      entry.pseudonymized = true;
      entry.reversible = true;
    } else if (column.should_anonymize) {
      entry.type = "anonymized";
      entry.pseudonymized = true;
      entry.reversible = false;
    } else {
      entry.type = std::string(column_type_word(column.column_type));
      entry.pseudonymized = false;
    }
    entry.nullable = column.nullable;
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<SourceSchema> schema_sources(const std::vector<NdjsonFileEntry>& files) {
  std::vector<SourceSchema> sources;
  sources.reserve(files.size());
  for (const auto& file : files) {
    sources.push_back({file.entry_name, file.source_name, schema_column_entries(file.columns)});
  }
  return sources;
}

DatasetSchema build_dataset_schema(const std::string& dataset_name,
                                   const std::vector<NdjsonFileEntry>& files) {
  DatasetSchema schema;
  schema.dataset = dataset_name;
  schema.exported_at = rfc3339_now();
  schema.pseudonym_scheme_version = 2;
  schema.sources = schema_sources(files);
  return schema;
}

}  // namespace dv::archive
