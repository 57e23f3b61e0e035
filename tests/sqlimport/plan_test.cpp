/*
 * Checks the import planning helpers: pipeline sizing, the progress step, table naming with a
 * prefix and the delimiter byte. It also checks how bulk-load rows are built, with option sets
 * chosen by size and cells typed by column position.
 */
#include <gtest/gtest.h>

#include "sqlimport/bulk_insert.h"
#include "sqlimport/pipeline.h"

namespace dv::sqlimport {
namespace {

TEST(PipelinePlan, ByRowsAndWidth) {
  struct Case {
    std::uint64_t rows;
    std::size_t columns, workers, chunk, inserters;
  };
  // 100,000 and 100,001 rows sit on either side of a step: workers go from 2 to 4, chunk from
  // 30,000 to 25,000 and inserters from 2 to 3. Zero rows still plans one worker. Wider tables get
  // smaller chunks at the same row count.
  const Case cases[] = {
      {0, 10, 1, 30'000, 1},
      {29'999, 10, 1, 30'000, 1},
      {100'000, 10, 2, 30'000, 2},
      {100'001, 10, 4, 25'000, 3},
      {600'000, 10, 4, 25'000, 3},
      {2'000'000, 10, 4, 20'000, 3},
      {7'000'000, 30, 6, 18'000, 3},
      {20'000'000, 60, 6, 15'000, 3},
      {50'000, 60, 2, 15'000, 2},
      {400'000, 21, 4, 20'000, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rows) + " rows, " + std::to_string(c.columns) + " columns");
    const auto plan = plan_pipeline(c.rows, c.columns);
    EXPECT_EQ(plan.worker_count, c.workers);
    EXPECT_EQ(plan.chunk_size, c.chunk);
    EXPECT_EQ(plan.insert_worker_count, c.inserters);
  }
}

TEST(PipelinePlan, ProgressInterval) {
  // Each pair places a bound next to its successor, so the step changes just above 10,000,
  // 100,000, 1,000,000 and 5,000,000, and each bound itself keeps the smaller step.
  const std::pair<std::uint64_t, std::uint64_t> cases[] = {
      {10'000, 500},        {10'001, 2'000},      {100'000, 2'000},     {100'001, 25'000},
      {1'000'000, 25'000},  {1'000'001, 100'000}, {5'000'000, 100'000}, {5'000'001, 250'000}};
  for (const auto& [rows, step] : cases) EXPECT_EQ(progress_interval(rows), step) << rows;
}

TEST(PipelinePlan, TableNameWithPrefix) {
  CsvImportConfig request;
  CsvFileInfo file;
  file.table_name = "orders_2024";
  EXPECT_EQ(import_table_name(request, file), "orders_2024");
  request.table_prefix = "sales";
  EXPECT_EQ(import_table_name(request, file), "sales_orders_2024");
  // A prefix that is set but empty still adds the joining "_". Only an unset prefix leaves the
  // name alone.
  request.table_prefix = "";
  EXPECT_EQ(import_table_name(request, file), "_orders_2024");
}

TEST(BulkLoad, OptionSetBySize) {
  // Crossing either bound gives four options instead of two: 16 on the first argument or 5,001 on
  // the second.
  EXPECT_EQ(bulk_load_options(15, 5000).size(), 2u);
  EXPECT_EQ(bulk_load_options(16, 10).size(), 4u);
  EXPECT_EQ(bulk_load_options(3, 5001).size(), 4u);
}

TEST(BulkLoad, RowValuesTypeEveryCellByPosition) {
  const std::vector<CsvColumn> columns = {{"n", "integer", true, {}},
                                          {"d", "date", true, std::string("%d/%m/%Y")},
                                          {"n", "string", true, {}},
                                          {"o'k", "boolean", true, {}},
                                          {"t", "datetime", true, std::string("%d/%m/%Y %H:%M:%S")}};
  const DateFormats formats = {{"d", "%d/%m/%Y"}, {"t", "%d/%m/%Y %H:%M:%S"}};
  std::vector<db::TdsBulkValue> values;
  // Cells are looked up by column name, and values follow the column list by position. The
  // duplicate "n" therefore yields "x'y" in both its integer and string slots, giving five values
  // for five columns.
  bulk_row_values({{"n", "x'y"}, {"d", "02/01/2024"}, {"o'k", "yes"}, {"t", "31/12/1899 23:59:59"}},
                  columns, formats, values);
  db::TdsDateTime day;
  day.year = 2024, day.day = 2;
  db::TdsDateTime before_1900;
  before_1900.year = 1899, before_1900.month = 12, before_1900.day = 31;
  before_1900.hour = 23, before_1900.minute = 59, before_1900.second = 59;
  ASSERT_EQ(values.size(), 5u);
  EXPECT_EQ(std::get<std::string>(values[0]), "x'y");  // not a number: the server's to refuse
  const auto& d = std::get<db::TdsDateTime>(values[1]);
  EXPECT_EQ(std::tie(d.year, d.month, d.day, d.hour), std::tie(day.year, day.month, day.day, day.hour));
  EXPECT_EQ(std::get<std::string>(values[2]), "x'y");
  EXPECT_EQ(std::get<bool>(values[3]), true);
  const auto& t = std::get<db::TdsDateTime>(values[4]);
  EXPECT_EQ(std::tie(t.year, t.month, t.day, t.hour, t.minute, t.second, t.nanosecond),
            std::tie(before_1900.year, before_1900.month, before_1900.day, before_1900.hour,
                     before_1900.minute, before_1900.second, before_1900.nanosecond));
  // A row without entries: every cell empty, every value NULL.
  bulk_row_values({}, columns, formats, values);
  for (const auto& v : values) EXPECT_TRUE(std::holds_alternative<std::monostate>(v));
}

}  // namespace
}  // namespace dv::sqlimport

namespace dv::sqlimport {
namespace {

// An empty setting falls back to a comma, and only the first character of a longer one counts.
TEST(PipelinePlan, DelimiterByte) {
  EXPECT_EQ(delimiter_byte(""), ',');
  EXPECT_EQ(delimiter_byte(";"), ';');
  EXPECT_EQ(delimiter_byte("\t|"), '\t');
  EXPECT_EQ(delimiter_byte("\xc2\xa7"), '\xa7');        // U+00A7
  EXPECT_EQ(delimiter_byte("\xe2\x80\xa2"), '\x22');    // U+2022 cut to its low byte
}

}  // namespace
}  // namespace dv::sqlimport
