// The import's value rules by analysed column type and its OPENJSON batch
// insert.
//
// A batch of converted rows travels as one compact JSON array inside one
// T-SQL statement: INSERT INTO [table] ([sql columns]) SELECT [columns]
// FROM OPENJSON(N'payload') WITH ([column] TYPE '$.path', ...). Names are
// only ever bracket-quoted (every "]" doubled), the payload and the paths
// only ever inside string literals (every "'" doubled), so no header or
// cell can change the statement. insert_json_batches cuts large batches
// into sub-batches by `batch_row_limit`; each is its own statement and
// stays stored when a later one fails (the answer is then the failure).
//
// normalise_sql_date is the cell rule of the streamlined import: one typed
// SQL Server value per cell (a DATETIME as days since 1900-01-01 and
// 1/300 seconds since midnight).
//
// All functions work on the caller's data and connection and keep no
// state; console lines go to standard output; thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.h"
#include "db/tds_client.h"
#include "model/inspect.h"
#include "model/json/value.h"

namespace dv::sqlimport {

// Column name -> detected date format, for "date" and "datetime" columns.
using DateFormats = std::map<std::string, std::string, std::less<>>;
// One converted row: column name -> value.
using JsonRow = json::Object;

// With a console line per entry.
DateFormats collect_date_formats(const std::vector<CsvColumn>& columns);

// "[name]" per column (the header names, for the select list).
std::vector<std::string> bracketed_column_list(const std::vector<CsvColumn>& columns);
std::string build_openjson_with_clause(const std::vector<CsvColumn>& columns);

// The payload value of one row's cell (absent counts as null).
json::Value openjson_value(const CsvColumn& column, const json::Value* value,
                           const DateFormats& date_formats);
Result<std::string> batch_to_openjson_json(const std::vector<JsonRow>& rows,
                                           const std::vector<CsvColumn>& columns,
                                           const DateFormats& date_formats);

// Rows per statement, from the column count, the payload size and the
// number of rows it holds.
std::size_t batch_row_limit(std::size_t columns, std::size_t payload_bytes, std::size_t rows);

std::string openjson_insert_statement(std::string_view table, std::string_view with_clause,
                                      std::string_view payload,
                                      const std::vector<CsvColumn>& columns);

Result<std::uint64_t> insert_openjson_batch(db::TdsClient& client, std::string_view table,
                                            std::string_view with_clause, std::string_view payload,
                                            const std::vector<CsvColumn>& columns);
Result<std::uint64_t> insert_json_batches(db::TdsClient& client, std::string_view table,
                                          const std::vector<CsvColumn>& columns,
                                          const std::vector<JsonRow>& rows,
                                          const DateFormats& date_formats);

// ---- typed cells of the streamlined import ----

struct SqlDateTime {
  std::int32_t days = 0;         // since 1900-01-01, negative before
  std::uint32_t time_300 = 0;    // 1/300 seconds since midnight
  friend bool operator==(const SqlDateTime&, const SqlDateTime&) = default;
};
enum class SqlNull { bigint, float64, bit, datetime, string };
using SqlValue = std::variant<SqlNull, std::int64_t, double, bool, SqlDateTime, std::string>;

SqlValue normalise_sql_date(std::string_view cell, std::string_view type,
                            const DateFormats& date_formats, std::string_view column);

// "%Y-%m-%dT%H:%M:%S" of a DATETIME value.
std::string sql_datetime_text(const SqlDateTime& v);

}  // namespace dv::sqlimport
