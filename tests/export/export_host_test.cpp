// The file exports through the headless host, without the key service:
// the CSV layout, NDJSON typing, appending, dropped records, write faults
// and the failures that come before any row.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "export_test_support.h"
#include "model/json/writer.h"

namespace dv::test {
namespace {

namespace fs = std::filesystem;

// JSON-quotes s with json::append_quoted so paths and names can sit inside the hand-built request
// text.
std::string quoted(const std::string& s) {
  std::string out;
  json::append_quoted(out, s);
  return out;
}

// A column rule as JSON; `extra` holds further members, e.g.
// R"("column_type":"integer")".
std::string rule(const std::string& name, const std::string& extra = "") {
  // Every rule imports its column and turns pseudonymisation off. extra follows these members, so
  // a repeated key such as should_import overrides the default, which the not-imported layout case
  // relies on.
  std::string r =
      R"({"name":)" + quoted(name) + R"(,"should_import":true,"should_pseudonymize":false)";
  if (!extra.empty()) r += "," + extra;
  return r + "}";
}

// Joins the rules into a JSON array; an empty list gives [].
std::string rules(const std::vector<std::string>& each) {
  std::string out = "[";
  for (std::size_t i = 0; i < each.size(); ++i) out += (i ? "," : "") + each[i];
  return out + "]";
}

// Builds one request line for the host. cmd is pasted in unescaped, so it must be a plain command
// name.
std::string request(int id, const std::string& cmd, const std::string& config) {
  return R"({"id":)" + std::to_string(id) + R"(,"cmd":")" + cmd + R"(","args":{"config":)" +
         config + "}}";
}

// A file-export config; `extra` holds further members, and the defaults
// for "delimiter", "has_headers" and "include_headers" give way to them.
std::string config(const std::string& in, const std::string& out, const std::string& columns,
                   const std::string& extra = "") {
  std::string c = R"({"input_file_path":)" + quoted(in) + R"(,"output_file_path":)" + quoted(out) +
                  R"(,"columns":)" + columns;
  for (const char* member :
       {R"("delimiter":",")", R"("has_headers":true)", R"("include_headers":true)"}) {
    // key is the member name with its quotes, for example "delimiter", taken up to the first
    // colon.
    std::string key(member, std::string_view(member).find(':'));
    // The default is dropped whenever that quoted name occurs anywhere in extra, so only extra's
    // own value is sent.
    if (extra.find(key) == std::string::npos) c += std::string(",") + member;
  }
  if (!extra.empty()) c += "," + extra;
  return c + "}";
}

std::string text_of(const json::Value& v, const char* key) {
  const json::Value* m = v.find(key);
  return m != nullptr && m->is_string() ? m->as_string() : std::string("<none>");
}

// Describes what a failed export's reply must hold: its message and error texts and the count in
// total_rows_processed.
struct ExpectedFailure {
  std::string message;
  std::string error;
  std::uint64_t rows;
};

// A failed run must still answer with an ok object rather than an error, with success false and no
// encryption_key_info.
void expect_failure(const json::Value& answer, const ExpectedFailure& want) {
  ASSERT_NE(answer.find("ok"), nullptr) << json::to_string(answer);
  const json::Value& ok = *answer.find("ok");
  EXPECT_FALSE(ok.find("success")->as_bool());
  EXPECT_EQ(text_of(ok, "message"), want.message);
  EXPECT_EQ(text_of(ok, "error"), want.error);
  // The count is compared as a double because the JSON number is read with to_f64.
  EXPECT_EQ(ok.find("total_rows_processed")->to_f64(), static_cast<double>(want.rows));
  EXPECT_TRUE(ok.find("encryption_key_info")->is_null());
}

// Only success and the row count are checked here; each test checks the message and output itself.
void expect_success(const json::Value& answer, std::uint64_t rows) {
  ASSERT_NE(answer.find("ok"), nullptr) << json::to_string(answer);
  const json::Value& ok = *answer.find("ok");
  EXPECT_TRUE(ok.find("success")->as_bool()) << json::to_string(ok);
  EXPECT_EQ(ok.find("total_rows_processed")->to_f64(), static_cast<double>(rows));
}

TEST(CsvExport, WritesTheExportLayout) {
  // In the first case, fields holding commas, quotes or line breaks come out quoted with doubled
  // quotes. Surrounding spaces are trimmed, so " Ann " becomes Ann. output_name renames the
  // header, and the injected column is appended to every row.
  struct Case {
    // When no rule is imported, as in the last case, injected columns are still written, one value
    // for each input record.
    const char* name;
    // Output always uses commas. An input field holding a comma, such as 1,5 read with a semicolon
    // or tab delimiter, is quoted, while p;q loses the quotes it needed in the input. A delimiter
    // given as the word tab is not a tab character, so that input is read with commas.
    std::string input;
    // Without a header row, the columns are named column_0, column_1 and so on, counting from
    // zero, and the first record is data. Short records are padded with empty fields and long ones
    // are cut. A leading byte-order mark is dropped before the header is trimmed.
    std::string columns;
    // A record whose only field is empty or blank is written as "" so that its row is not written
    // as an empty line.
    std::string extra;
    // In the reduction case, 03/04/1990 is read day first and cut to 1990-04. The postcode is cut
    // to its sector (sw1a 1aa gives SW1A 1, and an unrecognised one gives an empty field). keep 2
    // turns Margaret into Ma and six stars. A token rule adds _hash and _anonymized columns, which
    // are empty when the source column is absent. None of this needs a key service, even with
    // encryption_enabled.
    std::string output;
  } cases[] = {
      {"plain columns, output names, quoting and an injected column",
       "id,name,note\n1,\"Smith, J\",\"said \"\"hi\"\"\"\n2, Ann ,a;b\n3,\"two\nlines\",\n",
       rules({rule("id"), rule("name", R"("output_name":"patient")"), rule("note")}),
       R"("injected_columns":[{"name":"__source","value":"clinic_a"}])",
       "id,patient,note,__source\n1,\"Smith, J\",\"said \"\"hi\"\"\",clinic_a\n"
       "2,Ann,a;b,clinic_a\n3,\"two\nlines\",,clinic_a\n"},
      {"semicolon input is written with commas", "a;b\n1,5;x\n\"p;q\";y\n",
       rules({rule("a"), rule("b")}), R"("delimiter":";")", "a,b\n\"1,5\",x\np;q,y\n"},
      {"tab input", "a\tb\n1,5\t2\n", rules({rule("a"), rule("b")}), R"("delimiter":"\t")",
       "a,b\n\"1,5\",2\n"},
      {"a delimiter word reads commas", "a,b\n1,2\n", rules({rule("b")}), R"("delimiter":"tab")",
       "b\n2\n"},
      {"no header row: column_0 ... and the first record is data", "x,y,z\n1,2,3\n",
       rules({rule("column_0"), rule("column_2")}), R"("has_headers":false)",
       "column_0,column_2\nx,z\n1,3\n"},
      {"short and long records", "a,b,c\n1\n1,2,3,4\n", rules({rule("a"), rule("b"), rule("c")}),
       "", "a,b,c\n1,,\n1,2,3\n"},
      {"a trimmed header matches its rule; a byte-order mark is not part of it",
       "\xEF\xBB\xBFid, Name \n1,Ann\n", rules({rule("id"), rule("Name")}), "", "id,Name\n1,Ann\n"},
      {"a record whose only field is empty is written as \"\"", "v\nx\n\"\"\n \ny\n",
       rules({rule("v")}), "", "v\nx\n\"\"\n\"\"\ny\n"},
      {"reducing patterns need no keys; absent source columns give empty fields",
       "dob,pc,name\n03/04/1990,sw1a 1aa,Margaret\n1990-12-01,nonsense,Al\n",
       rules({rule("dob", R"("should_pseudonymize":true,"anon_pattern":"date",)"
                          R"("anon_options":{"dateGranularity":"year-month"})"),
              rule("pc", R"("should_anonymize":true,"anon_pattern":"postcode",)"
                         R"("anon_options":{"postcodeLevel":"sector"})"),
              rule("name", R"("should_anonymize":true,"anon_pattern":"generic",)"
                           R"("anon_options":{"keep":2})"),
              rule("ghost", R"("should_anonymize":true,"anon_pattern":"date")"),
              rule("ghost2", R"("should_anonymize":true,"anon_pattern":"token")")}),
       R"("encryption_enabled":true)",
       "dob,pc,name,ghost,ghost2_hash,ghost2_anonymized\n1990-04,SW1A 1,Ma******,,,\n"
       "1990-12,,Al,,,\n"},
      {"columns not imported give no field, injected ones still do", "a,b\n1,2\n3,4\n",
       rules({rule("a", R"("should_import":false)"),
              rule("b", R"("should_import":false,"should_anonymize":true,"anon_pattern":"date")")}),
       R"("injected_columns":[{"name":"k","value":"v"}])", "k\nv\nv\n"},
  };
  TempDir dir;
  std::vector<std::string> requests;
  // Request ids are the case indexes, so reply can pair each answer with its case.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    write_file(dir.file("in" + std::to_string(i)), cases[i].input);
    requests.push_back(
        request(static_cast<int>(i), "streaming_csv_export",
                config(dir.file("in" + std::to_string(i)), dir.file("out" + std::to_string(i)),
                       cases[i].columns, cases[i].extra)));
  }
  HostRun run = run_host(requests);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const json::Value& answer = reply(run, static_cast<int>(i));
    ASSERT_NE(answer.find("ok"), nullptr) << json::to_string(answer);
    EXPECT_TRUE(answer.find("ok")->find("success")->as_bool()) << json::to_string(answer);
    // None of these configs needs a data key, so no key info is reported, not even for the case
    // with encryption_enabled true.
    EXPECT_TRUE(answer.find("ok")->find("encryption_key_info")->is_null());
    EXPECT_EQ(read_file(dir.file("out" + std::to_string(i))), cases[i].output);
  }
}

TEST(NdjsonExport, TypesValuesByColumnType) {
  // One column per type; each record is one row of the table, and its line
  // is the exact text the typing rules give (keys in byte order, so "Ward"
  // comes first; empty values leave their key out).
  const std::string input =
      "int,dec,bool,date,dt,time,Ward\n"
      "007,3,Yes,03/04/2024,2024-03-01T14:05:00+01:00,9:05,A3\n"
      "+5,1e3,Y,2024-12-31,2024-03-01,23:59:59,\n"
      "-,NaN,t,31/02/2024,01/02/2024 10:00:00,25:00,b\n"
      "9223372036854775808,inf,no,5.1.2024,2024-03-01 14:05:00,,\n"
      "-9223372036854775808,0.1,FALSE,,2024-03-01T14:05:00.250-02:30,00:00:00,\"q\"\"\\\"\n"
      ",,,,,,\n";
  // In the traced rows, 007 and +5 become 7 and 5, while - and 9223372036854775808 (one past the
  // largest signed 64-bit value) stay strings. Yes, Y, no and FALSE become booleans, but t does
  // not. 1e3 gives 1000.0, while NaN and inf stay text. Offset datetimes move to UTC (14:05+01:00
  // gives 13:05Z, and 14:05:00.250-02:30 gives 16:35Z with the fraction dropped). A date-only
  // datetime, 31/02 and 25:00 stay as typed. Times are put on 1900-01-01.
  const std::vector<std::string> expected = {
      R"({"Ward":"A3","bool":true,"date":"2024-04-03T00:00:00Z","dec":3.0,)"
      R"("dt":"2024-03-01T13:05:00Z","int":7,"time":"1900-01-01T09:05:00Z"})",
      R"({"bool":true,"date":"2024-12-31T00:00:00Z","dec":1000.0,"dt":"2024-03-01","int":5,)"
      R"("time":"1900-01-01T23:59:59Z"})",
      R"({"Ward":"b","bool":"t","date":"31/02/2024","dec":"NaN",)"
      R"("dt":"2024-02-01T10:00:00Z","int":"-","time":"25:00"})",
      R"({"bool":false,"date":"2024-01-05T00:00:00Z","dec":"inf",)"
      R"("dt":"2024-03-01T14:05:00Z","int":"9223372036854775808"})",
      R"({"Ward":"q\"\\","bool":false,"dec":0.1,"dt":"2024-03-01T16:35:00Z",)"
      R"("int":-9223372036854775808,"time":"1900-01-01T00:00:00Z"})",
      "{}",
  };
  const std::string columns =
      rules({rule("int", R"("column_type":"integer")"), rule("dec", R"("column_type":"decimal")"),
             rule("bool", R"("column_type":"boolean")"), rule("date", R"("column_type":"date")"),
             rule("dt", R"("column_type":"datetime")"), rule("time", R"("column_type":"time")"),
             rule("Ward")});
  // The date order of a locale: month first, and day first when the
  // month-first reading fails.
  struct LocaleCase {
    // Each case is a one-row file exported with date_locale set. With no date_locale, the default
    // reads 03/04/2024 day first, as the main table shows.
    const char* locale;
    const char* date;
    // The iso case with 2024/04/03 shows that a slashed year-first date is not parsed and is
    // written as typed.
    const char* line;
  } locales[] = {
      {"mdy", "03/04/2024", R"({"date":"2024-03-04T00:00:00Z"})"},
      {"us_pacific", "13/04/2024", R"({"date":"2024-04-13T00:00:00Z"})"},
      {"uk", "03/04/2024", R"({"date":"2024-04-03T00:00:00Z"})"},
      {"iso", "03/04/2024", R"({"date":"2024-04-03T00:00:00Z"})"},
      {"iso", "2024/04/03", R"({"date":"2024/04/03"})"},
  };
  TempDir dir;
  write_file(dir.file("in.csv"), input);
  // Request 0 is the typed table; requests 1 onwards are the locale cases, one file each.
  std::vector<std::string> requests = {
      request(0, "streaming_ndjson_export", config(dir.file("in.csv"), dir.file("out0"), columns))};
  for (std::size_t i = 0; i < std::size(locales); ++i) {
    const std::string in = dir.file("date" + std::to_string(i));
    write_file(in, std::string("date\n") + locales[i].date + "\n");
    requests.push_back(
        request(static_cast<int>(i + 1), "streaming_ndjson_export",
                config(in, dir.file("out" + std::to_string(i + 1)),
                       rules({rule("date", R"("column_type":"date")")}),
                       std::string(R"("date_locale":)") + quoted(locales[i].locale))));
  }
  HostRun run = run_host(requests);
  // Six rows are counted, including the all-empty record, which writes only {}.
  expect_success(reply(run, 0), expected.size());
  EXPECT_EQ(split_lines(read_file(dir.file("out0"))), expected);
  // The last line also ends with a newline.
  EXPECT_EQ(read_file(dir.file("out0")).back(), '\n');
  for (std::size_t i = 0; i < std::size(locales); ++i) {
    SCOPED_TRACE(std::string(locales[i].locale) + " " + locales[i].date);
    expect_success(reply(run, static_cast<int>(i + 1)), 1);
    EXPECT_EQ(read_file(dir.file("out" + std::to_string(i + 1))),
              std::string(locales[i].line) + "\n");
  }
}

TEST(FileExports, ADroppedRecordFailsTheRunAndRemovesTheOutput) {
  // 1000 records, the 500th not UTF-8; also when appending to a file that
  // already holds an earlier member's rows.
  std::string input = "id,name\n";
  // Only the name field of row 500 is bad, so the other 999 rows are written before the run is
  // judged.
  for (int i = 1; i <= 1000; ++i) input += std::to_string(i) + (i == 500 ? ",caf\xE9\n" : ",ok\n");
  struct Case {
    const char* cmd;
    bool append;
    const char* causes;
    const char* end_status;
  } cases[] = {
      {"streaming_csv_export", false, "read/write errors", "Export completed"},
      {"streaming_csv_export", true, "read/write errors", "Export completed"},
      {"streaming_ndjson_export", false, "read/serialise/write errors", "NDJSON export completed"},
      {"streaming_ndjson_export", true, "read/serialise/write errors", "NDJSON export completed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cmd) + (c.append ? " appending" : ""));
    TempDir dir;
    write_file(dir.file("in.csv"), input);
    // In append mode the output already exists, and the failure must remove it too, earlier rows
    // included.
    if (c.append) write_file(dir.file("out"), "rows of an earlier member\n");
    HostRun run = run_host(
        {request(1, c.cmd,
                 config(dir.file("in.csv"), dir.file("out"), rules({rule("id"), rule("name")}),
                        std::string(R"("append":)") + (c.append ? "true" : "false")))});
    // Rows after the bad one are still written, 999 in all, but any dropped row makes the result a
    // failure. Its message names the causes that apply to that command.
    expect_failure(reply(run, 1),
                   {std::string("Export INCOMPLETE: 1 row(s) dropped due to ") + c.causes +
                        "; 999 written. The output is missing data and must not be uploaded.",
                    "1 rows dropped during export", 999});
    EXPECT_FALSE(fs::exists(dir.file("out")));
    // Field numbers in this message count from zero, so field 1 is name.
    EXPECT_NE(run.err.find("⚠️ Error reading row 500: invalid UTF-8 in field 1"),
              std::string::npos)
        << run.err;
    // The line count passes over the line that is not UTF-8 too.
    ASSERT_FALSE(run.events.empty());
    // The final progress event reports 999 of 999 at 100%.
    EXPECT_EQ(run.events.back(), std::string(R"({"current_row":999,"total_rows":999,"status":")") +
                                     c.end_status + R"(","percentage":100.0})");
  }
}

TEST(FileExports, AppendedRunsGiveOneHeaderAndEveryRow) {
  struct Case {
    const char* cmd;
    // Without column_type, NDJSON values stay strings, so id comes out as "1", and keys are in
    // byte order with __source first.
    const char* output;
  } cases[] = {
      {"streaming_csv_export", "id,name,__source\n1,a,first\n2,b,first\n3,c,second\n"},
      {"streaming_ndjson_export",
       "{\"__source\":\"first\",\"id\":\"1\",\"name\":\"a\"}\n"
       "{\"__source\":\"first\",\"id\":\"2\",\"name\":\"b\"}\n"
       "{\"__source\":\"second\",\"id\":\"3\",\"name\":\"c\"}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmd);
    TempDir dir;
    write_file(dir.file("a.csv"), "id,name\n1,a\n2,b\n");
    // The second input lists its columns in the other order. Because rows are matched to rules by
    // header name, its row still comes out as id then name.
    write_file(dir.file("b.csv"), "name,id\nc,3\n");
    const std::string columns = rules({rule("id"), rule("name")});
    // The group's members run one after the other, as the interface runs them.
    HostRun first = run_host({request(
        1, c.cmd,
        config(dir.file("a.csv"), dir.file("out"), columns,
               R"("append":false,"injected_columns":[{"name":"__source","value":"first"}])"))});
    expect_success(reply(first, 1), 2);
    // The second run appends with include_headers false, so the header from the first run stays
    // the only one.
    HostRun second =
        run_host({request(2, c.cmd,
                          config(dir.file("b.csv"), dir.file("out"), columns,
                                 R"("append":true,"include_headers":false,)"
                                 R"("injected_columns":[{"name":"__source","value":"second"}])"))});
    expect_success(reply(second, 2), 1);
    EXPECT_EQ(read_file(dir.file("out")), c.output);
  }
}

TEST(FileExports, WriteFailuresRemoveTheOutput) {
  // The host may write only `limit` bytes to any file; every limit below
  // the output's size must end in a failure with no file left, and the loop
  // ends at the first limit the whole output fits in.
  std::string input = "id,name,note\n";
  for (int i = 1; i <= 1500; ++i)
    input += std::to_string(i) + ",name " + std::to_string(i) + ",n\n";
  for (const char* cmd : {"streaming_csv_export", "streaming_ndjson_export"}) {
    SCOPED_TRACE(cmd);
    TempDir dir;
    write_file(dir.file("in.csv"), input);
    bool fitted = false;
    // Limits step by 9000 bytes from 0. The first run that succeeds sets fitted and ends the loop,
    // so only the smallest fitting limit is checked for success.
    for (std::uint64_t limit = 0; !fitted && limit < 200'000; limit += 9'000) {
      SCOPED_TRACE("limit " + std::to_string(limit));
      HostOptions options;
      // spawn applies this as the child's file-size limit, so the host's writes to out fail once
      // they pass it.
      options.file_size_limit = limit;
      HostRun run = run_host({request(1, cmd,
                                      config(dir.file("in.csv"), dir.file("out"),
                                             rules({rule("id"), rule("name"), rule("note")})))},
                             options);
      const json::Value& answer = reply(run, 1);
      ASSERT_NE(answer.find("ok"), nullptr) << json::to_string(answer);
      const json::Value& ok = *answer.find("ok");
      if (ok.find("success")->as_bool()) {
        fitted = true;
        EXPECT_EQ(ok.find("total_rows_processed")->to_f64(), 1500);
        EXPECT_TRUE(fs::exists(dir.file("out")));
        continue;
      }
      const std::string error = text_of(ok, "error");
      // The error text comes from the operating system and is reported from the flush of the
      // output file, and the partial file must then be removed.
      EXPECT_EQ(error, "File too large (os error 27)");
      EXPECT_EQ(text_of(ok, "message"), "Failed to flush output file: " + error);
      EXPECT_FALSE(fs::exists(dir.file("out")));
    }
    // A limit below 200000 bytes must have fitted the whole output, or the test fails.
    EXPECT_TRUE(fitted);
  }
}

TEST(FileExports, FailuresBeforeTheRowsLeaveTheOutputAlone) {
  // A token-pseudonymised column needs the data key: without a key service
  // the run fails before the output is opened, so the value never goes out
  // in the clear, even when it is not imported or encryption_enabled is
  // false.
  TempDir dir;
  // The app config has no api section, so no kmsEndpoint is configured.
  write_app_config(dir.path(), std::nullopt);
  write_file(dir.file("in.csv"), "id,nhs\n1,9434765919\n");
  // This text is expected as the error and, after the prefix "Encryption setup failed: ", as the
  // message.
  const std::string setup_failed =
      "AWS KMS encryption failed: kmsEndpoint not configured in config.json api section. To use "
      "local dev encryption for testing, set ALLOW_LOCAL_DEV_ENCRYPTION=true and "
      "LOCAL_DEV_ENCRYPTION_KEY to a base64-encoded 32-byte key.";
  struct Case {
    const char* name;
    const char* cmd;
    // A missing input reports Input file not found as both message and error, with zero rows, for
    // both commands.
    std::string input;
    std::string columns;
    // In the key-service cases a token is given and the nhs rule pseudonymises, so a data key is
    // required. In the NDJSON case encryption_enabled is left out and nhs is not imported, yet the
    // run still fails.
    std::string extra;
    ExpectedFailure failure;
  } cases[] = {
      {"missing input",
       "streaming_csv_export",
       dir.file("missing.csv"),
       rules({rule("id")}),
       "",
       {"Input file not found", "Input file not found", 0}},
      {"missing input",
       "streaming_ndjson_export",
       dir.file("missing.csv"),
       rules({rule("id")}),
       "",
       {"Input file not found", "Input file not found", 0}},
      {"no key service",
       "streaming_csv_export",
       dir.file("in.csv"),
       rules({rule("id"), rule("nhs", R"("should_pseudonymize":true)")}),
       R"("encryption_enabled":false,"id_token":"t")",
       {"Encryption setup failed: " + setup_failed, setup_failed, 0}},
      {"no key service, column not imported",
       "streaming_ndjson_export",
       dir.file("in.csv"),
       rules({rule("id"), rule("nhs", R"("should_import":false,"should_pseudonymize":true)")}),
       R"("id_token":"t")",
       {"Encryption setup failed: " + setup_failed, setup_failed, 0}},
  };
  // The input named as the output: truncating or appending to it would lose
  // the source, so the run is refused and the input stays as it was.
  const std::string same = "the output file is the input file";
  struct SameFileCase {
    const char* cmd;
    // Ids from 100 upwards keep these replies apart from the cases above in the same host run. One
    // of these cases truncates the output and the other appends to it.
    const char* append;
  } same_file_cases[] = {{"streaming_csv_export", "false"}, {"streaming_ndjson_export", "true"}};
  std::vector<std::string> requests;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    requests.push_back(request(static_cast<int>(i), cases[i].cmd,
                               config(cases[i].input, dir.file("out" + std::to_string(i)),
                                      cases[i].columns, cases[i].extra)));
  }
  HostOptions options;
  // resource_dir makes the host read the config.json written above.
  options.resource_dir = dir.path().string();
  for (std::size_t i = 0; i < std::size(same_file_cases); ++i) {
    requests.push_back(request(static_cast<int>(100 + i), same_file_cases[i].cmd,
                               config(dir.file("in.csv"), dir.file("in.csv"), rules({rule("id")}),
                                      std::string(R"("append":)") + same_file_cases[i].append)));
  }
  HostRun run = run_host(requests, options);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(std::string(cases[i].name) + " " + cases[i].cmd);
    expect_failure(reply(run, static_cast<int>(i)), cases[i].failure);
    // None of these failures may create its output file.
    EXPECT_FALSE(fs::exists(dir.file("out" + std::to_string(i))));
  }
  for (std::size_t i = 0; i < std::size(same_file_cases); ++i) {
    SCOPED_TRACE(std::string("same file ") + same_file_cases[i].cmd);
    expect_failure(reply(run, static_cast<int>(100 + i)),
                   {"Failed to create output file: " + same, same, 0});
  }
  // The input is byte for byte unchanged after both same-file refusals.
  EXPECT_EQ(read_file(dir.file("in.csv")), "id,nhs\n1,9434765919\n");
}

TEST(FileExports, AnEmptyInputIsAnEmptySuccess) {
  struct Case {
    const char* cmd;
    // An empty input has no header, yet the CSV export still writes one from the rules, while the
    // NDJSON export writes nothing.
    const char* output;
    const char* start;
    const char* end;
  } cases[] = {
      {"streaming_csv_export", "id\n", "Starting export...", "Export completed"},
      {"streaming_ndjson_export", "", "Starting NDJSON export...", "NDJSON export completed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmd);
    TempDir dir;
    write_file(dir.file("in.csv"), "");
    HostRun run = run_host(
        {request(1, c.cmd, config(dir.file("in.csv"), dir.file("out"), rules({rule("id")})))});
    const json::Value& answer = reply(run, 1);
    expect_success(answer, 0);
    EXPECT_EQ(text_of(*answer.find("ok"), "message"),
              std::string("Successfully exported 0 rows") +
                  (std::string(c.cmd) == "streaming_ndjson_export" ? " to NDJSON" : ""));
    EXPECT_EQ(read_file(dir.file("out")), c.output);
    // Only the start and end progress events are sent, both with zero rows, and only the end event
    // reaches 100%.
    ASSERT_EQ(run.events.size(), 2u);
    EXPECT_EQ(run.events[0], std::string(R"({"current_row":0,"total_rows":0,"status":")") +
                                 c.start + R"(","percentage":0.0})");
    EXPECT_EQ(run.events[1], std::string(R"({"current_row":0,"total_rows":0,"status":")") + c.end +
                                 R"(","percentage":100.0})");
  }
}

}  // namespace
}  // namespace dv::test

namespace dv::test {
namespace {

TEST(FileExports, AnAnonymiseKeyThatIsNotThirtyTwoBytesIsReplacedForTheRun) {
  // Token-anonymised hashes are keyed with the request's key when it is 32
  // bytes of hex (the same hash in every run) and with a fresh key of the
  // run's own otherwise (a different hash each run), never refused.
  struct Case {
    const char* name;
    const char* key;
    bool stable;
  } cases[] = {
      {"32 bytes", "\"00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff\"", true},
      {"16 bytes", "\"00112233445566778899aabbccddeeff\"", false},
      {"not hex", "\"not a key\"", false},
      {"absent", "null", false},
  };
  TempDir dir;
  write_file(dir.file("in.csv"), "name\nAnn\n");
  std::vector<std::string> requests;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Each key is used in two runs so their outputs can be compared. Ids are i * 2 + run, which
    // matches the output file names.
    for (int run = 0; run < 2; ++run) {
      const std::string n = std::to_string(i * 2 + run);
      requests.push_back(request(
          static_cast<int>(i * 2 + run), "streaming_csv_export",
          config(dir.file("in.csv"), dir.file("out" + n),
                 rules({rule("name", R"("should_anonymize":true,"anon_pattern":"token")")}),
                 std::string(R"("include_headers":false,"anonymise_key":)") + cases[i].key)));
    }
  }
  HostRun run = run_host(requests);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    expect_success(reply(run, static_cast<int>(i * 2)), 1);
    expect_success(reply(run, static_cast<int>(i * 2 + 1)), 1);
    const std::string a = read_file(dir.file("out" + std::to_string(i * 2)));
    const std::string b = read_file(dir.file("out" + std::to_string(i * 2 + 1)));
    // 64 hex digits of hash, a comma, the 9-character token and a newline make 75 bytes.
    ASSERT_EQ(a.size(), 64 + 1 + 9 + 1) << a;  // hash, token, line end
    // Only the 32-byte key gives the same output in both runs. A short, non-hex or null key still
    // succeeds, but with a key of the run's own.
    EXPECT_EQ(a == b, cases[i].stable) << a << b;
  }
  // HMAC-SHA-256 of "ANN" under the given key, worked out apart (Python).
  EXPECT_EQ(read_file(dir.file("out0")),
            "cb24e52bab21fb7ffe19e09ae442b0cb2b7fad016f2ce0135e028c9b0594ea7b,SCJE-AAXB\n");
}

}  // namespace
}  // namespace dv::test
