/*
 * Runs analyze_csv_file over small files written to a temporary directory and checks the columns,
 * preview rows, row count, file size and encoding it reports. Short files are counted exactly,
 * longer ones get a row estimate, and files over streaming_threshold_bytes are read as a stream
 * that skips records it cannot decode. A failed analysis comes back as an error text, and each
 * failure case checks only how that text starts.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inspect/csv_analysis.h"
#include "model/inspect.h"
#include "test_files.h"

namespace dv::inspect {
namespace {

using testing::TempDir;

// Serializes only the preview rows; in the expected texts the keys of each record appear in sorted
// order, which is why Column4 comes before a.
std::string rows_json(const PreviewResult& r) { return json::to_text(r.rows); }

TEST(AnalyzeCsvFile, InMemoryPass) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
    CsvAnalysisRequest request;  // file_path filled in below
    std::string headers;         // names of the columns, joined by "|"
    std::string rows;
    std::uint64_t total_rows;
    std::string encoding;
  };
  // In the first case the record 1,2,3,4,5 is wider than the header, so its fourth and fifth
  // fields get Column4 and Column5, the repeated name a holds the later value 3, the blank lines
  // are not records, and the short record x fills only a. The delimiter ;x splits on its first
  // character only.
  const std::vector<Case> cases = {
      {"wide and narrow records, repeated names, blank lines",
       "a,b,a\n1,2,3,4,5\n\n\nx\n", {}, "a|b|a", R"([{"Column4":"4","Column5":"5","a":"3","b":"2"},{"a":"x"}])", 2,
       "UTF-8"},
      {"byte-order mark kept out of the first name", "\xEF\xBB\xBFid;v\n1;\" q \"\n",
       {.delimiter = ";x"}, "id|v", R"([{"id":"1","v":" q "}])", 1, "UTF-8"},
      {"no header row", "1,2\n3,4\n", {.has_headers = false}, "Column1|Column2",
       R"([{"Column1":"1","Column2":"2"},{"Column1":"3","Column2":"4"}])", 2, "UTF-8"},
      {"empty file with a header row", "", {}, "", "[]", 0, "UTF-8"},
      {"exactly preview_rows records keep an exact count", "h\n1\n2\n", {.preview_rows = 2}, "h",
       R"([{"h":"1"},{"h":"2"}])", 2, "UTF-8"},
      {"windows-1252 text", "n\nJos\xE9\n", {}, "n", R"([{"n":"José"}])", 1,
       "windows-1252 (detected)"},
  };
  // Each case is copied so file_path can be set on the copy while cases stays const; every case
  // rewrites the same f.csv.
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    c.request.file_path = dir.write("f.csv", c.bytes).string();
    auto r = analyze_csv_file(c.request);
    ASSERT_TRUE(r) << r.error();
    std::string names;
    for (const auto& col : r->columns) names += (names.empty() ? "" : "|") + col.name;
    EXPECT_EQ(names, c.headers);
    EXPECT_EQ(rows_json(*r), c.rows);
    EXPECT_EQ(r->total_rows, c.total_rows);
    // file_size is the byte count on disk, so in the second case it includes the byte-order mark.
    EXPECT_EQ(r->file_size, c.bytes.size());
    EXPECT_EQ(r->encoding, c.encoding);
  }
}

TEST(AnalyzeCsvFile, EstimatesLongFiles) {
  TempDir dir;
  // Ten rows of "ab","cde": row size 4 + 5 = 9, divisor 19.
  std::string text = "x,y\n";
  while (text.size() < 1900) text += "ab,cde\n";
  // The loop stops one record past 1900 bytes (4 + 271 * 7 = 1901), so resize cuts off the last
  // line feed and the next line turns the final character into one, leaving a file that ends in a
  // line break.
  text.resize(1900);
  text.back() = '\n';
  auto path = dir.write("long.csv", text).string();
  auto r = analyze_csv_file({.file_path = path, .preview_rows = 10});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->rows.size(), 10u);
  // With ten preview rows the estimate is 1900 / 19 = 100, not the 271 records actually written.
  EXPECT_EQ(r->total_rows, 100u);
  auto none = analyze_csv_file({.file_path = path, .preview_rows = 0});
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->rows.empty());
  EXPECT_EQ(none->total_rows, 19u);  // 1900 / 100
  // The analysis sees the first 1000 rows; the preview may hold more.
  std::string many = "n\n";
  for (int i = 0; i < 1500; ++i) many += std::to_string(i) + "\n";
  auto big = analyze_csv_file({.file_path = dir.write("many.csv", many).string(), .preview_rows = 5000});
  ASSERT_TRUE(big) << big.error();
  // preview_rows is above the 1500 records, so every record is returned and counted exactly, yet
  // the column type still comes from the first 1000 only.
  EXPECT_EQ(big->rows.size(), 1500u);
  EXPECT_EQ(big->total_rows, 1500u);
  EXPECT_EQ(big->columns[0].type, "integer");
}

TEST(AnalyzeCsvFile, Failures) {
  TempDir dir;
  auto empty = dir.write("empty.csv", "").string();
  // 0xC3 as the delimiter splits the two bytes of "é".
  auto split = dir.write("split.csv", "a\n\xC3\xA9\n").string();
  struct Case {
    const char* name;
    CsvAnalysisRequest request;
    std::string error_prefix;
  };
  const std::vector<Case> cases = {
      {"missing file", {.file_path = (dir.path() / "nope.csv").string()},
       "Failed to read file metadata: No such file or directory (os error 2)"},
      {"empty file without a header row", {.file_path = empty, .has_headers = false},
       "Failed to read first record to determine column count"},
      {"unreadable record in memory", {.file_path = split, .delimiter = "\xC3\x83"},
       "Error reading row 1: invalid UTF-8"},
      {"a quote cannot be the delimiter", {.file_path = empty, .delimiter = "\""},
       "Unsupported delimiter"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = analyze_csv_file(c.request);
    ASSERT_FALSE(r);
    // rfind at position 0 only tests whether the error starts with the expected prefix, so the
    // text after it may vary.
    EXPECT_EQ(r.error().rfind(c.error_prefix, 0), 0u) << r.error();
  }
}

TEST(AnalyzeCsvFile, StreamsFilesOverTheThreshold) {
  TempDir dir;
  // A sparse tail of spaces after the records takes the file over the
  // threshold without writing 50 MB of records.
  std::string head = "a,b\n1,x\n\xFF,y\n2,z\n";
  auto path = dir.path() / "big.csv";
  {
    std::ofstream out(path, std::ios::binary);
    out << head;
  }
  // resize_file extends the file one byte past the threshold without writing the tail by hand.
  std::filesystem::resize_file(path, streaming_threshold_bytes + 1);
  auto r = analyze_csv_file({.file_path = path.string(), .preview_rows = 2});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->encoding, "UTF-8 (streaming)");
  // The bad record is skipped but counted; the third record passes the limit.
  EXPECT_EQ(rows_json(*r), R"([{"a":"1","b":"x"}])");
  EXPECT_EQ(r->total_rows, (streaming_threshold_bytes + 1) / (6 + 10));
  // At exactly streaming_threshold_bytes the file is read whole, so the byte that the stream
  // skipped now makes the whole text decode as windows-1252.
  std::filesystem::resize_file(path, streaming_threshold_bytes);
  auto at = analyze_csv_file({.file_path = path.string(), .preview_rows = 1});
  ASSERT_TRUE(at) << at.error();
  EXPECT_EQ(at->encoding, "windows-1252 (detected)");
}

}  // namespace
}  // namespace dv::inspect
