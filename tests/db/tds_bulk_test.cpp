// Our TDS client's bulk load and row counts against the SQL Server test
// peer: what the client answered, what the peer received and what the
// table holds afterwards.
#include <gtest/gtest.h>

#include "db/tds_client.h"
#include "tds_support.h"

namespace dv::db {
namespace {

using namespace testing;

// Logs in to the peer on localhost with the test CA as trust and no deadline. A failed login
// throws, so the test stops with the peer's error instead of using an empty result.
std::unique_ptr<TdsClient> open_client(int port) {
  TdsLogin login;
  login.server_name = login.host = "localhost";
  login.port = static_cast<std::uint16_t>(port);
  login.database = "dv_test";
  login.user = "dv_test";
  login.password = Secret("dv_test_pw");
  login.ca_file = tls_file("ca.pem");
  login.tcp_no_delay = true;
  TdsOpenFailure why;
  auto client = open_tds_client(login, Deadline::none(), why);
  if (!client) throw std::runtime_error("cannot log in to the peer: " + client.error());
  return std::move(*client);
}

// Sends one batch and drains every result set and row so the connection is ready for its next
// request. It returns the first error met, or ok() once next_result_set reports no more sets.
Status run(TdsClient& c, const std::string& sql) {
  if (auto sent = c.execute(sql); !sent) return sent;
  while (true) {
    auto more = c.next_result_set();
    if (!more) return more.take_error();
    if (!*more) return ok();
    while (true) {
      auto row = c.next_row();
      if (!row) return row.take_error();
      if (!*row) break;
    }
  }
}

// The rows of a query as text, one line per row, cells joined by "|".
std::vector<std::string> rows_of(TdsClient& c, const std::string& sql) {
  // out stays empty when execute fails or no result set comes back; the EXPECT records the failure
  // without stopping the caller.
  std::vector<std::string> out;
  EXPECT_TRUE(c.execute(sql)) << sql;
  auto more = c.next_result_set();
  if (!more || !*more) return out;
  while (true) {
    auto row = c.next_row();
    // An error and the end of the rows both end the reading.
    if (!row || !*row) break;
    std::string line;
    for (std::size_t i = 0; i < c.columns().size(); ++i) {
      if (i > 0) line += "|";
      const TdsValue v = c.value(i);
      // Each TdsValue alternative has its own text: NULL as "NULL", doubles through
      // json::format_f64 (1000 shows as "1000.0"), and datetimes to the millisecond. Texts over 40
      // bytes show as their byte count, so the long nvarchar value stays short.
      if (std::holds_alternative<std::monostate>(v)) {
        line += "NULL";
      } else if (const auto* n = std::get_if<std::int64_t>(&v)) {
        line += std::to_string(*n);
      } else if (const auto* d = std::get_if<double>(&v)) {
        line += json::format_f64(*d);
      } else if (const auto* b = std::get_if<bool>(&v)) {
        line += *b ? "true" : "false";
      } else if (const auto* s = std::get_if<std::string>(&v)) {
        line += s->size() > 40 ? "<" + std::to_string(s->size()) + " bytes>" : *s;
      } else if (const auto* t = std::get_if<TdsDateTime>(&v)) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03lld", t->year, t->month,
                      t->day, t->hour, t->minute, t->second,
                      static_cast<long long>(t->nanosecond / 1'000'000));
        line += buf;
      } else if (const auto* m = std::get_if<TdsDecimal>(&v)) {
        line += m->text;
      } else {
        line += "?";
      }
    }
    out.push_back(line);
  }
  // Drains any further result sets so the next execute does not meet leftover results.
  while (true) {
    auto rest = c.next_result_set();
    if (!rest || !*rest) break;
  }
  return out;
}

// Time parts default to midnight when only the date is given.
TdsDateTime at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, std::int64_t ns = 0) {
  TdsDateTime t;
  t.year = y, t.month = mo, t.day = d, t.hour = h, t.minute = mi, t.second = s, t.nanosecond = ns;
  return t;
}

// The table name load ]me is bracketed with its closing bracket doubled. rc_id is an IDENTITY key,
// so the load leaves it out and the server numbers the rows 1, 2, 3 in the order they were sent. k
// is NOT NULL so the server can refuse a load at its end.
const std::string table_ddl =
    "CREATE TABLE [load ]]me] ([rc_id] BIGINT IDENTITY(1,1) PRIMARY KEY, [i] BIGINT NULL, "
    "[f] FLOAT NULL, [d] DATE NULL, [t] DATETIME NULL, [b] BIT NULL, [s] VARCHAR(255) NULL, "
    "[n] NVARCHAR(MAX) NULL, [t2] DATETIME2 NULL, [m] DECIMAL(18,4) NULL, [k] INT NOT NULL)";
// The same bracketed name, reused by every statement and by start_bulk_load.
const std::string table = "[load ]]me]";

TEST(TdsBulkLoad, LoadsTheTypesOfTheImportInPacketsAndCountsTheRows) {
  TdsPeer peer(trusted_cert());
  auto c = open_client(peer.port());
  ASSERT_TRUE(run(*c, table_ddl));
  EXPECT_EQ(c->rows_affected(), std::nullopt);  // CREATE TABLE counts nothing

  // start_bulk_load looks up the table's columns (the peer sees SELECT TOP 0) and lists only those
  // it fills, so rc_id is absent from names.
  auto load = c->start_bulk_load(table);
  ASSERT_TRUE(load) << load.error();
  std::vector<std::string> names;
  for (const auto& col : (*load)->columns()) names.push_back(col.name);
  EXPECT_EQ(names, (std::vector<std::string>{"i", "f", "d", "t", "b", "s", "n", "t2", "m", "k"}));
  std::string long_text;
  // "Grüße " is 8 bytes in UTF-8 (ü and ß take two each), so 1200 copies make 9600 bytes. The byte
  // count is what rows_of shows for the n column.
  for (int i = 0; i < 1200; ++i) long_text += "Grüße ";
  // The first row holds native values. The second holds texts that must become numbers, dates and
  // bits, and numbers that must become text. The third is all NULL but for k.
  const std::vector<std::vector<TdsBulkValue>> rows = {
      {std::int64_t{-9'000'000'000'000}, 2.5, at(2024, 1, 31),
       at(2024, 2, 29, 13, 45, 12, 500'000'000), true, std::string("café 日本"), long_text,
       at(1899, 12, 31, 23, 59, 59), std::string("12.34565"), std::int64_t{1}},
      // Texts become numbers and dates, numbers become text.
      {std::string(" 42 "), std::string("1e3"), std::string("2023-02-13"),
       std::string("2023-02-13T08:09:10"), std::string("FALSE"), std::int64_t{7}, 0.5,
       std::string("0001-01-01 00:00:00"), std::int64_t{-3}, std::string("2")},
      {std::monostate{}, std::monostate{}, std::monostate{}, std::monostate{}, std::monostate{},
       std::monostate{}, std::monostate{}, std::monostate{}, std::monostate{}, std::int64_t{3}},
  };
  for (const auto& row : rows) ASSERT_TRUE((*load)->send_row(row));
  // Enough rows for several packets.
  for (int r = 0; r < 400; ++r) {
    ASSERT_TRUE((*load)->send_row({std::int64_t{r}, std::monostate{}, std::monostate{},
                                   std::monostate{}, false, std::string("row"), std::string("x"),
                                   std::monostate{}, std::monostate{}, std::int64_t{4}}));
  }
  auto loaded = (*load)->finish();
  ASSERT_TRUE(loaded) << loaded.error();
  // finish returns the count of stored rows: 3 + 400 = 403.
  EXPECT_EQ(*loaded, 403u);

  EXPECT_EQ(
      rows_of(*c, "SELECT TOP 3 * FROM " + table + " ORDER BY rc_id"),
      (std::vector<std::string>{
          "1|-9000000000000|2.5|2024-01-31 00:00:00.000|2024-02-29 13:45:12.500|true|café "
          "??|<" +
              std::to_string(long_text.size()) + " bytes>|1899-12-31 23:59:59.000|12.3457|1",
          "2|42|1000.0|2023-02-13 00:00:00.000|2023-02-13 08:09:10.000|false|7|0.5|0001-01-01 "
          "00:00:00.000|-3.0000|2",
          "3|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|3"}));
  // rows_affected now reflects the last query, the three rows of SELECT TOP 3, and no longer the
  // load.
  EXPECT_EQ(c->rows_affected(), std::optional<std::uint64_t>(3));
  EXPECT_EQ(rows_of(*c, "SELECT n FROM " + table + " WHERE rc_id = 1"),
            std::vector<std::string>{"<" + std::to_string(long_text.size()) + " bytes>"});
  EXPECT_EQ(rows_of(*c, "SELECT COUNT(*) AS c FROM " + table), std::vector<std::string>{"403"});

  // What went over the wire: the identity key left to the server, the
  // names quoted, every type in its nullable form.
  const auto batches = peer.batches();
  // The column lookup and the INSERT BULK both went out. The declaration lists the ten filled
  // columns without rc_id, each name bracketed, with datetime2 given precision 7.
  EXPECT_NE(std::find(batches.begin(), batches.end(), "SELECT TOP 0 * FROM " + table),
            batches.end());
  EXPECT_NE(std::find(batches.begin(), batches.end(),
                      "INSERT BULK " + table +
                          " ([i] bigint, [f] float, [d] date, [t] datetime, [b] bit, [s] "
                          "varchar(255), [n] nvarchar(max), [t2] datetime2(7), [m] "
                          "decimal(18,4), [k] int)"),
            batches.end());
  // The peer logs one bulk_load event. Its columns show every type in its nullable wire form
  // (intn, fltn, daten and so on), k included, although k is NOT NULL.
  const auto loads = peer.events("bulk_load");
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_EQ(
      json::to_string(*loads[0].find("columns")),
      R"x(["i intn(8)","f fltn(8)","d daten","t datetimn(8)","b bitn(1)","s bigvarchar(255)",)x"
      R"x("n nvarchar(max)","t2 datetime2n(7)","m decimaln(18,4)","k intn(4)"])x");
  // The logged size exceeds 3 * 4096 = 12288 bytes, which the long text and the 400 extra rows are
  // there to reach.
  EXPECT_GT(loads[0].find("size")->to_f64(), 3 * 4096);
}

TEST(TdsBulkLoad, FailuresNameTheColumnAndLeaveTheConnectionUsable) {
  TdsPeer peer(trusted_cert());
  auto c = open_client(peer.port());
  ASSERT_TRUE(run(*c, table_ddl));
  // good(k) builds a row every column accepts. k varies per call so the stored rows show which
  // send_row calls reached the table.
  auto good = [](std::int64_t k) {
    return std::vector<TdsBulkValue>{std::int64_t{1},
                                     1.0,
                                     std::monostate{},
                                     std::monostate{},
                                     true,
                                     std::string("a"),
                                     std::string("b"),
                                     std::monostate{},
                                     std::int64_t{1},
                                     k};
  };
  // Each case replaces one value of a good row, and send_row refuses it before sending, naming the
  // column and its declared type. Indexes count filled columns only, so 0 is i and 9 is k. For
  // example, DECIMAL(18,4) leaves 18 - 4 = 14 integer digits, so the 15-digit 100000000000000 is
  // out of range.
  struct Case {
    const char* name;
    std::size_t column;
    TdsBulkValue value;
    std::string error;
  } cases[] = {
      {"text for bigint", 0, std::string("12a"),
       "column 'i' (bigint): the text is not a whole number"},
      {"out of int", 9, std::int64_t{1} << 40,
       "column 'k' (int): the value is out of the column's range"},
      {"not finite", 1, std::string("inf"), "column 'f' (float): the value is not a finite number"},
      {"bad date", 2, std::string("2023-02-30"),
       "column 'd' (date): the value is not a valid date"},
      {"before datetime", 3, at(1752, 12, 31),
       "column 't' (datetime): the date is out of the column's range (1753-01-01 to 9999-12-31)"},
      {"number for date", 2, 1.5,
       "column 'd' (date): a floating-point number cannot become a date"},
      {"not a bit", 4, std::string("yes"),
       "column 'b' (bit): the text is not a bit (1, 0, true or false)"},
      {"too long", 5, std::string(300, 'x'),
       "column 's' (varchar(255)): the value is too long for the column (300 bytes, at most 255)"},
      {"too many digits", 8, std::string("100000000000000"),
       "column 'm' (decimal(18,4)): the value is out of the column's range"},
  };
  auto load = c->start_bulk_load(table);
  ASSERT_TRUE(load) << load.error();
  // While a load is open, execute is refused rather than interleaving another request on the
  // connection.
  EXPECT_EQ(c->execute("SELECT 1").error(), "a bulk load is still open on this connection");
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto row = good(1);
    row[k.column] = k.value;
    EXPECT_EQ((*load)->send_row(row).error(), k.error);
  }
  // A row with 1 value for the load's 10 columns is refused by its count alone.
  EXPECT_EQ((*load)->send_row({std::int64_t{1}}).error(), "the row has 1 values for 10 columns");
  // The refused rows are not in the load; the others are.
  ASSERT_TRUE((*load)->send_row(good(5)));
  auto loaded = (*load)->finish();
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*loaded, 1u);
  EXPECT_EQ(rows_of(*c, "SELECT k FROM " + table), std::vector<std::string>{"5"});

  // The server refuses at the end: nothing of the load is stored.
  load = c->start_bulk_load(table);
  ASSERT_TRUE(load);
  ASSERT_TRUE((*load)->send_row(good(6)));
  auto null_key = good(7);
  null_key[9] = std::monostate{};
  ASSERT_TRUE((*load)->send_row(null_key));
  EXPECT_EQ((*load)->finish().error(),
            "Cannot insert the value NULL into column 'k', table 'dv_test.dbo.load ]me'; column "
            "does not allow nulls. INSERT fails.");
  EXPECT_EQ(rows_of(*c, "SELECT k FROM " + table), std::vector<std::string>{"5"});

  // Abandoned loads load nothing: one whose rows were all still buffered,
  // and one whose first packets had left.
  {
    // This handle goes out of scope with its single row never sent.
    auto small = c->start_bulk_load(table);
    ASSERT_TRUE(small);
    ASSERT_TRUE((*small)->send_row(good(8)));
  }
  {
    auto big = c->start_bulk_load(table);
    ASSERT_TRUE(big);
    // 500 rows make enough data for some packets to leave before this handle is dropped.
    for (int r = 0; r < 500; ++r) ASSERT_TRUE((*big)->send_row(good(9)));
  }
  // Neither abandoned load stored a row, and the connection still answers queries afterwards.
  EXPECT_EQ(rows_of(*c, "SELECT k FROM " + table), std::vector<std::string>{"5"});
  EXPECT_EQ(peer.events("ignored").size(), 1u);
  EXPECT_EQ(peer.events("attention").size(), 1u);
  std::vector<double> loaded_rows;
  for (const auto& e : peer.events("bulk_load")) {
    // A failed load is recorded as -1. The three events for four loads are: the first stored 1
    // row, the NULL-key load failed, and one abandoned load ended with 0 rows.
    loaded_rows.push_back(e.find("ok")->as_bool() ? e.find("rows")->to_f64() : -1);
  }
  EXPECT_EQ(loaded_rows, (std::vector<double>{1, -1, 0}));

  // The server refuses these at start_bulk_load, and its message is passed through as the error.
  struct Refusal {
    const char* name;
    std::string table;
    std::string error;
  } refusals[] = {
      {"no such table", "[nope]", "Invalid object name 'nope'."},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(c->start_bulk_load(r.table).error(), r.error);
  }
  // After the refused start the table is unchanged, still holding its single row.
  EXPECT_EQ(rows_of(*c, "SELECT COUNT(*) AS c FROM " + table), std::vector<std::string>{"1"});
}

// --close-on-bulk makes the peer drop the connection during the load. finish reports the closed
// connection, and every later request fails with the same text instead of being sent.
TEST(TdsBulkLoad, AConnectionLostAtTheEndFailsTheLoadAndWhatFollows) {
  TdsPeer peer(with({"--close-on-bulk"}, trusted_cert()));
  auto c = open_client(peer.port());
  ASSERT_TRUE(run(*c, "CREATE TABLE [t] ([n] BIGINT NULL)"));
  auto load = c->start_bulk_load("[t]");
  ASSERT_TRUE(load) << load.error();
  ASSERT_TRUE((*load)->send_row({std::int64_t{1}}));
  EXPECT_EQ((*load)->finish().error(), "the server closed the connection");
  EXPECT_EQ(c->execute("ROLLBACK TRANSACTION").error(), "the server closed the connection");
  // The peer logs exactly one fault, the forced close.
  EXPECT_EQ(peer.events("fault").size(), 1u);
}

}  // namespace
}  // namespace dv::db
