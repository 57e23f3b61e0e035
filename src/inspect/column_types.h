// Picks a type word for every column of a sample of rows.
//
// One CsvColumn per header, in header order. A name that marks an
// identifier or a code keeps the column textual whatever it holds, since
// leading zeros matter there. Otherwise the values vote: mostly date-like
// texts (four in five or more) make a date or datetime column with the
// format validate_datetime_column settles on; else numbers, booleans and
// texts decide between "integer", "decimal", "boolean" and "string".
// Workbook callers pass the cell type each column showed in the sheet; it
// wins over the vote, and a workbook number is always "decimal". Every
// column is nullable. Never fails, holds no state, safe from any thread;
// the reasoning is printed to standard output.
//
// A row missing a column, or holding null there, does not vote. Rows come
// as JSON objects or, for the database preview, as hash maps.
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
