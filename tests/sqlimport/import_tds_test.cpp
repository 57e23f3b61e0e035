// The import commands end to end: the headless host against the SQL Server
// test peer, rows read back through the peer.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "../db/tds_support.h"

namespace dv::sqlimport {
namespace {

namespace fs = std::filesystem;
using namespace dv::db::testing;

// A folder of CSV files made by one test.
class Folder {
 public:
  // Each Folder gets its own directory under the system temp path, created here and removed with
  // all its contents in the destructor, so the files go away even when an assertion ends a test
  // early.
  Folder() : root_(fs::temp_directory_path() / unique_name("dv-import")) {
    fs::create_directories(root_);
  }
  ~Folder() { fs::remove_all(root_); }
  std::string write(const std::string& rel, const std::string& text) {
    fs::create_directories((root_ / rel).parent_path());
    std::ofstream(root_ / rel, std::ios::binary) << text;
    // Returns the full path so it can go straight into file_info entries.
    return (root_ / rel).string();
  }
  std::string path() const { return root_.string(); }

 private:
  fs::path root_;
};

// Reads the host's raw output line by line. Lines that parse as JSON and carry an "event" key give
// their "payload" in output order, or a default value when the payload is absent; replies and
// other lines are skipped.
std::vector<json::Value> events_of(const HostRun& run) {
  std::vector<json::Value> out;
  std::istringstream in(run.raw);
  std::string line;
  while (std::getline(in, line)) {
    auto v = json::parse(line);
    if (v && v->find("event")) out.push_back(v->find("payload") ? *v->find("payload") : json::Value());
  }
  return out;
}

// Returns the "ok" member of the reply with this id. A missing reply, or one without "ok", records
// a test failure showing both outputs and returns a static default value, so callers still hold a
// valid reference.
const json::Value& ok_of(const HostRun& run, long long id) {
  static const json::Value none;
  auto it = run.replies.find(id);
  if (it == run.replies.end() || !it->second.find("ok")) {
    ADD_FAILURE() << "no result for " << id << ": " << run.raw << "\n" << run.console;
    return none;
  }
  return *it->second.find("ok");
}

std::string text(const json::Value& v, const char* key) {
  const json::Value* m = v.find(key);
  return m && m->is_string() ? m->as_string() : std::string("<none>");
}
double number(const json::Value& v, const char* key) {
  const json::Value* m = v.find(key);
  return m && m->is_number() ? m->to_f64() : -1;
}
// A missing or non-array member gives an empty list.
std::vector<std::string> texts(const json::Value& v, const char* key) {
  std::vector<std::string> out;
  if (const json::Value* m = v.find(key); m && m->is_array()) {
    for (const auto& e : m->as_array()) out.push_back(e.as_string());
  }
  return out;
}

// db must already be JSON text and extra must start with a comma. For example, extra
// ,"create_tables":true yields
// {"folder_path":"<folder>","database_config":<db>,"create_tables":true}.
std::string import_config(const std::string& db, const std::string& folder,
                          const std::string& extra) {
  return "{\"folder_path\":" + quoted(folder) + ",\"database_config\":" + db + extra + "}";
}

// The rows of a query (or, with `table`, of a table) through the host's
// preview command.
std::vector<json::Value> query_rows(const std::string& db, const std::string& sql,
                                    bool table = false) {
  // With table set, sql is sent as tableName, otherwise as query; the 100,000-row limit is well
  // above any table these tests read back.
  auto run = run_host({command(1, "preview_database_data",
                               "{\"config\":" + db + (table ? ",\"tableName\":" : ",\"query\":") +
                                   quoted(sql) + ",\"previewRows\":100000}")});
  const auto& ok = ok_of(run, 1);
  EXPECT_EQ(ok.find("success") ? ok.find("success")->as_bool() : false, true) << run.raw;
  const json::Value* data = ok.find("data");
  // A reply with no data object gives an empty list, so row-count checks fail rather than crash.
  if (data == nullptr || !data->is_object()) return {};
  return data->find("rows")->as_array();
}

class ImportTds : public ::testing::Test {
 protected:
  // peer_ is declared before db_, so members are built in that order and the peer's port is known
  // when db_ is made from it.
  ImportTds() : peer_(trusted_cert()), db_(sqlserver_config("localhost", peer_.port())) {}
  TdsPeer peer_;
  std::string db_;
};

TEST_F(ImportTds, ScannedFolderGoesThroughThePipelineIntoNewTables) {
  Folder data;
  // Bob's row has an empty amount and only four fields, Cy's amount is in exponent form and its
  // note is a quoted field holding a comma, and every date is written day/month/year.
  data.write("people.csv",
             "id,first name,amount,born,note\n"
             "1,Ann,2.50,31/01/2024,O'Brien\n"
             "2,Bob,,13/02/2023\n"
             "3,Cy,1e3,01/12/1999,\"a, b\"\n");
  data.write("sub/2024/data.csv", "k;v\na;1\nb;2\n");

  // The scan runs through the host, and its table names (people, sub_2024_data) become imp_people
  // and imp_sub_2024_data once the import adds the "imp" prefix and an underscore.
  auto scan = run_host({command(1, "scan_csv_folder", "{\"folderPath\":" + quoted(data.path()) + "}")});
  const json::Value& files = ok_of(scan, 1);
  ASSERT_TRUE(files.is_array());
  ASSERT_EQ(files.as_array().size(), 2u);
  std::vector<std::string> tables;
  for (const auto& f : files.as_array()) tables.push_back("imp_" + text(f, "table_name"));
  EXPECT_EQ(std::set<std::string>(tables.begin(), tables.end()),
            (std::set<std::string>{"imp_people", "imp_sub_2024_data"}));

  // The scan's output is fed back unchanged as csv_files, so the import uses exactly those
  // entries.
  const std::string files_json = json::to_string(files);
  // Both runs use command id 2; only overwrite_existing differs between them.
  auto import = [&](bool overwrite) {
    return run_host({command(
        2, "import_csv_to_sqlserver",
        "{\"config\":" +
            import_config(db_, data.path(),
                          ",\"create_tables\":true,\"overwrite_existing\":" +
                              std::string(overwrite ? "true" : "false") +
                              ",\"table_prefix\":\"imp\",\"auto_detect_delimiter\":true,"
                              "\"csv_files\":" +
                              files_json) +
            "}")});
  };
  auto run = import(true);
  const json::Value& result = ok_of(run, 2);
  // The exact text fixes the key order and expects tables_created to follow the scan's file order.
  EXPECT_EQ(json::to_string(result),
            "{\"errors\":[],\"files_processed\":2,\"message\":\"Successfully imported 2 files with "
            "5 total rows\",\"success\":true,\"tables_created\":[\"" +
                tables[0] + "\",\"" + tables[1] + "\"],\"total_rows_imported\":5}")
      << run.console;

  // The command's own events frame the pipeline's.
  auto events = events_of(run);
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(text(events.front(), "current_file"), "Starting import...");
  EXPECT_EQ(text(events.back(), "status"), "Import completed");
  EXPECT_EQ(number(events.back(), "rows_imported"), 5);
  EXPECT_EQ(number(events.back(), "percentage"), 100);
  std::vector<double> file_percentages;
  for (const auto& e : events) {
    if (text(e, "status").rfind("Processing file ", 0) == 0) file_percentages.push_back(number(e, "percentage"));
  }
  // Each file's event is sent before that file runs, at index / count × 100: file 0 of 2 gives 0
  // and file 1 of 2 gives 50.
  EXPECT_EQ(file_percentages, (std::vector<double>{0, 50}));

  // rc_id is the key column the import adds, counted from 1 in the file's row order.
  auto people = query_rows(db_, "SELECT TOP 10 * FROM [imp_people] ORDER BY rc_id");
  ASSERT_EQ(people.size(), 3u);
  // On read-back, id comes back as text, 2.50 as 2.5, 31/01/2024 as 2024-01-31, and the header
  // "first name" as the key first_name.
  EXPECT_EQ(json::to_string(people[0]),
            R"({"amount":2.5,"born":"2024-01-31","first_name":"Ann","id":"1","note":"O'Brien","rc_id":1})");
  // Bob's empty amount is stored as 0.0 and his missing fifth field as null.
  EXPECT_EQ(json::to_string(people[1]),
            R"({"amount":0.0,"born":"2023-02-13","first_name":"Bob","id":"2","note":null,"rc_id":2})");
  EXPECT_EQ(text(people[2], "note"), "a, b");
  EXPECT_EQ(query_rows(db_, "SELECT k, v FROM [imp_sub_2024_data]").size(), 2u);

  // Names only as quoted identifiers, cells only inside the N'' literal.
  bool saw_insert = false;
  // Every recorded INSERT into imp_people reads its values with OPENJSON: the quote in O'Brien is
  // doubled inside the literal, and the spaced column name keeps its own quoted JSON path.
  for (const auto& sql : peer_.batches()) {
    if (sql.rfind("INSERT INTO [imp_people]", 0) != 0) continue;
    saw_insert = true;
    EXPECT_NE(sql.find("SELECT [id], [first name], [amount], [born], [note]"), std::string::npos);
    EXPECT_NE(sql.find("O''Brien"), std::string::npos);
    EXPECT_NE(sql.find("[first name] NVARCHAR(500) '$.\"first name\"'"), std::string::npos);
  }
  EXPECT_TRUE(saw_insert);
  // The rows an insert stored come from the server's count in its answer.
  for (const auto& sql : peer_.batches()) EXPECT_EQ(sql.find("@@ROWCOUNT"), std::string::npos) << sql;

  // Without replacing, the existing tables make both files fail; the run
  // still answers and ends with its end event.
  auto again = import(false);
  const json::Value& failed = ok_of(again, 2);
  EXPECT_EQ(failed.find("success")->as_bool(), false);
  EXPECT_EQ(text(failed, "message"), "No files were successfully imported");
  EXPECT_EQ(number(failed, "files_processed"), 0);
  auto errors = texts(failed, "errors");
  ASSERT_EQ(errors.size(), 2u);
  for (const auto& e : errors) {
    // Each error names the file, then gives the create-table failure with the server's own
    // message.
    EXPECT_NE(e.find(": Failed to create table imp_"), std::string::npos) << e;
    EXPECT_NE(e.find("There is already an object named"), std::string::npos) << e;
  }
  EXPECT_EQ(number(events_of(again).back(), "percentage"), 100);
  // The failed run left the first run's three rows in place.
  EXPECT_EQ(query_rows(db_, "SELECT rc_id FROM [imp_people]").size(), 3u);
}

TEST_F(ImportTds, FailuresBeforeTheFirstFileAnswerInsideTheResult) {
  Folder data;
  data.write("a.csv", "x\n1\n");
  const std::string missing = data.path() + "/missing";
  const std::string base = ",\"create_tables\":true,\"overwrite_existing\":false,\"auto_detect_delimiter\":true";
  std::string not_sqlserver = db_;
  // 11 is the length of "sqlserver" with its quotes; the capitalised type is refused, so the type
  // check is case-sensitive.
  not_sqlserver.replace(not_sqlserver.find("\"sqlserver\""), 11, "\"SQLServer\"");
  struct Case {
    const char* cmd;
    std::string config;
    std::string message;
    std::string error;  // prefix
  };
  const std::vector<Case> cases = {
      {"import_csv_to_sqlserver", import_config(not_sqlserver, data.path(), base),
       "Only SQL Server is supported for CSV import", "Unsupported database type"},
      {"import_csv_to_sqlserver",
       import_config(sqlserver_config("localhost", peer_.port(), "", "wrong"), data.path(), base),
       "Database connection failed", "SQL Server client connection failed to localhost:"},
      {"import_csv_to_sqlserver", import_config(db_, missing, base), "Failed to scan CSV folder",
       "Folder does not exist"},
      {"import_csv_to_sqlserver", import_config(db_, data.path() + "/a.csv", base),
       "Failed to scan CSV folder", "Failed to read directory " + data.path() + "/a.csv: "},
      {"import_csv_to_sqlserver", import_config(db_, data.path(), base + ",\"csv_files\":[]"),
       "No CSV files found in the specified folder", "No CSV files found"},
      {"streamlined_csv_import", import_config(db_, missing, base), "Failed to scan CSV folder",
       "Folder does not exist"},
      {"streamlined_csv_import", import_config(db_, data.path(), base + ",\"csv_files\":[]"),
       "No CSV files found in the specified folder", "No CSV files found"},
  };
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Each case's index is its command id, so the replies below map back to their cases.
    lines.push_back(command(static_cast<int>(i), cases[i].cmd, "{\"config\":" + cases[i].config + "}"));
  }
  // This call leaves out auto_detect_delimiter, so it is rejected while its arguments are read and
  // answers with err instead of ok.
  lines.push_back(command(99, "import_csv_to_sqlserver",
                          "{\"config\":" + import_config(db_, data.path(), ",\"create_tables\":true,\"overwrite_existing\":false") + "}"));
  auto run = run_host(lines);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].message);
    const json::Value& r = ok_of(run, static_cast<long long>(i));
    EXPECT_EQ(r.find("success")->as_bool(), false);
    EXPECT_EQ(text(r, "message"), cases[i].message);
    auto errors = texts(r, "errors");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind(cases[i].error, 0), 0u) << errors[0];
    EXPECT_EQ(number(r, "files_processed"), 0);
    EXPECT_TRUE(texts(r, "tables_created").empty());
  }
  // None of these failures, all before the first file, sends a progress event.
  EXPECT_TRUE(events_of(run).empty()) << run.raw;
  EXPECT_EQ(text(run.replies[99], "err"),
            "invalid args `config` for command `import_csv_to_sqlserver`: missing field "
            "`auto_detect_delimiter`");
}

// A hand-made file list entry: the import trusts it instead of looking.
std::string file_info(const std::string& path, const std::string& table, std::uint64_t rows,
                      const std::string& columns, const std::string& delimiter = ",") {
  // Confidence is fixed at 1, and the row estimate and columns are whatever the test passes, so an
  // entry need not match its file.
  return "{\"file_name\":" + quoted(fs::path(path).filename().string()) + ",\"file_path\":" +
         quoted(path) + ",\"estimated_rows\":" + std::to_string(rows) + ",\"columns\":[" + columns +
         "],\"table_name\":" + quoted(table) + ",\"detected_delimiter\":" + quoted(delimiter) +
         ",\"delimiter_confidence\":1}";
}
// Columns are nullable unless a test says otherwise, as it does for n below.
std::string column(const std::string& name, const std::string& type, bool nullable = true) {
  return "{\"name\":" + quoted(name) + ",\"type\":" + quoted(type) +
         ",\"nullable\":" + (nullable ? "true" : "false") + "}";
}

TEST_F(ImportTds, ManyChunksAcrossWorkersAndAMissingTable) {
  Folder data;
  std::string big = "n,label\n";
  const int rows = 65'000;
  // n holds 1 to 65,000, so the sum check below can prove each row arrived once.
  for (int i = 1; i <= rows; ++i) big += std::to_string(i) + ",r" + std::to_string(i) + "\n";
  const std::string big_path = data.write("big.csv", big);
  const std::string lost_path = data.write("lost.csv", "n\n1\n2\n");
  const std::string columns = column("n", "integer", false) + "," + column("label", "string");
  const std::string files = "[" + file_info(big_path, "big", rows, columns) + "," +
                            file_info(lost_path, "lost", 2, column("n", "integer")) + "]";
  // create_tables is false and neither big nor lost exists yet.
  auto run = run_host({command(
      1, "import_csv_to_sqlserver",
      "{\"config\":" +
          import_config(db_, data.path(),
                        ",\"create_tables\":false,\"overwrite_existing\":false,"
                        "\"auto_detect_delimiter\":false,\"csv_files\":" + files) +
          "}")});
  // Neither table exists: both files still count, with no rows.
  EXPECT_EQ(number(ok_of(run, 1), "total_rows_imported"), 0);
  EXPECT_EQ(number(ok_of(run, 1), "files_processed"), 2);

  // The second run lists only big and lets the import create and replace its table.
  auto created = run_host({command(
      1, "import_csv_to_sqlserver",
      "{\"config\":" +
          import_config(db_, data.path(),
                        ",\"create_tables\":true,\"overwrite_existing\":true,"
                        "\"auto_detect_delimiter\":false,\"csv_files\":[" +
                            file_info(big_path, "big", rows, columns) + "]") +
          "}")});
  const json::Value& result = ok_of(created, 1);
  EXPECT_EQ(number(result, "total_rows_imported"), rows) << created.console;
  // 30,000-row chunks over two workers: a loading event after the second.
  bool loading = false;
  for (const auto& e : events_of(created)) {
    // Only "Loading: 60000 loaded" is fixed, since two chunks of 30,000 make 60,000; the converted
    // and imported counts are read from the same event.
    if (text(e, "status") == "Loading: 60000 loaded, " + std::to_string(static_cast<long long>(number(e, "rows_converted"))) +
                                 " converted, " + std::to_string(static_cast<long long>(number(e, "rows_imported"))) + " imported") {
      loading = true;
    }
  }
  EXPECT_TRUE(loading);
  // 65,000 − 2 × 30,000 leaves a last chunk of 5,000 rows.
  EXPECT_NE(created.console.find("📤 Final chunk: 5000 rows"), std::string::npos);
  EXPECT_NE(created.console.find("🔧 Created 2 concurrent insert workers"), std::string::npos);
  // Count, distinct rc_id and max rc_id all equal 65,000 only if there are no gaps or duplicates,
  // and SUM(n) must be 65,000 × 65,001 / 2 = 2,112,532,500.
  auto summary = query_rows(db_, "SELECT COUNT(*) AS c, COUNT(DISTINCT rc_id) AS d, SUM(n) AS s, "
                                 "MAX(rc_id) AS m FROM [big]");
  ASSERT_EQ(summary.size(), 1u);
  EXPECT_EQ(number(summary[0], "c"), rows);
  EXPECT_EQ(number(summary[0], "d"), rows);
  EXPECT_EQ(number(summary[0], "m"), rows);
  EXPECT_EQ(number(summary[0], "s"), static_cast<double>(rows) * (rows + 1) / 2);
}

TEST_F(ImportTds, StreamlinedImportLoadsBatchesInTransactions) {
  Folder data;
  // The file is semicolon-separated, with a true/false column and an empty score in the second
  // row.
  data.write("people.csv",
             "n;born;score;ok\n"
             "7;31/01/2024;2.5;true\n"
             "8;13/02/2023;;false\n");
  // The command gets ";" as its delimiter and no csv_files, so it scans the folder itself.
  auto run = run_host({command(
      1, "streamlined_csv_import",
      "{\"config\":" +
          import_config(db_, data.path(),
                        ",\"create_tables\":true,\"overwrite_existing\":true,\"delimiter\":\";\","
                        "\"auto_detect_delimiter\":true") +
          "}")});
  const json::Value& result = ok_of(run, 1);
  EXPECT_EQ(text(result, "message"),
            "Successfully imported 1 files with 2 total rows using streamlined process")
      << run.console;
  // After the connection test and the table's creation:
  auto sent = peer_.batches();
  auto created = std::find_if(sent.begin(), sent.end(), [](const std::string& sql) {
    return sql.rfind("IF OBJECT_ID('[people]', 'U') IS NOT NULL DROP TABLE [people];", 0) == 0;
  });
  ASSERT_NE(created, sent.end());
  // Everything up to and including the table's drop-and-create batch is removed, leaving only the
  // load.
  sent.erase(sent.begin(), created + 1);
  // One transaction wraps a single INSERT BULK, whose column types map the integers to bigint, the
  // dates to date, the scores to float and true/false to varchar(255).
  EXPECT_EQ(sent, (std::vector<std::string>{
                      "SET TRANSACTION ISOLATION LEVEL READ UNCOMMITTED", "BEGIN TRANSACTION",
                      "SET BATCHSIZE 5000", "SET QUERY_GOVERNOR_COST_LIMIT 0",
                      "SELECT TOP 0 * FROM [people]",
                      "INSERT BULK [people] ([n] bigint, [born] date, [score] float, [ok] "
                      "varchar(255))",
                      "COMMIT TRANSACTION"}));
  // The peer records one bulk load holding both rows.
  const auto loads = peer_.events("bulk_load");
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_EQ(number(loads[0], "rows"), 2);

  auto rows = query_rows(db_, "SELECT TOP 10 n, born, score, ok FROM [people] ORDER BY rc_id");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(text(rows[0], "born"), "2024-01-31");
  // Here the empty score is stored as null, and ok keeps the text "false".
  EXPECT_EQ(json::to_string(rows[1]), R"({"born":"2023-02-13","n":8,"ok":"false","score":null})");
}

TEST_F(ImportTds, StreamlinedWideBatchFailureRollsBackItsEarlierChunks) {
  Folder data;
  std::string header, columns;
  // 21 integer columns make this the wide-table case, which the streamlined import loads in
  // chunks.
  for (int c = 0; c < 21; ++c) {
    header += (c ? "," : "") + std::string("c") + std::to_string(c);
    columns += (c ? "," : "") + column("c" + std::to_string(c), "integer");
  }
  std::string text_rows = header + "\n";
  for (int r = 1; r <= 1501; ++r) {
    for (int c = 0; c < 21; ++c) {
      // Only the last row, number 1501, has a non-number, "12a", in c3.
      text_rows += (c ? "," : "") + (r == 1501 && c == 3 ? std::string("12a") : std::to_string(r));
    }
    text_rows += "\n";
  }
  const std::string path = data.write("wide.csv", text_rows);
  auto run = run_host({command(
      1, "streamlined_csv_import",
      "{\"config\":" +
          import_config(db_, data.path(),
                        ",\"create_tables\":true,\"overwrite_existing\":true,"
                        "\"auto_detect_delimiter\":false,\"csv_files\":[" +
                            file_info(path, "wide", 1501, columns) + "]") +
          "}")});
  const json::Value& result = ok_of(run, 1);
  EXPECT_EQ(result.find("success")->as_bool(), false);
  auto errors = texts(result, "errors");
  ASSERT_EQ(errors.size(), 1u);
  // Rows are counted within the failing chunk: row 1501 of the file is row 1 of chunk 2.
  EXPECT_EQ(errors[0],
            "Failed to import wide.csv: Failed to send row 1: column 'c3' (bigint): the text is "
            "not a whole number");
  EXPECT_NE(run.console.find("📦 Processing wide table chunk 2/2 (1 rows)"), std::string::npos);
  // Nothing is left in the table, because chunk 1's 1,500 rows were undone with the rollback.
  EXPECT_TRUE(query_rows(db_, "SELECT c0 FROM [wide]").empty());
  auto batches = peer_.batches();
  EXPECT_NE(std::find(batches.begin(), batches.end(), "ROLLBACK TRANSACTION"), batches.end());
  EXPECT_EQ(std::find(batches.begin(), batches.end(), "COMMIT TRANSACTION"), batches.end());
  // Chunk 1 went in whole, chunk 2 was given up before its stream ended.
  std::vector<double> loaded;
  for (const auto& e : peer_.events("bulk_load")) loaded.push_back(number(e, "rows"));
  EXPECT_EQ(loaded, (std::vector<double>{1500, 0}));
}

TEST_F(ImportTds, StreamlinedRefusedBatchRollsBackAndTheNextFileGoesOn) {
  Folder data;
  // The second row leaves n empty while n is declared not nullable, and the server refuses this
  // when the bulk insert ends.
  const std::string refused = data.write("refused.csv", "n,label\n1,a\n,b\n");
  const std::string fine = data.write("fine.csv", "n,label\n2,c\n");
  const std::string columns = column("n", "integer", false) + "," + column("label", "string");
  // The prefix holds a "]", which must be doubled inside bracketed names.
  auto run = run_host({command(
      1, "streamlined_csv_import",
      "{\"config\":" +
          import_config(db_, data.path(),
                        ",\"create_tables\":true,\"overwrite_existing\":true,"
                        "\"table_prefix\":\"p]x\",\"auto_detect_delimiter\":false,\"csv_files\":[" +
                            file_info(refused, "refused", 2, columns) + "," +
                            file_info(fine, "fine", 1, columns) + "]") +
          "}")});
  const json::Value& result = ok_of(run, 1);
  EXPECT_EQ(result.find("success")->as_bool(), true);
  EXPECT_EQ(number(result, "files_processed"), 1);
  // Result names are reported as written, without the doubled bracket.
  EXPECT_EQ(texts(result, "tables_created"), std::vector<std::string>{"p]x_fine"});
  EXPECT_EQ(texts(result, "errors"),
            std::vector<std::string>{
                "Failed to import refused.csv: Failed to finalize bulk insert: Cannot insert the "
                "value NULL into column 'n', table 'dv_test.dbo.p]x_refused'; column does not "
                "allow nulls. INSERT fails."});
  std::vector<std::string> ends;
  for (const auto& sql : peer_.batches()) {
    // Every INSERT BULK names its table with "]" doubled as "]]".
    if (sql.rfind("INSERT BULK", 0) == 0) EXPECT_EQ(sql.rfind("INSERT BULK [p]]x_", 0), 0u) << sql;
    if (sql == "ROLLBACK TRANSACTION" || sql == "COMMIT TRANSACTION") ends.push_back(sql);
  }
  EXPECT_TRUE(query_rows(db_, "SELECT n FROM [p]]x_refused]").empty());
  auto rows = query_rows(db_, "SELECT n, label FROM [p]]x_fine]");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(json::to_string(rows[0]), R"({"label":"c","n":2})");
  // refused.csv ends in a rollback and fine.csv in a commit, in file order.
  EXPECT_EQ(ends, (std::vector<std::string>{"ROLLBACK TRANSACTION", "COMMIT TRANSACTION"}));
}


// The prefix carries a bracket, a quote, a semicolon and a comment marker; the checks below find
// it only inside table names.
TEST_F(ImportTds, HostilePrefixAndAFailingFileInTheMiddle) {
  Folder data;
  const std::string a = data.write("a.csv", "x\n1\n");
  const std::string b = data.write("b.csv", "rc_id\n1\n");  // clashes with the key column
  const std::string c = data.write("c.csv", "x\n3\n");
  const std::string files = "[" + file_info(a, "a", 1, column("x", "integer")) + "," +
                            file_info(b, "b", 1, column("rc_id", "integer")) + "," +
                            file_info(c, "c", 1, column("x", "integer")) + "]";
  auto run = run_host({command(
      1, "import_csv_to_sqlserver",
      "{\"config\":" +
          import_config(db_, data.path(),
                        ",\"create_tables\":true,\"overwrite_existing\":true,"
                        "\"table_prefix\":\"p]'; DROP TABLE x; --\",\"auto_detect_delimiter\":false,"
                        "\"csv_files\":" + files) +
          "}")});
  const json::Value& result = ok_of(run, 1);
  EXPECT_EQ(result.find("success")->as_bool(), true);
  EXPECT_EQ(number(result, "files_processed"), 2);
  EXPECT_EQ(texts(result, "tables_created"),
            (std::vector<std::string>{"p]'; DROP TABLE x; --_a", "p]'; DROP TABLE x; --_c"}));
  auto errors = texts(result, "errors");
  ASSERT_EQ(errors.size(), 1u);
  // b fails at table creation, while a and c are still imported on either side of it.
  EXPECT_EQ(errors[0].rfind("Failed to import b.csv: Failed to create table p]'; DROP TABLE x; --_b: ", 0), 0u)
      << errors[0];
  std::vector<const json::Value*> per_file;
  auto events = events_of(run);
  for (const auto& e : events) {
    if (text(e, "status").rfind("Processing file ", 0) == 0) per_file.push_back(&e);
  }
  ASSERT_EQ(per_file.size(), 3u);
  EXPECT_EQ(number(*per_file[2], "files_processed"), 1);
  // The third file's event comes after a succeeded and b failed, so files_processed is 1, and its
  // percentage comes from its position, 2 / 3 × 100, compared exactly as the same double
  // expression.
  EXPECT_EQ(per_file[2]->find("percentage")->as_f64(), 2.0 / 3.0 * 100.0);
  // With table set, the name goes to the preview as a table name, and its one row carries rc_id 1.
  auto rows = query_rows(db_, "p]'; DROP TABLE x; --_c", true);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(json::to_string(rows[0]), R"({"rc_id":1,"x":3})");
}

// The peer behind refusing_peer.py: the first `accepted` logins go in,
// every later one is refused.
class RefusingPeer {
 public:
  // Starts the Python peer with port 0, the login count and the trusted certificate arguments,
  // with its stdout sent into a pipe; the first line it prints must be LISTENING followed by the
  // port.
  explicit RefusingPeer(int accepted) {
    std::vector<std::string> argv = {"/usr/bin/python3",
                                     std::string(TEST_SOURCE_DIR) + "/tests/sqlimport/refusing_peer.py",
                                     "--port", "0", "--accept-logins", std::to_string(accepted)};
    for (const auto& a : trusted_cert()) argv.push_back(a);
    int out[2];
    // O_CLOEXEC keeps both pipe ends out of other processes this one starts, and the dup2 action
    // below still gives the child its stdout.
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    const int rc = ::posix_spawn(&pid_, cargv[0], &actions, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    out_ = ::fdopen(out[0], "r");
    char line[128] = {};
    if (rc != 0 || out_ == nullptr || std::fgets(line, sizeof line, out_) == nullptr ||
        std::string(line).rfind("LISTENING ", 0) != 0) {
      throw std::runtime_error("the refusing peer did not start");
    }
    // substr(10) skips "LISTENING ", which is nine letters and a space.
    port_ = std::stoi(std::string(line).substr(10));
  }
  // SIGTERM stops the peer, and waitpid then reaps it so no finished child is left behind.
  ~RefusingPeer() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    if (out_ != nullptr) std::fclose(out_);
  }
  int port() const { return port_; }

 private:
  pid_t pid_ = 0;
  FILE* out_ = nullptr;
  int port_ = 0;
};

TEST(ImportWithoutInsertWorkers, TheReaderStopsInsteadOfWaitingForTokens) {
  // Connection test and control connection only: all three insert
  // workers fail to log in, and the reader runs out of its four tokens.
  RefusingPeer peer(2);
  Folder data;
  std::string text = "n\n";
  // At 30,000 rows a chunk, as in the test above, 130,000 rows make five chunks, one more than the
  // reader's four tokens.
  for (int i = 0; i < 130'000; ++i) text += std::to_string(i) + "\n";
  const std::string path = data.write("many.csv", text);
  const std::string db = sqlserver_config("localhost", peer.port());
  auto run = run_host({command(
      1, "import_csv_to_sqlserver",
      "{\"config\":" +
          import_config(db, data.path(),
                        ",\"create_tables\":false,\"overwrite_existing\":false,"
                        "\"auto_detect_delimiter\":false,\"csv_files\":[" +
                            file_info(path, "many", 200'000, column("n", "integer")) + "]") +
          "}")});
  const json::Value& result = ok_of(run, 1);
  // The file still counts as processed, with nothing imported.
  EXPECT_EQ(number(result, "files_processed"), 1) << run.console;
  EXPECT_EQ(number(result, "total_rows_imported"), 0);
  // Both the workers' failed logins and the reader's stop show in the console.
  EXPECT_NE(run.console.find("failed to connect to database: SQL Server client connection failed to"),
            std::string::npos);
  EXPECT_NE(run.console.find("⚠️ CSV reader: no more free workers available"), std::string::npos)
      << run.console;
}

}  // namespace
}  // namespace dv::sqlimport
