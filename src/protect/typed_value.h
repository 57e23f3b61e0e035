// Typed values of NDJSON records and the Excel serial date.
//
// typed_json_value turns a text cell into the JSON value of its column type:
// null for the empty text; an integer, a finite number, a boolean, or a
// normalised date / date-time / time string when the text converts; the text
// itself as a JSON string when it does not (so no cell is ever lost).
// parse_column_type reads a type name in any case ("DateTime", "integer");
// unknown names are "string". excel_serial_to_iso writes an Excel serial as
// "%Y-%m-%dT%H:%M:%SZ", or as its own number text outside the date range.
// Pure functions, thread-safe; none fails.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "model/columns.h"
#include "model/json/value.h"

namespace dv::protect {

json::Value typed_json_value(ColumnType type, std::string_view text,
                             std::optional<std::string_view> date_locale);

ColumnType parse_column_type(std::string_view type_name);

std::string excel_serial_to_iso(double serial);

// The shortest decimal text that reads back to `v`, without an exponent:
// "1", "0.5", "-3", "1e20" as "100000000000000000000", "NaN", "inf".
std::string plain_number_text(double v);

}  // namespace dv::protect
