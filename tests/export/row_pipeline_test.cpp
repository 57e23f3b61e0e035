// The row pipeline of the CSV-input exports over blocks of records: rows
// come out in input order with their own record numbers, unreadable ones
// are counted where they stand, and the first failing row ends the run
// with the rows before it written, however the blocks fall.
#include "export/row_pipeline.h"

#include <gtest/gtest.h>

#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "csv/block_reader.h"
#include "csv/record_text.h"
#include "export_test_support.h"

namespace dv::exports {
namespace {

// emit takes the lock so that calls from more than one thread cannot race on payloads. The test
// reads payloads only after run_export_rows returns.
class CollectingSink final : public EventSink {
 public:
  void emit(std::string_view, JsonText payload) override {
    std::lock_guard lock(mutex_);
    payloads.push_back(payload.text());
  }
  std::mutex mutex_;
  std::vector<std::string> payloads;
};

// "{row}:{first field}" per row; fails at `fail_row`.
class EchoFormatter final : public RowFormatter {
 public:
  // Rows are numbered from 1, so a fail_row of 0 never matches and the formatter never fails.
  explicit EchoFormatter(std::uint64_t fail_row) : fail_row_(fail_row) {}
  std::optional<RowFailure> format(std::span<const std::string_view> fields, std::uint64_t row,
                                   std::string& out) override {
    // The "row:" prefix is written before the failure check, so a failing row leaves partial text
    // in `out`. The expected file ends before that row, so this text must not reach the output.
    out += std::to_string(row) + ":";
    if (row == fail_row_) return RowFailure{"boom at row " + std::to_string(row), "boom"};
    out += std::string(fields.empty() ? "" : fields[0]) + "\n";
    return std::nullopt;
  }

 private:
  std::uint64_t fail_row_;
};

TEST(RowPipeline, RowsKeepTheirOrderNumbersAndAccountingAcrossBlocks) {
  // Block sizes range from one mebibyte down to 16 bytes, which is smaller than most records.
  struct Case {
    const char* name;
    std::uint64_t rows;
    std::vector<std::uint64_t> unreadable;  // record numbers whose text is not UTF-8
    std::uint64_t fail_row;                 // 0: none
    std::size_t block_bytes;
  } cases[] = {
      {"one block", 250, {7}, 0, 1 << 20},
      {"unreadable rows in many blocks", 3000, {1, 1024, 1025, 2049, 3000}, 0, 512},
      {"a failure in a later block", 5000, {10, 2400}, 2500, 4096},
      {"records larger than a block", 300, {150}, 0, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    // Every tenth record spans two lines, so record and line numbers part.
    std::string input = "v\n";
    std::string expected;
    std::vector<std::string> messages;
    std::uint64_t line = 2;
    std::uint64_t written = 0;
    for (std::uint64_t r = 1; r <= c.rows; ++r) {
      // A bad value holds a byte that is not valid UTF-8. Its record must be counted as dropped
      // and warned about, never formatted.
      bool bad = std::find(c.unreadable.begin(), c.unreadable.end(), r) != c.unreadable.end();
      std::string value = (bad ? "caf\xE9" : "v") + std::to_string(r);
      // Every tenth value has an embedded newline and is quoted, so it spans two lines. The echoed
      // field keeps the newline, for example "10:v10\nnext".
      if (r % 10 == 0) value += "\nnext";
      input += r % 10 == 0 ? "\"" + value + "\"\n" : value + "\n";
      // Nothing at or after fail_row is expected, neither output nor warnings. With fail_row 2500
      // and unreadable rows 10 and 2400, 2499 - 2 = 2497 rows are written.
      if (c.fail_row == 0 || r < c.fail_row) {
        if (bad) {
          messages.push_back("⚠️ Error reading row " + std::to_string(r) +
                             ": invalid UTF-8 in field 0 of the record on line " +
                             std::to_string(line));
        } else {
          expected += std::to_string(r) + ":" + value + "\n";
          ++written;
        }
      }
      line += r % 10 == 0 ? 2 : 1;
    }
    test::write_file(dir.file("in.csv"), input);

    FileExportRun run;
    auto input_file = csv::FileSource::open(dir.file("in.csv"));
    ASSERT_TRUE(input_file);
    run.input = std::make_unique<csv::FileSource>(std::move(*input_file));
    // Small blocks, so that records fall on every kind of block edge.
    run.blocks = std::make_unique<csv::BlockReader>(*run.input, ',', true, c.block_bytes);
    // Consumes the header record first, so row 1 is the first data record.
    ASSERT_TRUE(read_source_column_names(*run.blocks, true));
    auto output = ExportOutputFile::open(dir.file("out"), false);
    ASSERT_TRUE(output);
    run.output.emplace(std::move(*output));
    CollectingSink events;
    FileExportProgress progress(events, "start", "end");
    progress.set_total(c.rows);

    // Warnings for unreadable rows go to standard output and are compared exactly, one line each,
    // in row order.
    testing::internal::CaptureStdout();
    auto ending = run_export_rows(
        run, progress, [&] { return std::make_unique<EchoFormatter>(c.fail_row); },
        dir.file("out"));
    const std::string console = testing::internal::GetCapturedStdout();
    // The output is finished before the file is read back.
    ASSERT_TRUE(run.output->finish());

    if (c.fail_row != 0) {
      ASSERT_TRUE(ending.has_value());
      EXPECT_EQ(ending->message, "boom at row " + std::to_string(c.fail_row));
      EXPECT_EQ(ending->error, "boom");
      // total_rows_processed counts only written rows, never dropped ones.
      EXPECT_EQ(ending->total_rows_processed, written);
    } else {
      EXPECT_FALSE(ending.has_value());
    }
    EXPECT_EQ(run.written, written);
    EXPECT_EQ(run.dropped, messages.size());
    EXPECT_EQ(test::read_file(dir.file("out")), expected);
    std::string want_console;
    for (const std::string& m : messages) want_console += m + "\n";
    EXPECT_EQ(console, want_console);
    // One progress event per 100 written rows, and none for the "start" and "end" texts. For
    // example, 2497 written rows give 24 events, the last being "Processing row 2400 of 5000".
    ASSERT_EQ(events.payloads.size(), written / 100);
    if (!events.payloads.empty()) {
      std::uint64_t last = written / 100 * 100;
      EXPECT_NE(events.payloads.back().find("\"Processing row " + std::to_string(last) + " of " +
                                            std::to_string(c.rows) + "\""),
                std::string::npos)
          << events.payloads.back();
    }
  }
}

// A record copied as it came in must be exactly what splitting, trimming
// and laying it out again would give; the common shapes must be copied.
TEST(RowPipeline, OnlyRecordsInTheExportFormAreCopiedAsTheyStand) {
  const csv::RecordText layout(',');
  // The long way to a record's layout: split it, require exactly n fields, extract them with
  // record_fields and lay them out again. Any step that disagrees gives nullopt.
  auto laid_out = [&](std::string_view raw, std::size_t n) -> std::optional<std::string> {
    csv::Record record;
    csv::split_record(raw, ',', record);
    std::vector<std::string_view> fields;
    if (record.size() != n || !record_fields(record, 1, fields)) return std::nullopt;
    std::string out;
    layout.append(out, fields);
    return out;
  };
  struct Case {
    const char* raw;
    std::size_t fields;
    bool copied;
  } cases[] = {
      {"1,Noah,Walker,,81.94", 5, true},
      {"1,\"mixed, \"\"quoted\"\"\nand broken\",x", 3, true},
      {"Zo\xC3\xAB,Chlo\xC3\xA9", 2, true},
      {"a,b", 3, false},
      {"a,b,c", 2, false},
      {" a,b", 2, false},
      {"a,b\xC2\xA0", 2, false},
      {"\"a\",b", 2, false},
      {"\" a,\",b", 2, false},
      {"a\"b,c", 2, false},
      {"\"ab\"c,d", 2, false},
      {"\"unterminated,x", 2, false},
      {"caf\xE9,x", 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.raw)));
    // A copied record must equal its own layout plus the newline. The rejected shapes include
    // wrong field counts, surrounding spaces, needless or broken quoting, and text that is not
    // UTF-8.
    EXPECT_EQ(record_is_in_export_form(c.raw, c.fields), c.copied);
    if (c.copied) EXPECT_EQ(laid_out(c.raw, c.fields), std::string(c.raw) + "\n");
  }
  // Whatever the bytes of a record as the block reader cuts it, a copied
  // record is its own layout.
  auto one_record = [](const std::string& text) -> std::optional<std::string> {
    csv::StringSource source(text);
    // has_headers is false, so the single record is not taken as a header. Texts that cut into
    // zero records or several are skipped.
    csv::BlockReader reader(source, ',', false);
    csv::RecordBlock block;
    auto got = reader.next(block);
    if (!got || !*got || block.records.size() != 1) return std::nullopt;
    return std::string(block.record(0));
  };
  const std::vector<std::string> pieces = {"a",  ",",        "\"",       "\"\"", " ", "\r",
                                           "\n", "\xC3\xA9", "\xC2\xA0", "\xFF", "\t"};
  // Fixed seeds give the same random inputs on every run.
  std::mt19937 rng(11);
  int copied = 0;
  for (int n = 0; n < 20000; ++n) {
    std::string text;
    // k counts down from rng() % 12 to 0, so each text has 1 to 12 pieces.
    for (int k = static_cast<int>(rng() % 12); k >= 0; --k) text += pieces[rng() % pieces.size()];
    const std::optional<std::string> cut = one_record(text);
    if (!cut) continue;
    const std::string& raw = *cut;
    for (std::size_t fields = 1; fields <= 4; ++fields) {
      if (!record_is_in_export_form(raw, fields)) continue;
      ++copied;
      SCOPED_TRACE(testing::PrintToString(raw));
      ASSERT_EQ(laid_out(raw, fields), raw + "\n");
    }
  }
  // Ensures the property was checked on enough accepted records and did not hold only vacuously.
  EXPECT_GT(copied, 1000);
}

// The quick way to a readable record's fields (views, trimmed in place)
// gives what the long way gives.
TEST(RowPipeline, ReadableRecordsSplitTheSameEitherWay) {
  const std::vector<std::string> pieces = {"a",  ",",        ";",        "\"", "\"\"", " ",
                                           "\t", "\xC2\xA0", "\xC3\xA9", "\n", "\r"};
  std::mt19937 rng(3);
  for (int n = 0; n < 20000; ++n) {
    std::string raw;
    // Each text has 1 to 14 pieces and is tried with both delimiters, since ';' is also among the
    // pieces.
    for (int k = static_cast<int>(rng() % 14); k >= 0; --k) raw += pieces[rng() % pieces.size()];
    for (char delimiter : {',', ';'}) {
      SCOPED_TRACE(testing::PrintToString(raw) + " delimiter " + delimiter);
      csv::Record record;
      csv::split_record(raw, delimiter, record);
      std::vector<std::string_view> want;
      ASSERT_TRUE(record_fields(record, 1, want));
      std::vector<std::string_view> split;
      std::string unquoted;
      std::vector<std::string_view> got;
      // The quick way splits straight into views and trims them with trim_fields. It must match
      // the fields that record_fields extracts from the full Record.
      csv::split_record_views(raw, delimiter, split, unquoted);
      trim_fields(split, got);
      ASSERT_EQ(got, want);
    }
  }
}

}  // namespace
}  // namespace dv::exports
