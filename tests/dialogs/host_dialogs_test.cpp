// The dialog commands through the headless host, which has no dialog
// facility: arguments are checked first, then each command fails at once
// with its own text instead of waiting for a dialog that never shows.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "host_process.h"

namespace dv::test {
namespace {

TEST(HostDialogs, ArgumentErrorsFirstThenNoDialogToWaitFor) {
  struct Row {
    const char* name;
    const char* line;
    const char* reply;
  };
  // Argument errors name the key and the command. When both are wrong, "defaultPath" is reported
  // before "filters". Unknown keys are ignored, and null counts as absent. File and folder
  // commands fail with their own texts.
  const Row rows[] = {
      {"open file", R"({"id":1,"cmd":"open_file_dialog"})",
       R"({"id":1,"err":"Failed to receive file dialog result"})"},
      {"open workbook, unknown keys ignored",
       R"({"id":2,"cmd":"open_excel_file_dialog","args":{"x":1}})",
       R"({"id":2,"err":"Failed to receive file dialog result"})"},
      {"save with name and filter",
       R"({"id":3,"cmd":"save_file_dialog","args":{"defaultPath":"out.csv","filters":[{"name":"CSV Files","extensions":["csv"]}]}})",
       R"({"id":3,"err":"Failed to receive file dialog result"})"},
      {"save, both null",
       R"({"id":4,"cmd":"save_file_dialog","args":{"defaultPath":null,"filters":null}})",
       R"({"id":4,"err":"Failed to receive file dialog result"})"},
      {"folder", R"({"id":5,"cmd":"select_folder_dialog","args":{"defaultPath":"/tmp"}})",
       R"({"id":5,"err":"Failed to receive folder dialog result"})"},
      {"filters as one object",
       R"({"id":6,"cmd":"save_file_dialog","args":{"filters":{"name":"CSV Files","extensions":["csv"]}}})",
       R"({"id":6,"err":"invalid args `filters` for command `save_file_dialog`: invalid type: map, expected a sequence"})"},
      {"filter without extensions",
       R"({"id":7,"cmd":"save_file_dialog","args":{"filters":[{"name":"CSV Files"}]}})",
       R"({"id":7,"err":"invalid args `filters` for command `save_file_dialog`: missing field `extensions`"})"},
      {"defaultPath decides before filters",
       R"({"id":8,"cmd":"save_file_dialog","args":{"defaultPath":5,"filters":7}})",
       R"({"id":8,"err":"invalid args `defaultPath` for command `save_file_dialog`: invalid type: integer `5`, expected a string"})"},
      {"folder path not text",
       R"({"id":9,"cmd":"select_folder_dialog","args":{"defaultPath":true}})",
       R"({"id":9,"err":"invalid args `defaultPath` for command `select_folder_dialog`: invalid type: boolean `true`, expected a string"})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The five-second bound catches a command that waits for a dialog instead of failing at once.
    auto started = std::chrono::steady_clock::now();
    // A fresh host is started for each row, with no arguments and one request line on its input.
    HostRun run = run_host({}, std::string(row.line) + "\n");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    // A failed command is still an ordinary reply, so the host exits 0 and writes exactly one
    // line, the error carrying the request's id.
    EXPECT_EQ(run.exit_code, 0) << run.err;
    ASSERT_EQ(run.out_lines.size(), 1u) << run.err;
    EXPECT_EQ(run.out_lines[0], row.reply);
  }
}

}  // namespace
}  // namespace dv::test
