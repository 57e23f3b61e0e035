/*
 * Checks reading of the CSV import request with its nested file and column records, and writing of
 * import, validation and preview results. It also covers reading of save-dialog file filters. Each
 * parsed record is flattened by show into one pipe-separated string, and errors come back as "ERR
 * " plus the message. The file-info tests read written lists back, so the writer's output must
 * stay readable by the request parser.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "model/import.h"
#include "model/inspect.h"
#include "record_test_util.h"

namespace dv {
namespace {

using testing::Case;
using testing::opt;

const std::string db =
    R"({"db_type":"sqlserver","host":"h","port":1433,"database":"d","username":"u","password":"p","use_connection_string":false})";
// One file record with two column records, in object form. Serializing the parsed record must
// reproduce this text exactly, so its key order and number formats follow the writer.
const std::string file_info =
    R"({"file_name":"a.csv","file_path":"/in/a.csv","estimated_rows":12,"columns":[{"name":"dob","type":"date","nullable":true,"format":"%d/%m/%Y"},{"name":"n","type":"integer","nullable":false,"format":null}],"table_name":"a","detected_delimiter":";","delimiter_confidence":0.75})";

// The three booleans share one field as the letters c, o and a, or "-" for each. Each file adds
// ":name/column count/confidence", so a.csv with two columns and confidence 0.75 gives
// "1:a.csv/2/0.75".
std::string show(const CsvImportConfig& c) {
  std::string files = "-";
  if (c.csv_files) {
    files = std::to_string(c.csv_files->size());
    for (const auto& f : *c.csv_files)
      files += ":" + f.file_name + "/" + std::to_string(f.columns.size()) + "/" +
               json::format_f64(f.delimiter_confidence);
  }
  return c.folder_path + "|" + c.database_config.db_type + "|" + (c.create_tables ? "c" : "-") +
         (c.overwrite_existing ? "o" : "-") + (c.auto_detect_delimiter ? "a" : "-") + "|" +
         opt(c.table_prefix) + "|" + opt(c.delimiter) + "|" + files + "|" +
         (c.preview_rows ? std::to_string(c.preview_rows->value) : "-");
}

TEST(CsvImportConfig, Reading) {
  // Holds only the required keys. table_prefix, delimiter, csv_files and preview_rows may be left
  // out in object form.
  const std::string head =
      R"({"folder_path":"/in","database_config":)" + db +
      R"(,"create_tables":true,"overwrite_existing":false,"auto_detect_delimiter":true)";
  // Positional order: folder_path, database_config, create_tables, overwrite_existing,
  // table_prefix, delimiter, auto_detect_delimiter, csv_files, preview_rows. Create and overwrite
  // are true and auto-detect is false here, giving "co-".
  const std::string nine = R"(["/in",)" + db + R"(,true,true,"t_",",",false,[],7])";
  auto read = [](std::string_view t) {
    return testing::read_value<CsvImportConfig>(t, [](const auto& c) { return show(c); });
  };
  // An integer confidence is read as f64 and printed as 1.0. Unlike the export configs, the
  // positional form needs all nine elements, so eight with preview_rows left off are rejected.
  // Missing object keys are reported in declaration order, so folder_path comes first. In file and
  // column arrays every slot is required, even the nullable format. Negative counts fail against
  // the unsigned types, and a null confidence fails as f64.
  Case cases[] = {
      {"required keys only", head + "}", "/in|sqlserver|c-a|-|-|-|-"},
      {"file list null", head + R"(,"csv_files":null})", "/in|sqlserver|c-a|-|-|-|-"},
      {"empty file list", head + R"(,"csv_files":[]})", "/in|sqlserver|c-a|-|-|0|-"},
      {"file list", head + R"(,"csv_files":[)" + file_info + R"(],"preview_rows":0})",
       "/in|sqlserver|c-a|-|-|1:a.csv/2/0.75|0"},
      {"confidence integer", head + R"(,"csv_files":[["f","p",0,[],"t",",",1]]})",
       "/in|sqlserver|c-a|-|-|1:f/0/1.0|-"},
      {"without auto_detect_delimiter",
       R"({"folder_path":"/in","database_config":)" + db +
           R"(,"create_tables":true,"overwrite_existing":false})",
       "ERR missing field `auto_detect_delimiter`"},
      {"missing in declaration order", R"({"create_tables":true})",
       "ERR missing field `folder_path`"},
      {"preview_rows -1", head + R"(,"preview_rows":-1})",
       "ERR invalid value: integer `-1`, expected usize"},
      {"preview_rows 2.5", head + R"(,"preview_rows":2.5})",
       "ERR invalid type: floating point `2.5`, expected usize"},
      {"preview_rows a string", head + R"(,"preview_rows":"5"})",
       "ERR invalid type: string \"5\", expected usize"},
      {"database_config a string", R"({"database_config":"x"})",
       "ERR invalid type: string \"x\", expected struct DatabaseConfig"},
      {"nine elements", nine, "/in|sqlserver|co-|t_|,|0|7"},
      {"eight elements", R"(["/in",)" + db + R"(,true,true,null,null,false,null])",
       "ERR invalid length 8, expected struct CsvImportConfig with 9 elements"},
      {"file info of eight elements", head + R"(,"csv_files":[["f","p",0,[],"t",",",1,2]]})",
       "ERR invalid length 8, expected fewer elements in array"},
      {"file info of six elements", head + R"(,"csv_files":[["f","p",0,[],"t",","]]})",
       "ERR invalid length 6, expected struct CsvFileInfo with 7 elements"},
      {"file info estimated rows -1", head + R"(,"csv_files":[["f","p",-1,[],"t",",",1]]})",
       "ERR invalid value: integer `-1`, expected u64"},
      {"file info confidence null", head + R"(,"csv_files":[["f","p",1,[],"t",",",null]]})",
       "ERR invalid type: null, expected f64"},
      {"column of three elements",
       head + R"(,"csv_files":[["f","p",1,[["a","string",true]],"t",",",1]]})",
       "ERR invalid length 3, expected struct CsvColumn with 4 elements"},
      {"column nullable as a word",
       head + R"(,"csv_files":[["f","p",1,[["a","string","true",null]],"t",",",1]]})",
       "ERR invalid type: string \"true\", expected a boolean"},
      {"a number", "3", "ERR invalid type: integer `3`, expected struct CsvImportConfig"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read(c.in), c.out);
  }
  // The command name is passed in and appears in both parts of the message.
  EXPECT_EQ(extract_csv_import_config_arg(testing::val("{}"), "streamlined_csv_import").error(),
            "invalid args `config` for command `streamlined_csv_import`: command "
            "streamlined_csv_import missing required key config");
  // Each lookup gives the field's positional index. preview_rows is the ninth of nine,
  // delimiter_confidence the seventh of seven, and format the fourth of four.
  EXPECT_EQ(match_csv_import_config_field("preview_rows"), 8u);
  EXPECT_EQ(match_csv_file_info_field("delimiter_confidence"), 6u);
  EXPECT_EQ(match_csv_column_field("format"), 3u);
}

TEST(CsvFileInfo, WrittenListsReadBack) {
  auto info = deserialize_csv_file_info(testing::val(file_info));
  ASSERT_TRUE(info);
  // Writing the parsed record must reproduce the source text byte for byte, including key order
  // and 0.75.
  EXPECT_EQ(serialize_csv_file_info(*info), file_info);
  EXPECT_EQ(serialize_csv_file_info_list({}), "[]");

  // A scan whose confidence came out as not-a-number still answers with a
  // list that the import request can carry back.
  struct {
    const char* name;
    double confidence;
    std::string written;
  } cases[] = {
      {"integral", 1, "1.0"},
      {"not a number", std::nan(""), "0.0"},
      {"infinite", std::numeric_limits<double>::infinity(), "0.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The tab delimiter and backslashed path exercise escaping; the expected text writes \t and
    // doubled backslashes.
    CsvFileInfo f{"b.csv", "C:\\in\\b.csv", 0, {{"x", "string", true, {}}}, "b",
                  "\t",    c.confidence};
    const std::string text = serialize_csv_file_info_list({f});
    EXPECT_EQ(
        text,
        R"([{"file_name":"b.csv","file_path":"C:\\in\\b.csv","estimated_rows":0,"columns":[{"name":"x","type":"string","nullable":true,"format":null}],"table_name":"b","detected_delimiter":"\t","delimiter_confidence":)" +
            c.written + "}]");
    auto back = json::from_value<std::vector<CsvFileInfo>>(testing::val(text));
    ASSERT_TRUE(back) << back.error();
    ASSERT_EQ(back->size(), 1u);
    // NaN and infinity are written as 0.0, so the read-back record differs from f. Only finite
    // confidences are compared for equality.
    if (std::isfinite(c.confidence)) EXPECT_EQ((*back)[0], f);
    // Stripping the outer brackets of the one-element list leaves exactly the single-record text,
    // so the list writer joins record texts unchanged.
    EXPECT_EQ(serialize_csv_file_info((*back)[0]), text.substr(1, text.size() - 2));
  }
}

TEST(ImportAndInspectResults, Writing) {
  // An integral percentage of 8 prints as 8.0 and NaN prints as null. The counters print as
  // integers.
  EXPECT_EQ(
      serialize_import_progress({"a.csv", 1, 3, 10, 9, 8, 100, "Importing a.csv", 8}),
      R"({"current_file":"a.csv","files_processed":1,"total_files":3,"rows_loaded":10,"rows_converted":9,"rows_imported":8,"total_rows":100,"status":"Importing a.csv","percentage":8.0})");
  EXPECT_EQ(
      serialize_import_progress({"", 0, 0, 0, 0, 0, 0, "", std::nan("")}),
      R"({"current_file":"","files_processed":0,"total_files":0,"rows_loaded":0,"rows_converted":0,"rows_imported":0,"total_rows":0,"status":"","percentage":null})");
  EXPECT_EQ(
      serialize_import_result({true, "Imported", 0, 0, {}, {}}),
      R"({"success":true,"message":"Imported","files_processed":0,"total_rows_imported":0,"tables_created":[],"errors":[]})");
  EXPECT_EQ(
      serialize_import_result({false, "m", 2, 5, {"a"}, {"b.csv: bad row"}}),
      R"({"success":false,"message":"m","files_processed":2,"total_rows_imported":5,"tables_created":["a"],"errors":["b.csv: bad row"]})");

  // The delimiter is one character, written as a one-character string with tab escaped. Absent
  // encoding, row estimate and header flag print null.
  EXPECT_EQ(
      serialize_validation_result({true, {}, ';', "UTF-8", 10, true}),
      R"({"is_valid":true,"error":null,"detected_delimiter":";","detected_encoding":"UTF-8","estimated_rows":10,"has_header":true})");
  EXPECT_EQ(
      serialize_validation_result({true, {}, '\t', {}, {}, {}}),
      R"({"is_valid":true,"error":null,"detected_delimiter":"\t","detected_encoding":null,"estimated_rows":null,"has_header":null})");
  EXPECT_EQ(
      serialize_validation_result({false, "Not an Excel file", {}, "Excel", {}, {}}),
      R"({"is_valid":false,"error":"Not an Excel file","detected_delimiter":null,"detected_encoding":"Excel","estimated_rows":null,"has_header":null})");
  EXPECT_EQ(serialize_preview_result({{}, {}, 0, 0, "UTF-8"}),
            R"({"columns":[],"rows":[],"total_rows":0,"file_size":0,"encoding":"UTF-8"})");
  // Columns keep their given order, but the row's keys come out sorted, a before b, although the
  // row was read with b first.
  EXPECT_EQ(
      serialize_preview_result({{{"b", "string", true, {}}, {"a", "date", false, "%Y"}},
                                {testing::val(R"({"b":"x","a":"2020"})")},
                                1,
                                30,
                                "UTF-8"}),
      R"({"columns":[{"name":"b","type":"string","nullable":true,"format":null},{"name":"a","type":"date","nullable":false,"format":"%Y"}],"rows":[{"a":"2020","b":"x"}],"total_rows":1,"file_size":30,"encoding":"UTF-8"})");
}

TEST(FileFilters, Reading) {
  // An absent key and an explicit null both give an empty optional, printed "none". Filters accept
  // object and two-element array forms, but a single bare object is not a list.
  auto filters = [](std::string_view args) {
    auto r = json::extract_arg<std::optional<std::vector<FileFilter>>>(
        testing::val(args), "save_file_dialog", "filters");
    if (!r) return "ERR " + r.error();
    if (!*r) return std::string("none");
    std::string out;
    for (const auto& f : **r) {
      out += f.name + ":";
      for (const auto& e : f.extensions) out += e + ",";
      out += ";";
    }
    return out;
  };
  Case cases[] = {
      {"absent", "{}", "none"},
      {"null", R"({"filters":null})", "none"},
      {"list", R"({"filters":[{"name":"CSV","extensions":["csv","txt"]},["All",[]]]})",
       "CSV:csv,txt,;All:;"},
      {"single object", R"({"filters":{"name":"CSV","extensions":[]}})",
       "ERR invalid args `filters` for command `save_file_dialog`: invalid type: map, expected a "
       "sequence"},
      {"extension a number", R"({"filters":[{"name":"CSV","extensions":[1]}]})",
       "ERR invalid args `filters` for command `save_file_dialog`: invalid type: integer `1`, "
       "expected a string"},
      {"filter of one element", R"({"filters":[["CSV"]]})",
       "ERR invalid args `filters` for command `save_file_dialog`: invalid length 1, expected "
       "struct FileFilter with 2 elements"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(filters(c.in), c.out);
  }
  // The standalone readers return messages without the command prefix that extract_arg adds.
  EXPECT_TRUE(deserialize_file_filter_list(testing::val("[]")));
  EXPECT_EQ(deserialize_file_filter(testing::val(R"("csv")")).error(),
            "invalid type: string \"csv\", expected struct FileFilter");
}

}  // namespace
}  // namespace dv
