// The Excel-to-CSV export through the headless host: source names and cell
// texts, the CSV layout, progress, the failures before the rows (which
// leave no file) and the write faults after them (which remove it).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../xlsx/workbook_fixtures.h"
#include "export_test_support.h"
#include "model/json/writer.h"

namespace dv::test {
namespace {

namespace fs = std::filesystem;

std::string quoted(const std::string& s) {
  std::string out;
  // Produces s as a quoted JSON string literal, with escapes, for splicing into request text.
  json::append_quoted(out, s);
  return out;
}

std::string rules(const std::vector<std::string>& names) {
  // One rule per name, each imported and not pseudonymised; the comma goes before every rule
  // except the first. For example, {"A"} gives
  // [{"name":"A","should_import":true,"should_pseudonymize":false}].
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i)
    out += std::string(i ? "," : "") + R"({"name":)" + quoted(names[i]) +
           R"(,"should_import":true,"should_pseudonymize":false})";
  return out + "]";
}

// An Excel export config; `extra` holds further members.
std::string config(const std::string& in, const std::string& out, const std::string& columns,
                   const std::string& extra = R"("has_headers":true)") {
  // The delimiter is always ';'. columns and extra are spliced in as raw text, so they must
  // already be valid JSON.
  return R"({"input_file_path":)" + quoted(in) + R"(,"output_file_path":)" + quoted(out) +
         R"(,"delimiter":";","include_headers":true,"columns":)" + columns + "," + extra + "}";
}

std::string request(int id, const std::string& config) {
  // run_host matches replies to requests by this id.
  return R"({"id":)" + std::to_string(id) + R"(,"cmd":"streaming_excel_export","args":{"config":)" +
         config + "}}";
}

std::string text_of(const json::Value& ok, const char* key) {
  const json::Value* v = ok.find(key);
  return v != nullptr && v->is_string() ? v->as_string() : "<none>";
}

const json::Value& ok_of(const HostRun& run, int id) {
  // Returns the reply's "ok" member. If there is none, for example when the reply has "err", it
  // records a non-fatal failure showing the reply and the host's stderr. It then returns a static
  // null value, which lives past the call, so the caller's is_object assertion stops that case.
  const json::Value& answer = reply(run, id);
  static const json::Value none;
  if (answer.find("ok") == nullptr) {
    ADD_FAILURE() << json::to_string(answer) << run.err;
    return none;
  }
  return *answer.find("ok");
}

TEST(ExcelExport, SourceNamesAndCellTexts) {
  struct Case {
    const char* name;
    std::string file;
    std::string columns;
    std::string extra;
    std::string output;
    std::uint64_t rows;
  };
  const std::vector<Case> cases = {
      {"typed cells as texts, comma-separated whatever the delimiter, a rule the sheet lacks",
       workbook("people.xlsx"), rules({"Name", "Age", "Joined", "Active", "Score", "Missing"}),
       R"("has_headers":true)",
       "Name,Age,Joined,Active,Score,Missing\nAlice,30,2023-03-15T00:00:00Z,true,12.5,\n"
       "Bob,41,2023-03-15T18:00:00Z,false,3,\n\"Cara, \"\"C\"\"\",,,,,\n",
       3},
      {"no header row: Column_1 is the range's first column, a gap row is empty",
       workbook("offset.xlsx"), rules({"Column_1", "Column_3"}), R"("has_headers":false)",
       "Column_1,Column_3\nid_code,when\na1,\n,\na3,2024-01-15T10:30:00Z\n", 4},
      {"header cells: untrimmed texts, defaults, numbers, errors, dates, the later twin",
       workbook("preview.xlsx"),
       rules({"Column_2", "  Age  ", "2024", "Error", "Dup", "2023-03-15T18:00:00Z", "Column_10"}),
       R"("has_headers":true)",
       "Column_2,  Age  ,2024,Error,Dup,2023-03-15T18:00:00Z,Column_10\n"
       ",30,45000,Error,second,12.5,beyond header\n,12,45000.5,,,3,\n,abc,45000.3333333,,,,\n",
       3},
      {"an OpenDocument sheet: ISO texts as stored, repeated rows and columns",
       workbook("people.ods"), rules({"Name", "When", "Took", "Column_4"}), R"("has_headers":true)",
       "Name,When,Took,Column_4\n\"Ann  Lee\nsecond line\",2023-03-15T18:00:00,PT01H30M00S,\n"
       "2.5,true,0.25,0.25\n2.5,true,0.25,0.25\nError,plain text,,\n",
       4},
      {"an Excel 97-2003 sheet in the 1904 calendar", workbook("mac1904.xls"),
       rules({"Name", "Age", "Joined", "Active", "Score"}), R"("has_headers":true)",
       "Name,Age,Joined,Active,Score\nAlice,30,2023-03-15T00:00:00Z,true,12.5\n"
       "Zoë ☃,-7,2023-03-15T18:00:00Z,false,1234567.891\n",
       2},
      {"a binary workbook: numbers and booleans as header texts, gap rows", workbook("raw.xlsb"),
       rules({"shared one", "42"}), R"("has_headers":true)",
       "shared one,42\n,\n2023-03-15T00:00:00Z,true\n,\n", 3},
      {"the 1904 calendar gives the same day", workbook("mac1904.xlsx"), rules({"day"}),
       R"("has_headers":true)", "day\n2023-03-15T00:00:00Z\n", 1},
      {"a sheet name wins over the index; a header-only sheet", workbook("people.xlsx"),
       rules({"total"}), R"("has_headers":true,"sheet_name":"Summary","sheet_index":9)", "total\n",
       0},
      {"an empty sheet by index", workbook("people.xlsx"), rules({"x"}),
       R"("has_headers":true,"sheet_index":2)", "x\n", 0},
  };
  // All cases run in one host process. Request ids equal the case indexes, and each case writes
  // its own output file.
  TempDir dir;
  std::vector<std::string> requests;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    requests.push_back(
        request(static_cast<int>(i), config(cases[i].file, dir.file("out" + std::to_string(i)),
                                            cases[i].columns, cases[i].extra)));
  }
  HostRun run = run_host(requests);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const json::Value& ok = ok_of(run, static_cast<int>(i));
    ASSERT_TRUE(ok.is_object());
    EXPECT_TRUE(ok.find("success")->as_bool()) << json::to_string(ok);
    // The count excludes the header row; people.xlsx, for example, gives 3.
    EXPECT_EQ(text_of(ok, "message"),
              "Successfully exported " + std::to_string(c.rows) + " rows from Excel");
    EXPECT_EQ(ok.find("total_rows_processed")->to_f64(), static_cast<double>(c.rows));
    EXPECT_TRUE(ok.find("error")->is_null());
    EXPECT_TRUE(ok.find("encryption_key_info")->is_null());
    // The output is compared byte for byte, including quoting and the final newline.
    EXPECT_EQ(read_file(dir.file("out" + std::to_string(i))), c.output);
  }
}

TEST(ExcelExport, ProgressOfALargeSheet) {
  TempDir dir;
  HostRun run = run_host(
      {request(1, config(workbook("big.xlsx"), dir.file("out.csv"), rules({"label", "n"})))});
  const json::Value& ok = ok_of(run, 1);
  ASSERT_TRUE(ok.is_object());
  EXPECT_TRUE(ok.find("success")->as_bool()) << json::to_string(ok);
  // 5000 rows with one event per 100 rows give 50 events; with start and end that makes 52. The
  // first row event is 100 of 5000, which is 2.0 percent.
  ASSERT_EQ(run.events.size(), 52u);  // start, one per 100 rows, end
  EXPECT_EQ(
      run.events.front(),
      R"({"current_row":0,"total_rows":0,"status":"Opening Excel file...","percentage":0.0})");
  EXPECT_EQ(
      run.events[1],
      R"({"current_row":100,"total_rows":5000,"status":"Processing row 100 of 5000","percentage":2.0})");
  EXPECT_EQ(
      run.events.back(),
      R"({"current_row":5000,"total_rows":5000,"status":"Export completed","percentage":100.0})");
  const std::vector<std::string> lines = split_lines(read_file(dir.file("out.csv")));
  // One header line plus 5000 data lines.
  ASSERT_EQ(lines.size(), 5001u);
  EXPECT_EQ(lines[1], "row 1,1");
  EXPECT_EQ(lines[5000], "row 5000,5000");
}

TEST(ExcelExport, FailuresBeforeTheRowsCreateNoFile) {
  struct Case {
    const char* name;
    std::string file;
    std::string extra;
    std::string message;
    std::string error;
    // Every case uses this single-column rule except the last, which asks for a pseudonymised
    // column.
    std::string columns = rules({"Name"});
  };
  const std::string no_such_sheet = "Xlsx error: the workbook has no sheet named 'Nope'";
  const std::string damaged =
      "Xlsx error: xl/worksheets/sheet1.xml: mismatched tag at line 1 column 257";
  const std::vector<Case> cases = {
      {"missing input", workbook("missing.xlsx"), R"("has_headers":true)",
       "Input Excel file not found", "Input Excel file not found"},
      {"not a workbook", workbook("not_a_zip.xlsx"), R"("has_headers":true)",
       "Failed to open Excel file: Xlsx error: Not a zip archive", "Xlsx error: Not a zip archive"},
      {"index equal to the number of sheets", workbook("people.xlsx"),
       R"("has_headers":true,"sheet_index":3)", "Sheet index out of range",
       "Sheet index out of range"},
      {"no sheets", workbook("no_sheets.xlsx"), R"("has_headers":true)",
       "No worksheets found in Excel file", "No worksheets found in Excel file"},
      {"a sheet name that names no sheet", workbook("people.xlsx"),
       R"("has_headers":true,"sheet_name":"Nope","sheet_index":0)",
       "Failed to read worksheet 'Nope': " + no_such_sheet, no_such_sheet},
      {"a damaged sheet", workbook("bad_xml.xlsx"), R"("has_headers":false)",
       "Failed to read worksheet 'B': " + damaged, damaged},
      {"a token-pseudonymised column without a key service", workbook("people.xlsx"),
       R"("has_headers":true)", "", "",
       R"([{"name":"Name","should_import":false,"should_pseudonymize":true}])"},
  };
  TempDir dir;
  // All requests run against an app config written into dir, which is also the host's resource
  // directory.
  write_app_config(dir.path(), std::nullopt);
  HostOptions options;
  options.resource_dir = dir.path().string();
  std::vector<std::string> requests;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    requests.push_back(
        request(static_cast<int>(i), config(cases[i].file, dir.file("out" + std::to_string(i)),
                                            cases[i].columns, cases[i].extra)));
  }
  HostRun run = run_host(requests, options);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const json::Value& ok = ok_of(run, static_cast<int>(i));
    ASSERT_TRUE(ok.is_object());
    EXPECT_FALSE(ok.find("success")->as_bool());
    // An empty message marks the pseudonymised-column case, whose message is checked only by its
    // prefix.
    if (!c.message.empty()) {
      EXPECT_EQ(text_of(ok, "message"), c.message);
      EXPECT_EQ(text_of(ok, "error"), c.error);
    } else {
      // The key steps come before the output file.
      EXPECT_EQ(text_of(ok, "message").rfind("Failed to obtain pseudonymisation key: ", 0), 0u)
          << text_of(ok, "message");
    }
    EXPECT_EQ(ok.find("total_rows_processed")->to_f64(), 0);
    // In every case no rows are counted and no output file exists.
    EXPECT_FALSE(fs::exists(dir.file("out" + std::to_string(i))));
  }
}

TEST(ExcelExport, ArgumentErrorAndTheInputAsOutput) {
  TempDir dir;
  fs::copy_file(workbook("people.xlsx"), dir.file("book.xlsx"));
  // Request 1's config lacks required members, so its reply carries "err" rather than "ok".
  // Request 2 names the same file as both input and output.
  HostRun run = run_host(
      {R"({"id":1,"cmd":"streaming_excel_export","args":{"config":{"input_file_path":"x"}}})",
       request(2, config(dir.file("book.xlsx"), dir.file("book.xlsx"), rules({"Name"})))});
  const json::Value& bad = reply(run, 1);
  ASSERT_NE(bad.find("err"), nullptr) << json::to_string(bad);
  EXPECT_EQ(bad.find("err")->as_string().rfind(
                "invalid args `config` for command `streaming_excel_export`: ", 0),
            0u)
      << bad.find("err")->as_string();
  const json::Value& same = ok_of(run, 2);
  ASSERT_TRUE(same.is_object());
  EXPECT_EQ(text_of(same, "message"),
            "Failed to create output file: the output file is the input file");
  // The input keeps its original size, so the refused export did not overwrite it.
  EXPECT_EQ(fs::file_size(dir.file("book.xlsx")), fs::file_size(workbook("people.xlsx")));
}

TEST(ExcelExport, WriteFaultsRemoveTheOutput) {
  TempDir dir;
  bool fitted = false;
  // Tries limits 8'000, 28'000, … up to 188'000 and stops at the first run that succeeds. Each
  // failing run checks the error path. fitted must end true, which proves the range reaches a
  // limit large enough for the whole export.
  for (std::uint64_t limit = 8'000; !fitted && limit < 200'000; limit += 20'000) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    HostOptions options;
    options.file_size_limit = limit;
    HostRun run = run_host(
        {request(1, config(workbook("big.xlsx"), dir.file("out.csv"), rules({"n", "label"})))},
        options);
    const json::Value& ok = ok_of(run, 1);
    ASSERT_TRUE(ok.is_object());
    if (ok.find("success")->as_bool()) {
      fitted = true;
      EXPECT_TRUE(fs::exists(dir.file("out.csv")));
      // Setting fitted ends the loop after this pass.
      continue;
    }
    EXPECT_EQ(text_of(ok, "error"), "File too large (os error 27)");
    EXPECT_EQ(text_of(ok, "message"), "Failed to flush output file: File too large (os error 27)");
    EXPECT_LT(ok.find("total_rows_processed")->to_f64(), 5000);
    EXPECT_FALSE(fs::exists(dir.file("out.csv")));
    // The row whose write first failed is named by its place in the sheet
    // (the header row is row 1); the flush then fails too.
    const std::string marker = "⚠️ Error writing row ";
    const std::size_t at = run.err.find(marker);
    ASSERT_NE(at, std::string::npos) << run.err;
    const double written = ok.find("total_rows_processed")->to_f64();
    // The header is row 1 and the rows already written fill rows 2 to written + 1, so the failing
    // row is written + 2. For example, 300 rows written names row 302. The number is read from
    // after the marker up to the next ':'.
    EXPECT_EQ(run.err.substr(at + marker.size(), run.err.find(':', at) - at - marker.size()),
              std::to_string(static_cast<int>(written) + 2));
  }
  EXPECT_TRUE(fitted);
}

}  // namespace
}  // namespace dv::test
