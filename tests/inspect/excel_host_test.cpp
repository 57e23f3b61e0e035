// The workbook commands through the headless host: answers as the page
// receives them, argument errors, and failures as error texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../host/host_process.h"
#include "../xlsx/workbook_fixtures.h"
#include "model/json/value.h"
#include "model/json/writer.h"

namespace dv::test {
namespace {

// Returns s as a JSON string literal with quotes and escapes, so workbook paths can be spliced
// into argument objects.
std::string quoted(const std::string& s) {
  std::string out;
  json::append_quoted(out, s);
  return out;
}

TEST(ExcelCommands, ThroughTheHost) {
  const std::string people = quoted(workbook("people.xlsx"));
  const std::string offset = quoted(workbook("offset.xlsx"));
  const std::string missing = quoted(workbook("missing.xlsx"));
  struct Case {
    std::string args;
    const char* command;
    std::string answer;  // the whole reply line after {"id":N,
  };
  // A sheetIndex of -1, a fractional previewRows together with a text sheetIndex, and an endRow
  // given as text are refused by the argument reader; when two arguments are bad, the reply names
  // sheetIndex.
  const std::vector<Case> cases = {
      {R"({"filePath":)" + people + "}", "get_excel_sheets",
       R"("ok":["Data","Summary","Sheet1"]})"},
      {R"({"filePath":)" + missing + "}", "get_excel_sheets",
       R"x("err":"Failed to open Excel file: I/O error: No such file or directory (os error 2)"})x"},
      {R"({"filePath":)" + missing + "}", "validate_excel_file",
       R"("ok":{"is_valid":false,"error":"File does not exist","detected_delimiter":null,)"
       R"("detected_encoding":null,"estimated_rows":null,"has_header":null}})"},
      {R"({"filePath":)" + offset + R"(,"previewRows":1,"endColumn":"B","sheetName":null})",
       "preview_excel_data",
       R"("ok":{"columns":[{"name":"id_code","type":"string","nullable":true,"format":null},)"
       R"({"name":"value","type":"decimal","nullable":true,"format":null}],)"
       R"("rows":[{"id_code":"a1","value":1.5}],"total_rows":3,"file_size":)" +
           std::to_string(std::filesystem::file_size(workbook("offset.xlsx"))) +
           R"(,"encoding":"Excel"}})"},
      {R"({"filePath":)" + people + R"(,"sheetIndex":-1})", "preview_excel_data",
       R"("err":"invalid args `sheetIndex` for command `preview_excel_data`: )"},
      {R"({"filePath":)" + people + R"(,"previewRows":1.5,"sheetIndex":"x"})", "preview_excel_data",
       R"("err":"invalid args `sheetIndex` for command `preview_excel_data`: )"},
      {R"({"filePath":)" + people + R"(,"endRow":"10"})", "preview_excel_data",
       R"("err":"invalid args `endRow` for command `preview_excel_data`: )"},
      {R"({})", "validate_excel_file",
       R"("err":"invalid args `filePath` for command `validate_excel_file`: )"},
  };
  std::string input;
  // All requests go to one host run as newline-separated JSON lines, each with its case index as
  // its id.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    input += R"({"id":)" + std::to_string(i) + R"(,"cmd":")" + cases[i].command + R"(","args":)" +
             cases[i].args + "}\n";
  }
  HostRun run = run_host({}, input);
  // An exit code of zero shows that failed commands and bad arguments came back as replies and did
  // not stop the host.
  ASSERT_EQ(run.exit_code, 0) << run.err;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].command + (" " + cases[i].args));
    const std::string start = R"({"id":)" + std::to_string(i) + ",";
    std::string line;
    // Replies are found by their id prefix, not by position; if several lines share an id, the
    // last one is used.
    for (const std::string& l : run.out_lines)
      if (l.rfind(start, 0) == 0) line = l.substr(start.size());
    // Argument errors are checked up to the reader's own words.
    if (cases[i].answer.rfind(R"("err":"invalid args)", 0) == 0) {
      EXPECT_EQ(line.rfind(cases[i].answer, 0), 0u) << line;
    } else {
      // Other replies must match the whole line, including the file size read from disk for the
      // preview.
      EXPECT_EQ(line, cases[i].answer);
    }
  }
}

}  // namespace
}  // namespace dv::test
