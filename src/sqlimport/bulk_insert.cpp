/*
 * Turns analysed CSV rows into typed TDS bulk values and streams them into a table inside one
 * transaction. direct_bulk_insert owns the transaction: it calls bulk_load_rows once, or once per
 * chunk, then commits or rolls back. bulk_load_rows sends option statements, opens a bulk load on
 * the bracket-quoted name, sends converted rows and finishes. Progress and timings go out through
 * say.
 */
#include "sqlimport/bulk_insert.h"

#include <chrono>
#include <cmath>
#include <thread>

#include "sqlimport/import_connection.h"
#include "sqlimport/import_console.h"
#include "sqlimport/names.h"
#include "sqlimport/table_sql.h"

namespace dv::sqlimport {
namespace {

using Clock = std::chrono::steady_clock;

// Maps each SqlValue alternative to the matching bulk value; SqlNull becomes monostate and
// anything not matched earlier is taken as text.
db::TdsBulkValue bulk_value(SqlValue v) {
  if (std::holds_alternative<SqlNull>(v)) return std::monostate{};
  if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
  if (const auto* d = std::get_if<double>(&v)) return *d;
  if (const auto* b = std::get_if<bool>(&v)) return *b;
  if (const auto* t = std::get_if<SqlDateTime>(&v)) {
    using namespace std::chrono;
    // A date counts days from 1900-01-01, and time_300 counts three-hundredths of a second. So
    // days 1 with time_300 13,500,150 gives 1900-01-02 12:30:00, with 150 left over. That
    // remainder is 150 × 10,000,000 / 3 = 500,000,000 nanoseconds.
    const year_month_day ymd(sys_days(year(1900) / January / 1) + days(t->days));
    db::TdsDateTime out;
    out.year = static_cast<int>(ymd.year());
    out.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
    out.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
    const std::uint32_t seconds = t->time_300 / 300;
    out.hour = static_cast<int>(seconds / 3600);
    out.minute = static_cast<int>(seconds / 60 % 60);
    out.second = static_cast<int>(seconds % 60);
    out.nanosecond = static_cast<std::int64_t>(t->time_300 % 300) * 10'000'000 / 3;
    return out;
  }
  return std::move(std::get<std::string>(v));
}

}  // namespace

std::vector<std::string_view> bulk_load_options(std::size_t columns, std::size_t rows) {
  // Both limits must hold for the short option list: 15 columns by 5,000 rows gets it, while 16
  // columns or 5,001 rows gets the four-statement list with the smaller batch size.
  if (columns <= 15 && rows <= 5000) {
    return {"SET BATCHSIZE 5000", "SET QUERY_GOVERNOR_COST_LIMIT 0"};
  }
  return {"SET BULK_LOGGED RECOVERY ON", "SET BATCHSIZE 500", "SET QUERY_GOVERNOR_COST_LIMIT 0",
          "SET LOCK_TIMEOUT 300000"};
}

void bulk_row_values(const CsvRow& row, const std::vector<CsvColumn>& columns,
                     const DateFormats& date_formats, std::vector<db::TdsBulkValue>& out) {
  out.resize(columns.size());
  for (std::size_t j = 0; j < columns.size(); ++j) {
    const CsvColumn& c = columns[j];
    auto cell = row.find(c.name);
    // Cells are matched by column name, not position; a missing one is converted as empty text,
    // with normalise_sql_date choosing the typed value.
    const std::string_view text = cell == row.end() ? std::string_view() : cell->second;
    out[j] = bulk_value(normalise_sql_date(text, c.type, date_formats, c.name));
  }
}

Result<std::uint64_t> bulk_load_rows(db::TdsClient& client, std::string_view table,
                                     const std::vector<CsvColumn>& columns,
                                     const std::vector<CsvRow>& rows,
                                     const DateFormats& date_formats) {
  const auto start = Clock::now();
  for (auto option : bulk_load_options(columns.size(), rows.size())) {
    (void)run_statements(client, option);  // refused options change nothing
  }
  auto load = client.start_bulk_load(bracket_quote(table));
  if (!load) {
    return fail("Failed to create bulk insert request for table '" + std::string(table) +
                "': " + load.error());
  }
  const std::string shape =
      std::to_string(rows.size()) + " rows × " + std::to_string(columns.size()) + " columns";
  say("✅ Direct bulk insert request created in " + format_duration(Clock::now() - start) +
      ", processing " + shape + "...");
  const auto prepared_from = Clock::now();
  std::vector<db::TdsBulkValue> values;
  // Rows are sent strictly in order, and the first refused row stops the load; its number is
  // 1-based, so the third row reports row 3.
  for (std::size_t r = 0; r < rows.size(); ++r) {
    bulk_row_values(rows[r], columns, date_formats, values);
    if (auto sent = (*load)->send_row(values); !sent) {
      const std::string number = std::to_string(r + 1);
      std::string t = "Failed to send row " + number + ": " + sent.error();
      // The extra console advice is printed only when the error text contains ASYNC_NETWORK_IO or
      // the lowercase word network; the answer is the same either way.
      if (t.find("ASYNC_NETWORK_IO") != std::string::npos ||
          t.find("network") != std::string::npos) {
        say("🚨 ASYNC_NETWORK_IO detected at row " + number +
            " - this usually indicates SQL Server network buffer overflow");
        say("💡 Recommendation: Use smaller batch sizes (current batch: " + shape + " = " +
            std::to_string(rows.size() * columns.size()) + " cells)");
      }
      return fail(std::move(t));
    }
  }
  const auto prepared = Clock::now() - prepared_from;
  say("⏱️  Direct data preparation took " + format_duration(prepared) + " for " +
      std::to_string(rows.size()) + " rows (" +
      format_fixed(static_cast<double>(rows.size()) / seconds_of(prepared), 2) + " rows/sec)");
  const auto finalize_from = Clock::now();
  if (auto done = (*load)->finish(); !done) {
    return fail("Failed to finalize bulk insert: " + done.error());
  }
  say("🏁 Direct bulk insert finalized successfully for table '" + std::string(table) + "' in " +
      format_duration(Clock::now() - finalize_from));
  return static_cast<std::uint64_t>(rows.size());
}

Result<std::uint64_t> direct_bulk_insert(db::TdsClient& client, std::string_view table,
                                         const std::vector<CsvColumn>& columns,
                                         const std::vector<CsvRow>& rows,
                                         const DateFormats& date_formats) {
  // An empty batch returns 0 before any statement is sent, so no transaction is opened.
  if (rows.empty()) return std::uint64_t{0};
  const std::string t(table);
  const auto start = Clock::now();
  say("🔄 DIRECT BULK INSERT for table '" + t + "' with " + std::to_string(rows.size()) +
      " rows × " + std::to_string(columns.size()) +
      " columns = " + std::to_string(rows.size() * columns.size()) + " cells");
  // The isolation level is set before BEGIN. If either statement fails, nothing has been loaded
  // and no rollback is sent.
  if (auto set = run_statements(client, "SET TRANSACTION ISOLATION LEVEL READ UNCOMMITTED"); !set) {
    return fail("Failed to set isolation level: " + set.error());
  }
  if (auto begun = run_statements(client, "BEGIN TRANSACTION"); !begun) {
    return fail("Failed to begin transaction: " + begun.error());
  }
  say("⏱️  BEGIN TRANSACTION took " + format_duration(Clock::now() - start));

  const auto bulk_from = Clock::now();
  Result<std::uint64_t> loaded = std::uint64_t{0};
  // Tables wider than wide_table_columns are split. For example, 3,200 rows give (3,200 + 1,499) /
  // 1,500 = 3 chunks of 1,500, 1,500 and 200 rows, each a separate bulk load in the same
  // transaction.
  if (columns.size() > wide_table_columns) {
    const std::size_t count = (rows.size() + wide_chunk_rows - 1) / wide_chunk_rows;
    std::uint64_t inserted = 0;
    for (std::size_t i = 1; i <= count; ++i) {
      const std::size_t from = (i - 1) * wide_chunk_rows;
      const std::size_t to = std::min(rows.size(), from + wide_chunk_rows);
      std::vector<CsvRow> chunk(rows.begin() + static_cast<std::ptrdiff_t>(from),
                                rows.begin() + static_cast<std::ptrdiff_t>(to));
      say("📦 Processing wide table chunk " + std::to_string(i) + "/" + std::to_string(count) +
          " (" + std::to_string(chunk.size()) + " rows) - preventing network timeout");
      auto part = bulk_load_rows(client, table, columns, chunk, date_formats);
      if (!part) {
        loaded = part.take_error();
        break;
      }
      inserted += *part;
      // The pause follows every successful chunk including the last, and progress is printed only
      // after every twentieth chunk.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (i % 20 == 0) {
        say("📊 Progress: " + std::to_string(inserted) + " rows inserted so far (" +
            format_fixed(static_cast<double>(inserted) / static_cast<double>(rows.size()) * 100.0,
                         1) +
            "%)");
      }
    }
    // loaded still holds its initial 0 only when no chunk failed, so it is replaced by the running
    // total; a failed chunk's error is kept.
    if (loaded) loaded = inserted;
  } else {
    loaded = bulk_load_rows(client, table, columns, rows, date_formats);
  }
  const auto bulk_time = Clock::now() - bulk_from;
  // Any load failure rolls back the whole batch, including chunks already loaded; the rollback's
  // own result is ignored, so the load error is the answer.
  if (!loaded) {
    (void)run_statements(client, "ROLLBACK TRANSACTION");
    say("🚨 DIRECT BULK INSERT FAILED for table '" + t + "': " + loaded.error());
    return loaded.take_error();
  }
  const auto commit_from = Clock::now();
  if (auto committed = run_statements(client, "COMMIT TRANSACTION"); !committed) {
    return fail("Failed to commit transaction: " + committed.error());
  }
  const auto now = Clock::now();
  const std::uint64_t n = *loaded;
  say("✅ DIRECT BULK INSERT SUCCESS for table '" + t + "': " + std::to_string(n) +
      " rows inserted");
  say("⏱️  Timing breakdown - BULK INSERT: " + format_duration(bulk_time) + ", COMMIT: " +
      format_duration(now - commit_from) + ", TOTAL: " + format_duration(now - start));
  say("📊 Performance: " + format_fixed(static_cast<double>(n) / seconds_of(now - start), 2) +
      " rows/second");
  return n;
}

}  // namespace dv::sqlimport
