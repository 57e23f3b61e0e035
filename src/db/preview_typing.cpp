/*
 * Describes preview columns. Engine type names are mapped to a small set of column types by
 * ordered substring rules. Columns left as "string" can then be re-typed from the preview rows by
 * a column analyzer. refine_column_types runs that chain: it picks the "string" columns, turns the
 * JSON rows into maps, runs the analyzer through analyse, keeps only the results that are not
 * "string", and swaps those types in while every other column stays as it was.
 */
#include "db/preview_typing.h"

#include <array>

#include "db/console.h"

namespace dv::db {

std::vector<AnalysedColumn> analyse(const ColumnAnalyzer& analyzer,
                                    const std::vector<std::string>& headers,
                                    const std::vector<RowMap>& rows) {
  // Without an analyzer each header stays "string" and nullable, with no format, so refinement
  // changes nothing.
  if (analyzer) return analyzer(headers, rows);
  std::vector<AnalysedColumn> out;
  for (const auto& h : headers) out.push_back({h, "string", true, std::nullopt});
  return out;
}

std::string map_db_type_to_column_type(std::string_view type_name) {
  // Every keyword is ASCII, and no non-ASCII letter lower-cases to an ASCII
  // letter of a keyword (the Kelvin sign gives "k", found in none), so ASCII
  // lower-casing decides the same as full Unicode lower-casing.
  std::string lower(type_name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  struct Rule {
    // Each rule has five slots. Rules with fewer keywords leave empty views, and those are skipped
    // because finding an empty string matches at position 0 in any text.
    std::array<std::string_view, 5> keywords;
    std::string_view result;
  };
  static constexpr Rule rules[] = {
      {{"timestamp", "datetime"}, "datetime"},
      {{"date"}, "date"},
      {{"time"}, "time"},
      {{"int", "serial", "bigserial"}, "integer"},
      {{"decimal", "numeric", "float", "double", "real"}, "decimal"},
      {{"bool", "bit"}, "boolean"},
      {{"char", "text", "varchar", "string", "clob"}, "string"},
      {{"blob", "binary", "bytea"}, "binary"},
      {{"uuid", "uniqueidentifier"}, "uuid"},
      {{"json"}, "json"},
  };
  // The first matching rule wins, so order matters. "datetime" hits the first rule before "date"
  // or "time", and "TINYINT(1)" becomes "integer" before the boolean rule is reached. A name
  // matching nothing, such as "geometry", falls through to "string".
  for (const auto& rule : rules) {
    for (auto k : rule.keywords) {
      if (!k.empty() && lower.find(k) != std::string::npos) return std::string(rule.result);
    }
  }
  return "string";
}

std::vector<PreviewColumn> preview_columns(const std::vector<ColumnMeta>& columns) {
  std::vector<PreviewColumn> out;
  out.reserve(columns.size());
  for (const auto& c : columns) out.push_back({c.name, map_db_type_to_column_type(c.type_name), true});
  return out;
}

std::vector<RowMap> preview_rows_as_maps(const std::vector<json::Value>& rows) {
  std::vector<RowMap> out;
  for (const auto& row : rows) {
    // Rows that are not JSON objects are dropped, so the list of maps can be shorter than the
    // input.
    if (!row.is_object()) continue;
    RowMap map;
    for (const auto& [k, v] : row.as_object()) map.emplace(k, v);
    out.push_back(std::move(map));
  }
  return out;
}

std::vector<PreviewColumn> analysed_to_preview_columns(const std::vector<AnalysedColumn>& columns) {
  std::vector<PreviewColumn> out;
  out.reserve(columns.size());
  for (const auto& c : columns) out.push_back({c.name, c.type, c.nullable});
  return out;
}

std::map<std::string, std::string> collect_refined_types(
    const std::vector<AnalysedColumn>& columns) {
  std::map<std::string, std::string> out;
  for (const auto& c : columns) {
    if (c.type != "string") out[c.name] = c.type;
  }
  return out;
}

std::vector<PreviewColumn> refine_column_types(const std::vector<PreviewColumn>& columns,
                                               const std::vector<json::Value>& rows,
                                               const ColumnAnalyzer& analyzer) {
  std::vector<std::string> names;
  for (const auto& c : columns) {
    if (c.type == "string") names.push_back(c.name);
  }
  // With no "string" column there is nothing to refine, and the analyzer is never called.
  if (names.empty()) return columns;
  auto refined = collect_refined_types(analyse(analyzer, names, preview_rows_as_maps(rows)));
  std::vector<PreviewColumn> out;
  out.reserve(columns.size());
  for (const auto& c : columns) {
    auto it = refined.find(c.name);
    if (it == refined.end()) {
      out.push_back(c);
      continue;
    }
    console_line("\xF0\x9F\x94\x8D Refined column '" + c.name + "' type from '" + c.type +
                 "' to '" + it->second + "' based on data analysis");
    out.push_back({c.name, it->second, c.nullable});
  }
  return out;
}

}  // namespace dv::db
