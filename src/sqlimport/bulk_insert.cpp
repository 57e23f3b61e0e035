#include "sqlimport/bulk_insert.h"

#include <chrono>
#include <cmath>
#include <thread>

#include "model/json/writer.h"
#include "sqlimport/import_connection.h"
#include "sqlimport/import_console.h"
#include "sqlimport/names.h"
#include "sqlimport/table_sql.h"

namespace dv::sqlimport {
namespace {

using Clock = std::chrono::steady_clock;

std::string_view with_type(std::string_view type) {
  if (type == "integer") return "BIGINT";
  if (type == "decimal" || type == "number") return "FLOAT";
  if (type == "boolean") return "BIT";
  if (type == "date" || type == "datetime") return "DATETIME2";
  return "NVARCHAR(MAX)";
}

void write_value(json::Writer& w, const SqlValue& v) {
  if (std::holds_alternative<SqlNull>(v)) {
    w.null();
  } else if (const auto* i = std::get_if<std::int64_t>(&v)) {
    w.i64(*i);
  } else if (const auto* d = std::get_if<double>(&v)) {
    // SQL Server's float has no infinity or NaN: the server refuses the
    // word as it would refuse the value.
    if (std::isfinite(*d)) {
      w.f64(*d);
    } else {
      w.string(std::isnan(*d) ? "NaN" : (*d > 0 ? "Infinity" : "-Infinity"));
    }
  } else if (const auto* b = std::get_if<bool>(&v)) {
    w.boolean(*b);
  } else if (const auto* t = std::get_if<SqlDateTime>(&v)) {
    w.string(sql_datetime_text(*t));
  } else {
    w.string(std::get<std::string>(v));
  }
}

std::string doubled_quotes(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out;
}

}  // namespace

std::vector<std::string_view> bulk_load_options(std::size_t columns, std::size_t rows) {
  if (columns <= 15 && rows <= 5000) {
    return {"SET BATCHSIZE 5000", "SET QUERY_GOVERNOR_COST_LIMIT 0"};
  }
  return {"SET BULK_LOGGED RECOVERY ON", "SET BATCHSIZE 500", "SET QUERY_GOVERNOR_COST_LIMIT 0",
          "SET LOCK_TIMEOUT 300000"};
}

std::string positional_payload(const std::vector<CsvRow>& rows,
                               const std::vector<CsvColumn>& columns,
                               const DateFormats& date_formats) {
  std::string out;
  json::Writer w(out);
  w.begin_array();
  for (const auto& row : rows) {
    w.begin_array();
    for (const auto& c : columns) {
      auto cell = row.find(c.name);
      const std::string_view text = cell == row.end() ? std::string_view() : cell->second;
      write_value(w, normalise_sql_date(text, c.type, date_formats, c.name));
    }
    w.end_array();
  }
  w.end_array();
  return out;
}

std::string positional_insert_statement(std::string_view table,
                                        const std::vector<CsvColumn>& columns,
                                        std::string_view payload) {
  std::string targets, values, with;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) {
      targets += ", ";
      values += ", ";
      with += ", ";
    }
    const std::string alias = "[c" + std::to_string(i) + "]";
    targets += bracket_quote(sql_column_name(columns[i].name));
    values += alias;
    with += alias + " " + std::string(with_type(columns[i].type)) + " '$[" + std::to_string(i) +
            "]'";
  }
  std::string sql = "INSERT INTO " + bracket_quote(table) + " (" + targets + ") SELECT " + values +
                    " FROM OPENJSON(N'";
  sql += doubled_quotes(payload);
  sql += "') WITH (" + with + ")";
  return sql;
}

Result<std::uint64_t> bulk_load_rows(db::TdsClient& client, std::string_view table,
                                     const std::vector<CsvColumn>& columns,
                                     const std::vector<CsvRow>& rows,
                                     const DateFormats& date_formats) {
  const auto start = Clock::now();
  for (auto option : bulk_load_options(columns.size(), rows.size())) {
    (void)run_statements(client, option);  // refused options change nothing
  }
  const std::string quoted = bracket_quote(table);
  if (auto probe = run_statements(client, "SELECT TOP 0 * FROM " + quoted); !probe) {
    return fail("Failed to create bulk insert request for table '" + std::string(table) +
                "': " + probe.error());
  }
  const std::string shape = std::to_string(rows.size()) + " rows × " +
                            std::to_string(columns.size()) + " columns";
  say("✅ Direct bulk insert request created in " + format_duration(Clock::now() - start) +
      ", processing " + shape + "...");
  const auto prepared_from = Clock::now();
  const std::string sql =
      positional_insert_statement(table, columns, positional_payload(rows, columns, date_formats));
  const auto prepared = Clock::now() - prepared_from;
  say("⏱️  Direct data preparation took " + format_duration(prepared) + " for " +
      std::to_string(rows.size()) + " rows (" +
      format_fixed(static_cast<double>(rows.size()) / seconds_of(prepared), 2) + " rows/sec)");
  const auto sent_from = Clock::now();
  if (auto sent = run_statements(client, sql); !sent) {
    std::string e = sent.error();
    if (e.find("ASYNC_NETWORK_IO") != std::string::npos || e.find("network") != std::string::npos) {
      say("🚨 ASYNC_NETWORK_IO detected while loading - this usually indicates SQL Server network "
          "buffer overflow");
      say("💡 Recommendation: Use smaller batch sizes (current batch: " + shape + " = " +
          std::to_string(rows.size() * columns.size()) + " cells)");
    }
    return fail("Failed to finalize bulk insert: " + e);
  }
  say("🏁 Direct bulk insert finalized successfully for table '" + std::string(table) + "' in " +
      format_duration(Clock::now() - sent_from));
  return static_cast<std::uint64_t>(rows.size());
}

Result<std::uint64_t> direct_bulk_insert(db::TdsClient& client, std::string_view table,
                                         const std::vector<CsvColumn>& columns,
                                         const std::vector<CsvRow>& rows,
                                         const DateFormats& date_formats) {
  if (rows.empty()) return std::uint64_t{0};
  const std::string t(table);
  const auto start = Clock::now();
  say("🔄 DIRECT BULK INSERT for table '" + t + "' with " + std::to_string(rows.size()) +
      " rows × " + std::to_string(columns.size()) +
      " columns = " + std::to_string(rows.size() * columns.size()) + " cells");
  if (auto set = run_statements(client, "SET TRANSACTION ISOLATION LEVEL READ UNCOMMITTED"); !set) {
    return fail("Failed to set isolation level: " + set.error());
  }
  if (auto begun = run_statements(client, "BEGIN TRANSACTION"); !begun) {
    return fail("Failed to begin transaction: " + begun.error());
  }
  say("⏱️  BEGIN TRANSACTION took " + format_duration(Clock::now() - start));

  const auto bulk_from = Clock::now();
  Result<std::uint64_t> loaded = std::uint64_t{0};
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
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (i % 20 == 0) {
        say("📊 Progress: " + std::to_string(inserted) + " rows inserted so far (" +
            format_fixed(static_cast<double>(inserted) / static_cast<double>(rows.size()) * 100.0,
                         1) +
            "%)");
      }
    }
    if (loaded) loaded = inserted;
  } else {
    loaded = bulk_load_rows(client, table, columns, rows, date_formats);
  }
  const auto bulk_time = Clock::now() - bulk_from;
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
  say("⏱️  Timing breakdown - BULK INSERT: " + format_duration(bulk_time) +
      ", COMMIT: " + format_duration(now - commit_from) +
      ", TOTAL: " + format_duration(now - start));
  say("📊 Performance: " + format_fixed(static_cast<double>(n) / seconds_of(now - start), 2) +
      " rows/second");
  return n;
}

}  // namespace dv::sqlimport
