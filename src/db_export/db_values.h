// Database values as the text an export writes.
//
// Every value reaches the output as text; a NULL, and a value an engine
// gives no text for, is the empty text (an NDJSON row then leaves the
// column out). PostgreSQL values are the server's own text form (DateStyle
// ISO), with booleans as "true"/"false" and floating-point numbers in their
// shortest exact form without an exponent ("1e+20" becomes a 1 and twenty
// zeros; "Infinity" becomes "inf"); every other type, numeric, date,
// timestamp, uuid, json, bytea and arrays included, keeps its text. MySQL
// values are the server's text with each invalid UTF-8 sequence replaced by
// U+FFFD. SQLite values go by storage class: TEXT as it is (empty when not
// valid UTF-8), INTEGER in decimal, REAL in its shortest form without an
// exponent ("3" for 3.0), BLOB empty. The append forms add the text to
// `out`. Pure functions (the SQLite form reads the statement's current
// row); thread-safe.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace dv::db_export {

// Type oids of the PostgreSQL types whose text is rewritten.
inline constexpr std::uint32_t pg_bool_oid = 16;
inline constexpr std::uint32_t pg_float4_oid = 700;
inline constexpr std::uint32_t pg_float8_oid = 701;

// `text` is the server's text of a value that is not NULL.
void append_postgres_value(std::uint32_t type_oid, std::string_view text, std::string& out);
std::string postgres_value_to_string(std::uint32_t type_oid, std::string_view text);

// The server's float text ("1.5e-07", "Infinity") laid out without an
// exponent; a text in no float form is kept.
std::string plain_float_text(std::string_view server_text);

// `data` null for a NULL.
void append_mysql_value(const char* data, unsigned long length, std::string& out);
std::string mysql_value_to_string(const char* data, unsigned long length);

void append_sqlite_value(sqlite3_stmt* stmt, int column, std::string& out);

}  // namespace dv::db_export
