// How the Excel preview reads a workbook cell: its value in a row object,
// its text as a header name, and the first guess of its column's type.
//
// excel_cell_to_text: integers and numbers as JSON numbers (a number that
// is not finite as 0), except numbers from 25567 to 47482, which read as
// serial dates ("2023-03-15", or "2023-03-15 12:00:00" when they carry a
// time, the seconds cut); texts unchanged; booleans; date-time cells as
// excel_datetime_to_text; errors as "Error"; empty cells as null.
// excel_datetime_to_text writes a serial as "%Y-%m-%d %H:%M:%S", the
// seconds rounded (a time that rounds to a whole day is midnight of the
// next day), or as its number text when it names no day of the years 0 to
// 9999. column_letters_to_index: "A" 0, "Z" 25, "AA" 26, with unsigned
// wrap-around and no case folding ("" gives the largest value);
// column_index_to_letters is its inverse for the default names. Pure;
// thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "model/json/value.h"
#include "xlsx/cell.h"

namespace dv::inspect {

json::Value excel_cell_to_text(const xlsx::Cell& cell);
std::string excel_datetime_to_text(double serial);
std::uint64_t column_letters_to_index(std::string_view letters);
std::string column_index_to_letters(std::uint64_t index);

// The text of a cell as a header name ("" for an empty cell).
std::string excel_header_text(const xlsx::Cell& cell);
// "string", "decimal", "boolean", "datetime" or "potential_datetime".
std::string_view excel_cell_type_word(const xlsx::Cell& cell);
// Neither empty nor an error, and a text with a character that is not
// white space.
bool is_non_empty_cell(const xlsx::Cell& cell);

// The shortest decimal text that reads back as `v`, without an exponent
// and without a fractional part when whole ("12", "0.5").
std::string number_text(double v);

}  // namespace dv::inspect
