// "schema.json" of a dataset archive: which columns of each export file
// the archive describes and how they were protected.
//
// schema_column_entries keeps only imported columns, in rule order; a
// pseudonymised column wins over an anonymised one. schema_sources makes
// one source per file in request order; build_dataset_schema stamps the
// current UTC time. Pure functions, thread-safe.
#pragma once

#include <string>
#include <vector>

#include "model/archive.h"
#include "model/columns.h"

namespace dv::archive {

std::vector<ColumnSchema> schema_column_entries(const std::vector<ColumnConfig>& columns);
std::vector<SourceSchema> schema_sources(const std::vector<NdjsonFileEntry>& files);
DatasetSchema build_dataset_schema(const std::string& dataset_name,
                                   const std::vector<NdjsonFileEntry>& files);

}  // namespace dv::archive
