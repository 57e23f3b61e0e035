// Column descriptions of database previews.
//
// map_db_type_to_column_type classifies an engine's type name by ordered
// substring tests; the column builders use it on result metadata; the
// refinement replaces "string" columns by what the column analysis infers
// from the preview rows. Pure apart from the refinement's console line;
// thread-safe as long as the analyzer is.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db/records.h"
#include "model/json/value.h"

namespace dv::db {

// One column as the column analysis of the file inspection returns it.
struct AnalysedColumn {
  std::string name;
  std::string type;
  bool nullable = true;
  std::optional<std::string> format;
};

using RowMap = std::unordered_map<std::string, json::Value>;

// The column analysis: one analysed column per header, in header order.
// The file inspection provides it; without one every column is "string".
using ColumnAnalyzer = std::function<std::vector<AnalysedColumn>(
    const std::vector<std::string>& headers, const std::vector<RowMap>& rows)>;

std::vector<AnalysedColumn> analyse(const ColumnAnalyzer& analyzer,
                                    const std::vector<std::string>& headers,
                                    const std::vector<RowMap>& rows);

std::string map_db_type_to_column_type(std::string_view type_name);

// A result column as the engine describes it: its name and type name.
struct ColumnMeta {
  std::string name;
  std::string type_name;
};
// Both engines' builders: name kept, type classified, nullable true.
std::vector<PreviewColumn> preview_columns(const std::vector<ColumnMeta>& columns);

std::vector<RowMap> preview_rows_as_maps(const std::vector<json::Value>& rows);
std::vector<PreviewColumn> analysed_to_preview_columns(const std::vector<AnalysedColumn>& columns);
std::map<std::string, std::string> collect_refined_types(const std::vector<AnalysedColumn>& columns);
std::vector<PreviewColumn> refine_column_types(const std::vector<PreviewColumn>& columns,
                                               const std::vector<json::Value>& rows,
                                               const ColumnAnalyzer& analyzer);

}  // namespace dv::db
