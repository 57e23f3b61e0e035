/*
 * Covers the steps that inspect a CSV file before loading: byte decoding with encoding detection,
 * line counting, delimiter scoring, header guessing and the structure check. It then tests
 * validate_csv_file, which combines them into one result that is serialized to JSON. Every
 * validation outcome, a missing file included, is reported inside that result and not as an error,
 * and fields for steps never reached stay null. The last test walks the fixture directory and
 * expects files whose names start with pass_ to validate and those starting with fail_ to be
 * refused.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inspect/csv_structure.h"
#include "inspect/csv_validation.h"
#include "inspect/delimiter_detection.h"
#include "inspect/header_detection.h"
#include "inspect/text_decode.h"
#include "model/inspect.h"
#include "test_files.h"

namespace dv::inspect {
namespace {

using testing::fixture;
using testing::TempDir;

TEST(DecodeText, ChoosesEncodingByMarkThenByValidity) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string text;
    std::string encoding;
  };
  // A leading byte-order mark chooses the encoding first; without one, text that is not valid
  // UTF-8 as a whole is read as windows-1252, and bytes that cannot be decoded become the
  // replacement character.
  const std::vector<Case> cases = {
      {"plain utf-8", "a,b\n", "a,b\n", "UTF-8"},
      {"utf-8 mark dropped, bad byte replaced", "\xEF\xBB\xBFx\xFFy", "x\xEF\xBF\xBDy", "UTF-8"},
      {"only a utf-8 mark", "\xEF\xBB\xBF", "", "UTF-8"},
      {"utf-16le with a pair and a lone surrogate", std::string("\xFF\xFE" "a\0\x3D\xD8\x00\xDE\x00\xD8", 10),
       "a\xF0\x9F\x98\x80\xEF\xBF\xBD", "UTF-16LE"},
      {"utf-16be, odd tail byte", std::string("\xFE\xFF\0b\0", 5), "b\xEF\xBF\xBD", "UTF-16BE"},
      {"two bytes of a utf-8 mark are not a mark", "\xEF\xBB", "\xC3\xAF\xC2\xBB",
       "windows-1252 (detected)"},
      {"windows-1252 letters and the euro sign", "Jos\xE9 \x80", "Jos\xC3\xA9 \xE2\x82\xAC",
       "windows-1252 (detected)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = decode_bytes(c.bytes);
    EXPECT_EQ(d.text, c.text);
    EXPECT_EQ(d.encoding, c.encoding);
  }
}

TEST(DecodeText, LinesFollowLineFeeds) {
  // A final line with no line feed still counts, and a \r\n pair counts once.
  EXPECT_EQ(count_lines(""), 0u);
  EXPECT_EQ(count_lines("\n"), 1u);
  EXPECT_EQ(count_lines("a\n\nb"), 3u);
  EXPECT_EQ(count_lines("a\r\nb\r\n"), 2u);
  // first_lines drops a \r only when it comes before \n, keeps a lone \r inside the line, stops at
  // the limit, and gives no empty line after a final line feed.
  EXPECT_EQ(first_lines("a\r\nb\rc\n\nd", 3), (std::vector<std::string_view>{"a", "b\rc", ""}));
  EXPECT_EQ(first_lines("\n", 5), (std::vector<std::string_view>{""}));
}

TEST(DetectDelimiter, ScoresCandidates) {
  struct Case {
    const char* name;
    std::string text;
    char expected;
  };
  // More fields per line outrank fewer and an inconsistent count loses; quoted delimiters do not
  // count, ties keep the earlier candidate, the comma is the fallback, and only the first five
  // lines are read, blank ones included.
  const std::vector<Case> cases = {
      {"semicolons, comma finds one field", "a;b;c\n1;2;3\n", ';'},
      {"two commas lose to three semicolons", "a,b\nc;d;e\n", ';'},
      {"tabs", "a\tb\n1\t2\n", '\t'},
      {"bars beat an inconsistent comma", "a,b|c|d\n1|2|3\n4|5|6\n", '|'},
      {"quoted commas are one field", "\"a,b\";c;d\n\"1,2\";3;4\n", ';'},
      {"nothing splits: comma", "abc\ndef\n", ','},
      {"empty text: comma", "", ','},
      {"equal scores keep the earlier candidate", "a,b;c\n", ','},
      {"only five lines are looked at", "a\nb\nc\nd\ne\nf|g|h\n", ','},
      {"blank lines count towards the five", "\n \na;b\n", ';'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detect_delimiter(c.text), c.expected);
  }
}

TEST(GuessHasHeader, AnyNonNumericPieceIsAHeader) {
  struct Case {
    std::string line;
    char delimiter;
    bool expected;
  };
  // Each piece is tested as a number after trimming: a blank piece does not make a header, a
  // quoted number does, and a line without the delimiter is a single piece.
  const std::vector<Case> cases = {
      {"1,2.5,-3e2", ',', false}, {"id,2020", ',', true},     {" , ,7", ',', false},
      {"NaN;inf;+1.", ';', false}, {"\"1\",2", ',', true},     {"1e,2", ',', true},
      {"", ',', false},            {"1|x", ',', true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(guess_has_header(c.line, c.delimiter), c.expected);
  }
}

// Builds n copies of line, each ending with a line feed.
std::string records(std::size_t n, const std::string& line) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += line + "\n";
  return out;
}

TEST(CheckCsvStructure, ToleratesOneFieldAndAFifthOfRecords) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // empty: passes
  };
  // Records within one field of the expected count are fine; a file fails when more than a fifth
  // differ by more, so 20 of 100 pass and 21 fail, the header is not counted as a record, and
  // records after the first 100 are never examined.
  const std::vector<Case> cases = {
      {"one field off either way", "h\n1,2,3\n1,2\n1,2,3,4\n", ""},
      {"expected 1 accepts 2", "h\n1\n1,2\n", ""},
      {"4 records, one off by two",
       "h\n1,2,3\n1,2,3\n1,2,3\n1\n",
       "Too many lines with inconsistent field counts. Expected around 3 fields, but 1 out of 4 "
       "lines had different counts"},
      {"100 records, 20 bad pass", "h\n" + records(80, "1,2,3") + records(20, "1"), ""},
      {"100 records, 21 bad fail", "h\n" + records(79, "1,2,3") + records(21, "1"),
       "Too many lines with inconsistent field counts. Expected around 3 fields, but 21 out of "
       "100 lines had different counts"},
      {"damage after record 100 is not seen", "h\n" + records(100, "1,2,3") + records(50, "1"),
       ""},
      {"header only", "a,b,c\n", "No valid CSV records found"},
      {"empty lines are no records", "\n\n", "No valid CSV records found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = check_csv_structure(c.text, ',');
    EXPECT_EQ(r ? std::string() : r.error(), c.error);
  }
}

TEST(ValidateCsvFile, ReportsEveryOutcomeInsideTheResult) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::string> delimiter;
    std::string json;
  };
  // estimated_rows counts lines including the header and a blank line; a delimiter given by the
  // caller is used without detection, only its first character, and an empty one means the comma.
  const std::vector<Case> cases = {
      {"valid semicolons", "id;name\n1;a\n2;b\n", std::nullopt,
       R"({"is_valid":true,"error":null,"detected_delimiter":";","detected_encoding":"UTF-8","estimated_rows":3,"has_header":true})"},
      {"zero bytes", "", std::nullopt,
       R"({"is_valid":false,"error":"File is empty","detected_delimiter":null,"detected_encoding":"UTF-8","estimated_rows":null,"has_header":null})"},
      {"only a utf-16 mark", "\xFF\xFE", std::nullopt,
       R"({"is_valid":false,"error":"File is empty","detected_delimiter":null,"detected_encoding":"UTF-16LE","estimated_rows":null,"has_header":null})"},
      {"only a line feed", "\n", std::nullopt,
       R"({"is_valid":false,"error":"CSV structure validation failed: No valid CSV records found","detected_delimiter":",","detected_encoding":"UTF-8","estimated_rows":1,"has_header":false})"},
      {"blank line counted, numeric first line", "1,2\n\n3,4", std::nullopt,
       R"({"is_valid":true,"error":null,"detected_delimiter":",","detected_encoding":"UTF-8","estimated_rows":3,"has_header":false})"},
      {"empty delimiter text is the comma", "a;b\n1;2\n", std::string(""),
       R"({"is_valid":true,"error":null,"detected_delimiter":",","detected_encoding":"UTF-8","estimated_rows":2,"has_header":true})"},
      {"only the first character counts", "a;b\n1;2\n", std::string(";,"),
       R"({"is_valid":true,"error":null,"detected_delimiter":";","detected_encoding":"UTF-8","estimated_rows":2,"has_header":true})"},
      {"a quote as delimiter is refused, not read", "a\"b\n1\"2\n", std::string("\""),
       R"({"is_valid":false,"error":"CSV structure validation failed: Parse error at line 1: the delimiter cannot be a quote or a line break","detected_delimiter":"\"","detected_encoding":"UTF-8","estimated_rows":2,"has_header":true})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = dir.write("f.csv", c.bytes);
    // Every case writes the same f.csv, so each validation sees only its own bytes.
    EXPECT_EQ(serialize_validation_result(validate_csv_file(path, c.delimiter)), c.json);
  }
  // A missing file stops before decoding, so even the encoding stays null.
  EXPECT_EQ(serialize_validation_result(validate_csv_file(dir.path() / "missing.csv", {})),
            R"({"is_valid":false,"error":"File does not exist","detected_delimiter":null,"detected_encoding":null,"estimated_rows":null,"has_header":null})");
  // Passing the directory itself makes the read fail; only the start of the error text is
  // compared.
  auto unreadable = validate_csv_file(dir.path(), {});
  EXPECT_FALSE(unreadable.is_valid);
  EXPECT_EQ(unreadable.error.value_or("").rfind("Failed to read file: Is a directory (os error 21)", 0), 0u);
}

TEST(ValidateCsvFile, CorpusVerdictFollowsFileName) {
  // Only these files also have their encoding checked; any other pass_ or fail_ file is judged by
  // its verdict alone.
  const std::vector<std::pair<std::string, std::string>> expected_encoding = {
      {"pass_semicolon.csv", "UTF-8"},
      {"pass_windows1252.csv", "windows-1252 (detected)"},
      {"pass_bom_tab.csv", "UTF-8"},
      {"fail_inconsistent.csv", "UTF-8"},
      {"fail_header_only.csv", "UTF-8"},
      {"fail_only_line_feed.csv", "UTF-8"},
      {"fail_empty.csv", "UTF-8"},
  };
  std::size_t seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(fixture(""))) {
    std::string name = entry.path().filename().string();
    bool pass = name.rfind("pass_", 0) == 0;
    // Files named neither pass_ nor fail_ are skipped.
    if (!pass && name.rfind("fail_", 0) != 0) continue;
    SCOPED_TRACE(name);
    ++seen;
    auto r = validate_csv_file(entry.path(), {});
    EXPECT_EQ(r.is_valid, pass) << r.error.value_or("");
    for (const auto& [file, encoding] : expected_encoding) {
      if (file == name) {
        EXPECT_EQ(r.detected_encoding, encoding);
      }
    }
  }
  // At least the listed files must have been found, so an empty or wrong fixture directory cannot
  // pass unnoticed.
  EXPECT_GE(seen, expected_encoding.size());
}

}  // namespace
}  // namespace dv::inspect
