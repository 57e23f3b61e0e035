// Guesses each column's type from a sample of its rows.
//
// analyze_columns gives each header one CsvColumn (in header order): columns
// named like ids or codes are always "string"; otherwise the sample's
// values decide "integer", "decimal", "boolean", "string", or, when at
// least 80 % of them are date-like texts, "date"/"datetime" with the format
// validate_datetime_column picks. Workbook previews hand over a type word
// per column, which takes precedence and never yields "integer". `nullable`
// is always true. Never fails; diagnostics go to standard output; keeps no
// state; thread-safe.
//
// Rows are objects from column name to value; a row without the name, or
// null under it, is skipped. The unordered-map form serves callers that
// keep rows that way (the database preview).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/inspect.h"
#include "model/json/value.h"

namespace dv::inspect {

using ExcelCellTypes = std::map<std::string, std::string>;
using RowMap = std::unordered_map<std::string, json::Value>;

std::vector<CsvColumn> analyze_columns(const std::vector<std::string>& headers,
                                       const std::vector<json::Value>& rows,
                                       const std::optional<ExcelCellTypes>& excel_cell_types,
                                       const std::optional<std::string>& date_locale);
std::vector<CsvColumn> analyze_columns(const std::vector<std::string>& headers,
                                       const std::vector<RowMap>& rows,
                                       const std::optional<ExcelCellTypes>& excel_cell_types,
                                       const std::optional<std::string>& date_locale);

CsvColumn infer_column_type(const std::string& name, const std::vector<json::Value>& rows,
                            const std::optional<ExcelCellTypes>& excel_cell_types,
                            const std::optional<std::string>& date_locale);

// Whether a column name alone makes the column "string".
bool forced_string_name(std::string_view name);

}  // namespace dv::inspect
