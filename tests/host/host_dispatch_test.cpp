// Command dispatch through the headless host: name matching, argument
// failures, protocol errors, completion order and the quick/task threads.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host_process.h"
#include "model/json/record.h"
#include "model/json/writer.h"

namespace dv::test {
namespace {

// Replies keyed by their id's JSON text; lines with a null id in order.
struct Replies {
  // Keys are the id's JSON text, so both 1 and {"k":[1,"x"]} are usable keys.
  std::map<std::string, std::string> by_id;
  std::vector<std::string> null_id;
  // Ids in the order their replies were written, used to check task completion order.
  std::vector<std::string> order;  // ids in output order
};

// Parses each output line and files it by its id; a reply whose id is null comes from a line the
// host could not read as a command, and any id answered twice fails the test.
Replies collect(const HostRun& run) {
  Replies r;
  for (const auto& line : run.out_lines) {
    auto v = json::parse(line);
    EXPECT_TRUE(v) << line;
    if (!v) continue;
    // to_string yields the id's JSON text, so a null id becomes the text null checked next.
    std::string id = json::to_string(*v->find("id"));
    if (id == "null") {
      r.null_id.push_back(line);
    } else {
      EXPECT_FALSE(r.by_id.contains(id)) << "answered twice: " << line;
      r.by_id[id] = line;
      r.order.push_back(id);
    }
  }
  return r;
}

// Command names match exactly, with no case folding or trimming, and the id is echoed in whatever
// JSON shape it came in. Argument keys are camelCase and unknown ones are ignored. When several
// arguments are wrong, the one declared first is reported, as the telemetry_configure row shows
// with endpoint missing and enabled wrongly typed. The debug command row has valid arguments and
// still only answers that debug commands are disabled.
TEST(HostDispatch, AnswersEveryCallByItsId) {
  struct Row {
    const char* name;
    const char* line;
    const char* reply;
  };
  const Row rows[] = {
      {"letter case differs", R"({"id":1,"cmd":"LOAD_CONFIG"})",
       R"({"id":1,"err":"Command LOAD_CONFIG not found"})"},
      {"trailing space", R"({"id":2,"cmd":"load_config "})",
       R"({"id":2,"err":"Command load_config  not found"})"},
      {"empty name, any id shape", R"({"id":{"k":[1,"x"]},"cmd":""})",
       R"({"id":{"k":[1,"x"]},"err":"Command  not found"})"},
      {"missing required argument", R"({"id":3,"cmd":"debug_file_access"})",
       R"({"id":3,"err":"invalid args `filePath` for command `debug_file_access`: command debug_file_access missing required key filePath"})"},
      {"snake_case key counts as absent; extra keys ignored",
       R"({"id":4,"cmd":"debug_delimiter_detection","args":{"file_path":"a.csv","appHandle":1}})",
       R"({"id":4,"err":"invalid args `filePath` for command `debug_delimiter_detection`: command debug_delimiter_detection missing required key filePath"})"},
      {"wrong argument type", R"({"id":5,"cmd":"debug_file_access","args":{"filePath":5}})",
       R"({"id":5,"err":"invalid args `filePath` for command `debug_file_access`: invalid type: integer `5`, expected a string"})"},
      {"debug command with a missing file",
       R"({"id":6,"cmd":"debug_file_access","args":{"filePath":"/no/such/file"}})",
       R"({"id":6,"err":"Debug commands are disabled in release builds."})"},
      {"first key in declaration order fails first",
       R"({"id":7,"cmd":"telemetry_configure","args":{"enabled":"true"}})",
       R"({"id":7,"err":"invalid args `endpoint` for command `telemetry_configure`: command telemetry_configure missing required key endpoint"})"},
      {"boolean sent as text",
       R"({"id":8,"cmd":"telemetry_configure","args":{"endpoint":"http://127.0.0.1:9","enabled":"true"}})",
       R"({"id":8,"err":"invalid args `enabled` for command `telemetry_configure`: invalid type: string \"true\", expected a boolean"})"},
      {"field value that is not a text",
       R"({"id":9,"cmd":"telemetry_emit","args":{"level":"info","code":"c","fields":{"a":"x","b":5}}})",
       R"({"id":9,"err":"invalid args `fields` for command `telemetry_emit`: invalid type: integer `5`, expected a string"})"},
      {"fields that are not an object",
       R"({"id":10,"cmd":"telemetry_emit","args":{"level":"info","code":"c","fields":["a"]}})",
       R"({"id":10,"err":"invalid args `fields` for command `telemetry_emit`: invalid type: sequence, expected a map"})"},
  };
  // All rows go to one host run, one line each, so every reply must be told apart by its id.
  std::string input;
  for (const auto& row : rows) input += std::string(row.line) + "\n";
  // Lines that are no command object; the host answers each and goes on.
  input += "not json\n[1,2]\n{\"cmd\":\"load_config\"}\n{\"id\":12,\"cmd\":5}\n"
           "{\"id\":13,\"cmd\":\"get_config_path\",\"args\":[1]}\n\n";
  // A valid line after the malformed ones shows the host keeps reading.
  input += R"({"id":14,"cmd":"LOAD_CONFIG"})" "\n";

  auto run = run_host({}, input);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  auto replies = collect(run);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The expected reply's own id, in the same JSON-text form as the map keys.
    std::string id = json::to_string(*json::parse(row.reply)->find("id"));
    EXPECT_EQ(replies.by_id[id], row.reply);
  }
  // Null-id replies come out in input order, so their order shows which bad line each one answers.
  EXPECT_EQ(replies.null_id,
            (std::vector<std::string>{
                R"({"id":null,"err":"invalid command line: expected ident at line 1 column 2"})",
                R"({"id":null,"err":"invalid command line: expected a JSON object"})",
                R"({"id":null,"err":"invalid command line: missing `id`"})",
                R"({"id":null,"err":"invalid command line: `cmd` must be a string"})",
                R"({"id":null,"err":"invalid command line: `args` must be a JSON object"})",
            }));
  EXPECT_EQ(replies.by_id["14"], R"({"id":14,"err":"Command LOAD_CONFIG not found"})");
  // Every row plus id 14; ids 12 and 13 never appear since their replies carry null.
  EXPECT_EQ(replies.by_id.size(), std::size(rows) + 1);
}

// debug_file_access is held back by the --delay-command setting, so with two workers
// debug_delimiter_detection, sent second, finishes and answers first. The test is skipped on fewer
// than two hardware threads because it needs two task workers.
TEST(HostDispatch, TasksAnswerInTheOrderTheyFinish) {
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "needs two task workers";
  auto run = run_host({"--delay-command", "debug_file_access=800"},
                      R"({"id":1,"cmd":"debug_file_access","args":{"filePath":"a"}})" "\n"
                      R"({"id":2,"cmd":"debug_delimiter_detection","args":{"filePath":"b"}})" "\n");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  auto replies = collect(run);
  EXPECT_EQ(replies.order, (std::vector<std::string>{"2", "1"}));
  // The delay does not change the answer: the command still reports debug commands as disabled.
  EXPECT_EQ(replies.by_id["1"], R"({"id":1,"err":"Debug commands are disabled in release builds."})");
}

// Every one of the 43 commands is sent once with empty arguments; --trace-threads makes the host
// log which thread ran each, and the test checks the eight config and telemetry commands ran on
// the main thread and all others on workers.
TEST(HostDispatch, QuickCommandsRunOnTheMainThreadAndTasksOnWorkers) {
  const std::set<std::string> quick = {
      "load_config",        "save_config",         "get_config_path",
      "open_config_folder", "open_config_file",    "telemetry_configure",
      "telemetry_set_token", "telemetry_emit"};
  const std::vector<std::string> tasks = {
      "check_for_update", "download_and_install_update", "debug_file_access",
      "debug_delimiter_detection", "generate_dataset_key", "test_kms_encryption", "decrypt_csv",
      "test_database_connection", "load_database_tables", "preview_database_data",
      "streaming_csv_export", "streaming_excel_export", "streaming_ndjson_export",
      "streaming_database_export", "select_folder_dialog", "open_file_dialog", "save_file_dialog",
      "open_excel_file_dialog", "validate_csv_file", "preview_csv_data", "get_excel_sheets",
      "validate_excel_file", "preview_excel_data", "append_text_file", "write_text_file",
      "create_dataset_archive", "upload_to_s3_via_backend_api", "resume_backend_api_upload_cmd",
      "start_s3_upload", "pause_s3_upload", "resume_s3_upload", "abort_s3_upload",
      "scan_csv_folder", "import_csv_to_sqlserver", "streamlined_csv_import"};
  std::vector<std::string> all(quick.begin(), quick.end());
  all.insert(all.end(), tasks.begin(), tasks.end());
  // 8 quick plus 35 task names; the count catches a name lost or added when editing the lists.
  ASSERT_EQ(all.size(), 43u);

  TempDir tmp;
  // The config-folder commands may start the opener; PATH below holds only this stub.
  write_opener_stub(tmp.path(), tmp.path() / "opener.log");
  std::string input;
  for (std::size_t k = 0; k < all.size(); ++k)
    input += R"({"id":)" + std::to_string(k) + R"(,"cmd":")" + all[k] + R"(","args":{}})" "\n";
  // The update commands go to a closed loopback port, never to the shipped endpoint.
  auto run = run_host({"--trace-threads", "--resource-dir", (tmp.path() / "res").string(),
                       "--update-endpoint", "http://127.0.0.1:1/latest.json"},
                      input,
                      {{{"XDG_CONFIG_HOME", (tmp.path() / "cfg").string()},
                        {"PATH", tmp.path().string()}}});
  EXPECT_EQ(run.exit_code, 0) << run.err;

  auto replies = collect(run);
  EXPECT_EQ(replies.by_id.size(), all.size());
  // Any reply, ok or err, passes unless it says the command was not found.
  for (const auto& [id, line] : replies.by_id)
    EXPECT_EQ(line.find("not found"), std::string::npos) << line;

  std::map<std::string, std::string> thread_of;
  // substr(7) drops "trace: "; the name runs to the first space, and substr(sp + 4) skips that
  // space and the three characters after it, leaving the thread label.
  for (const auto& line : lines_starting(run.err, "trace: ")) {
    auto rest = line.substr(7);
    auto sp = rest.find(' ');
    thread_of[rest.substr(0, sp)] = rest.substr(sp + 4);
  }
  for (const auto& name : all) {
    SCOPED_TRACE(name);
    // A command with no trace line maps to an empty label through operator[] and fails here.
    EXPECT_EQ(thread_of[name], quick.contains(name) ? "main thread" : "worker thread");
  }
}

}  // namespace
}  // namespace dv::test
