// SQL Server values as the text an export writes.
//
// Every value the client reads gets its text: whole numbers of every width
// in decimal; real and float in their shortest exact form at their own
// width, without an exponent ("0.1", "3", "NaN", "inf"); bit as
// "true"/"false"; money and smallmoney as their exact amount ("12.34");
// decimal and numeric as the server's exact digits; uniqueidentifier
// upper-case and hyphenated; binary as "0x" and upper-case hex; text as it
// is. Dates and times follow their column's type: datetime, datetime2 and
// smalldatetime "%Y-%m-%dT%H:%M:%SZ", date "%Y-%m-%dT00:00:00Z", time
// "1900-01-01T%H:%M:%SZ", datetimeoffset "%Y-%m-%dT%H:%M:%S+hh:mm" (its
// local time and offset); fractions of a second are dropped. A sql_variant
// cell is written as its base value would be. NULL, and a
// value the client cannot read, is the empty text. The column's type word
// may be the exact MS-TDS word or a client's folded one (any case): the
// text is the same. Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "db/tds_client.h"

namespace dv::db_export {

// How a column's date and time values are written, from its type word.
// A sql_variant column's cells go by the word of the base type each holds.
enum class SqlServerDateForm : unsigned char { by_value, date, time, offset, by_cell };

SqlServerDateForm sqlserver_date_form(std::string_view type_word);

// by_cell is taken as by_value: the caller gives a variant cell the form
// of its base type's word.
void append_sqlserver_value(SqlServerDateForm form, const db::TdsValue& value, std::string& out);

}  // namespace dv::db_export
