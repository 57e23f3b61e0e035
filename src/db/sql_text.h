// SQL text routines for user-supplied names and queries.
//
// quote_qualified_identifier turns a table name typed by the user (bare, or
// qualified by schema/database with ".") into a quoted identifier of the
// target dialect, each part trimmed and quoted so that no character of the
// name can end the identifier. validate_custom_query checks that a user's
// query is one non-empty statement before a caller wraps it in a subquery;
// trimmed_custom_query gives the text that is embedded. Pure functions,
// callable from any thread. Failures are the whole error text.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace dv::db {

// Removes Unicode White_Space characters (UTF-8) from both ends.
std::string_view trim_unicode_space(std::string_view s);

// One identifier part: "[..]" for "sqlserver", `..` for "mysql", "..." for
// every other word; only the closing character is doubled inside.
std::string quote_sql_identifier(std::string_view db_type, std::string_view part);

// Fails with "Empty SQL identifier" or "SQL identifier contains a NUL byte".
Result<std::string> quote_qualified_identifier(std::string_view identifier,
                                               std::string_view db_type);

// Fails with "Custom query is empty." or
// "Custom query must be a single statement (no ';')."
Status validate_custom_query(std::string_view query);

// The query trimmed, trailing ";" removed one by one, trimmed again.
std::string_view trimmed_custom_query(std::string_view query);

}  // namespace dv::db
