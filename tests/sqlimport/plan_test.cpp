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
  request.table_prefix = "";
  EXPECT_EQ(import_table_name(request, file), "_orders_2024");
}

TEST(BulkLoad, OptionSetBySize) {
  EXPECT_EQ(bulk_load_options(15, 5000).size(), 2u);
  EXPECT_EQ(bulk_load_options(16, 10).size(), 4u);
  EXPECT_EQ(bulk_load_options(3, 5001).size(), 4u);
}

TEST(BulkLoad, PositionalStatementTypesEveryCell) {
  const std::vector<CsvColumn> columns = {{"n", "integer", true, {}},
                                          {"d", "date", true, std::string("%d/%m/%Y")},
                                          {"n", "string", true, {}},
                                          {"o'k", "boolean", true, {}}};
  std::vector<CsvRow> rows(2);
  rows[0] = {{"n", "x'y"}, {"d", "02/01/2024"}, {"o'k", "yes"}};
  const std::string payload = positional_payload(rows, columns, {{"d", "%d/%m/%Y"}});
  EXPECT_EQ(payload, R"([["x'y","2024-01-02T00:00:00","x'y",true],[null,null,null,null]])");
  EXPECT_EQ(positional_insert_statement("t", columns, payload),
            "INSERT INTO [t] ([n], [d], [n], [o_k]) SELECT [c0], [c1], [c2], [c3] FROM "
            "OPENJSON(N'[[\"x''y\",\"2024-01-02T00:00:00\",\"x''y\",true],[null,null,null,null]]')"
            " WITH ([c0] BIGINT '$[0]', [c1] DATETIME2 '$[1]', [c2] NVARCHAR(MAX) '$[2]', "
            "[c3] BIT '$[3]')");
}

}  // namespace
}  // namespace dv::sqlimport

namespace dv::sqlimport {
namespace {

TEST(PipelinePlan, DelimiterByte) {
  EXPECT_EQ(delimiter_byte(""), ',');
  EXPECT_EQ(delimiter_byte(";"), ';');
  EXPECT_EQ(delimiter_byte("\t|"), '\t');
  EXPECT_EQ(delimiter_byte("\xc2\xa7"), '\xa7');        // U+00A7
  EXPECT_EQ(delimiter_byte("\xe2\x80\xa2"), '\x22');    // U+2022 cut to its low byte
}

}  // namespace
}  // namespace dv::sqlimport
