// Table creation and cell converters of the CSV import.
//
// build_create_table_sql writes the T-SQL that creates an import table
// from the analysed columns: an identity key [rc_id] first, then one
// column per CSV column named by sql_column_name, typed by its analysed
// type word (exact, case-sensitive; unknown words are VARCHAR(255)),
// NULL or NOT NULL. With `replace_existing` a guard drops a user table of
// that name first. The table name is outside input: it is only ever
// written as a bracket-quoted identifier, and inside the guard's string
// literal with every "'" doubled.
//
// build_column_converters picks one converter per column (by name, a later
// column of the same name winning); convert_cell applies one to a cell.
// Converters never fail: a cell that does not read falls back (0, the text
// itself, or null). Pure apart from one console line per date column
// whose format is kept; thread-safe.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "model/inspect.h"
#include "model/json/value.h"

namespace dv::sqlimport {

// "[" + name with every "]" doubled + "]".
std::string bracket_quote(std::string_view name);
// "'" + text with every "'" doubled + "'".
std::string string_literal(std::string_view text);

std::string_view sqlserver_column_type(std::string_view type);

std::string build_create_table_sql(std::string_view table, const std::vector<CsvColumn>& columns,
                                   bool replace_existing);

enum class Converter { text, integer, decimal, boolean, date_as_text, date_normaliser };

// Column name (as in the header) to its converter.
using ColumnConverters = std::map<std::string, Converter, std::less<>>;

ColumnConverters build_column_converters(const std::vector<CsvColumn>& columns);

json::Value convert_cell(Converter converter, std::string_view cell);

// The number readings the import shares: a signed 64-bit decimal integer
// (optional sign, ASCII digits, in range), and a 64-bit float in decimal
// or exponent notation (optional sign; "inf" and "nan" words read too).
std::optional<std::int64_t> read_integer(std::string_view text);
std::optional<double> read_float(std::string_view text);

}  // namespace dv::sqlimport
