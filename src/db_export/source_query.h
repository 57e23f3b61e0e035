// The SQL an export reads its rows with, and the query that counts them.
//
// build_source_query takes the request's custom query when one is given
// (checked to be one non-empty statement and read trimmed, without its
// trailing ";"), else "SELECT * FROM " and the table name quoted for the
// dialect of `db_type`. Failures are the whole texts: "Either table_name or
// query must be provided", "Custom query is empty.", "Custom query must be
// a single statement (no ';').", "Empty SQL identifier", "SQL identifier
// contains a NUL byte". build_count_query wraps a source query so that it
// yields one row holding its row count. Pure functions; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace dv::db_export {

Result<std::string> build_source_query(std::string_view db_type,
                                       const std::optional<std::string>& table_name,
                                       const std::optional<std::string>& query);

std::string build_count_query(std::string_view source_query);

}  // namespace dv::db_export
