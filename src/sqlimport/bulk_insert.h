// The transactional batch load of the streamlined import.
//
// direct_bulk_insert loads one batch of CSV rows inside a transaction of
// its own (READ UNCOMMITTED isolation): tables of more than 20 columns in
// chunks of 1,500 rows with a 50 ms pause after each, others in one load;
// the first failure rolls the whole batch back and is the answer, success
// commits. bulk_load_rows is one load: the connection options for its
// size, then a TDS bulk load (the table's columns from a zero-row select,
// INSERT BULK, the rows one at a time, finalize) with every cell typed by
// normalise_sql_date and sent positionally (one value per analysed column,
// matched to the table's updatable columns in order). Console lines go to
// standard output. Uses the connection exclusively during the call; keeps
// no state.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "db/tds_client.h"
#include "model/inspect.h"
#include "sqlimport/openjson_insert.h"

namespace dv::sqlimport {

using CsvRow = std::map<std::string, std::string, std::less<>>;

inline constexpr std::size_t wide_table_columns = 20;
inline constexpr std::size_t wide_chunk_rows = 1500;

// The option statements sent before a load of `rows` rows.
std::vector<std::string_view> bulk_load_options(std::size_t columns, std::size_t rows);

// The bulk row of one CSV row: one typed value per analysed column, in
// column order (a missing cell counts as an empty one).
void bulk_row_values(const CsvRow& row, const std::vector<CsvColumn>& columns,
                     const DateFormats& date_formats, std::vector<db::TdsBulkValue>& out);

Result<std::uint64_t> bulk_load_rows(db::TdsClient& client, std::string_view table,
                                     const std::vector<CsvColumn>& columns,
                                     const std::vector<CsvRow>& rows,
                                     const DateFormats& date_formats);
Result<std::uint64_t> direct_bulk_insert(db::TdsClient& client, std::string_view table,
                                         const std::vector<CsvColumn>& columns,
                                         const std::vector<CsvRow>& rows,
                                         const DateFormats& date_formats);

}  // namespace dv::sqlimport
