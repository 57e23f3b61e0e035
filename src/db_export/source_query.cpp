/*
 * Builds the SQL an export reads with: a checked, trimmed custom query when one is given, else a
 * SELECT over the table name quoted for the dialect, plus a wrapper that counts a source query's
 * rows.
 */
#include "db_export/source_query.h"

#include "db/sql_text.h"

namespace dv::db_export {

Result<std::string> build_source_query(std::string_view db_type,
                                       const std::optional<std::string>& table_name,
                                       const std::optional<std::string>& query) {
  // A given query wins, even an empty one: it never falls back to the table.
  if (query) {
    if (auto checked = db::validate_custom_query(*query); !checked) return checked.take_error();
    return std::string(db::trimmed_custom_query(*query));
  }
  if (table_name) {
    auto quoted = db::quote_qualified_identifier(*table_name, db_type);
    if (!quoted) return quoted.take_error();
    return "SELECT * FROM " + *quoted;
  }
  return fail("Either table_name or query must be provided");
}

std::string build_count_query(std::string_view source_query) {
  // Worked example: "SELECT 1" becomes "SELECT COUNT(*) as row_count FROM (SELECT 1) AS
  // _count_query", one row with one column.
  std::string out = "SELECT COUNT(*) as row_count FROM (";
  out.append(source_query).append(") AS _count_query");
  return out;
}

}  // namespace dv::db_export
