/*
 * Checks how the export request records are read from JSON, and how export results and progress
 * are written back. Each config type has a show function that flattens the parsed record into one
 * pipe-separated string, so each case compares a single string. Absent optionals print "-" and the
 * column list prints as its count. Read errors come back as "ERR " plus the message. Cases cover
 * both the object form, where unknown keys are skipped, and the positional array form, whose
 * length rules are pinned down one element at a time. The extract_*_arg calls wrap these same
 * messages in a command-level prefix.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "model/export.h"
#include "record_test_util.h"

namespace dv {
namespace {

using testing::Case;
using testing::opt;

// Secret fields are printed through reveal(), so the output compares against the plain value. An
// absent field prints "-", the same as the shared testing::opt.
std::string opt(const std::optional<Secret>& s) { return s ? s->reveal() : "-"; }

// "[e0,...,e(n-1)]" from the first n elements.
std::string array_of(const std::vector<std::string>& elements, std::size_t n) {
  std::string out = "[";
  // Elements are pasted in as raw JSON text and are not quoted. For elements {"1", "\"a\""} and n
  // 2, the result is [1,"a"]. n must not exceed the vector's size.
  for (std::size_t i = 0; i < n; ++i) out += (i ? "," : "") + elements[i];
  return out + "]";
}

// A complete sqlite DatabaseConfig in object form, used by both the object cases and the array
// cases. show prints only its database name, "f.db".
const std::string db =
    R"({"db_type":"sqlite","host":"","port":0,"database":"f.db","username":"","password":"","use_connection_string":false})";

// Fields appear in the record's positional order, so the fourteen-element case maps one to one
// onto the output. An optional that is present but empty prints nothing between its pipes. That is
// how "||" differs from "|-|".
std::string show(const DatabaseStreamingExportConfig& c) {
  return c.database_config.database + "|" + opt(c.table_name) + "|" + opt(c.query) + "|" +
         c.output_file_path + "|" + c.delimiter + "|" + std::to_string(c.columns.size()) + "|" +
         (c.include_headers ? "h" : "-") + "|" + opt(c.encryption_enabled) + "|" + opt(c.id_token) +
         "|" + opt(c.client_id) + "|" + opt(c.password_hash) + "|" + opt(c.encrypted_data_key) +
         "|" + opt(c.export_format) + "|" + opt(c.anonymise_key);
}

TEST(DatabaseStreamingExportConfig, Reading) {
  // One valid value per field, in positional order; array_of takes prefixes of this list to build
  // arrays of each length. The third entry is null, so query stays absent even in the full array.
  const std::vector<std::string> full = {
      db,         R"("t")",   "null",     R"("out.csv")", R"(",")",    R"([["a",true,false]])",
      "true",     "true",     R"("tok")", R"("acme")",    R"("ab12")", R"("KEY=")",
      R"("csv")", R"("00ff")"};
  // Holds only the required keys, with include_headers last and false. It has no closing brace, so
  // cases can append keys before closing it.
  const std::string obj =
      R"({"database_config":)" + db +
      R"(,"table_name":"t","output_file_path":"out.csv","delimiter":",","columns":[],"include_headers":false)";
  auto read = [](std::string_view text) {
    return testing::read_value<DatabaseStreamingExportConfig>(
        text, [](const auto& c) { return show(c); });
  };
  // obj.size() - 5 cuts off the trailing "false", turning include_headers into null. The
  // fifteen-element input drops the final "]" and appends ",1]". In "first wrong key in byte
  // order", both delimiter and columns have the wrong type, yet the message names columns, which
  // sorts first, not the key written first. Thirteen elements are accepted with anonymise_key
  // absent, but twelve are not. The nine-element array stops just before client_id, and the
  // expected message reports 10, one more than given.
  Case cases[] = {
      {"object, optional keys absent", obj + "}", "f.db|t|-|out.csv|,|0|-|-|-|-|-|-|-|-"},
      {"nulls and unknown keys",
       obj + R"(,"encryption_enabled":null,"id_token":null,"exportFormat":"csv","Query":1})",
       "f.db|t|-|out.csv|,|0|-|-|-|-|-|-|-|-"},
      {"empty export format is read", obj + R"(,"export_format":"","delimiter2":5})",
       "f.db|t|-|out.csv|,|0|-|-|-|-|-|-||-"},
      {"without include_headers",
       R"({"database_config":)" + db + R"(,"output_file_path":"o","delimiter":",","columns":[]})",
       "ERR missing field `include_headers`"},
      {"include_headers null", obj.substr(0, obj.size() - 5) + "null}",
       "ERR invalid type: null, expected a boolean"},
      {"encryption_enabled a word", obj + R"(,"encryption_enabled":"yes"})",
       "ERR invalid type: string \"yes\", expected a boolean"},
      {"columns an object", R"({"columns":{}})", "ERR invalid type: map, expected a sequence"},
      {"first wrong key in byte order", R"({"delimiter":5,"columns":"x"})",
       "ERR invalid type: string \"x\", expected a sequence"},
      {"database_config fault", R"({"database_config":{"port":70000}})",
       "ERR invalid value: integer `70000`, expected u16"},
      {"database_config a string", R"({"database_config":"x"})",
       "ERR invalid type: string \"x\", expected struct DatabaseConfig"},
      {"fourteen elements", array_of(full, 14),
       "f.db|t|-|out.csv|,|1|h|true|tok|acme|ab12|KEY=|csv|00ff"},
      {"thirteen elements", array_of(full, 13),
       "f.db|t|-|out.csv|,|1|h|true|tok|acme|ab12|KEY=|csv|-"},
      {"twelve elements", array_of(full, 12),
       "ERR invalid length 12, expected struct DatabaseStreamingExportConfig with 14 elements"},
      {"ten elements", array_of(full, 10),
       "ERR invalid length 10, expected struct DatabaseStreamingExportConfig with 14 elements"},
      {"nine elements skip client_id", array_of(full, 9),
       "ERR invalid length 10, expected struct DatabaseStreamingExportConfig with 14 elements"},
      {"empty array", "[]",
       "ERR invalid length 0, expected struct DatabaseStreamingExportConfig with 14 elements"},
      {"fifteen elements", array_of(full, 14).substr(0, array_of(full, 14).size() - 1) + ",1]",
       "ERR invalid length 15, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    // Tags any failing expectation with the case name, so a mismatch points at its case.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read(c.in), c.out);
  }
  // The command wrapper prefixes each inner message with this text. A null or string config gives
  // a type error. A missing config key gives its own message, which names the command a second
  // time.
  const std::string cmd = "invalid args `config` for command `streaming_database_export`: ";
  EXPECT_EQ(
      extract_database_streaming_export_config_arg(testing::val(R"({"config":null})")).error(),
      cmd + "invalid type: null, expected struct DatabaseStreamingExportConfig");
  EXPECT_EQ(extract_database_streaming_export_config_arg(testing::val(R"({"config":"x"})")).error(),
            cmd + "invalid type: string \"x\", expected struct DatabaseStreamingExportConfig");
  EXPECT_EQ(extract_database_streaming_export_config_arg(testing::val("{}")).error(),
            cmd + "command streaming_database_export missing required key config");
  // Field lookup returns the positional index. anonymise_key is at 13, the last of the fourteen
  // slots, which is the slot the thirteen-element case leaves absent.
  EXPECT_EQ(match_database_streaming_export_config_field("anonymise_key"), 13u);
}

// Serves both file configs. The requires-expressions add include_headers only for types that have
// that member, and date_locale only for types that have it. Injected columns print "-" when absent
// and "[]" when present but empty; one column named a with value 1 prints "[a=1;]".
template <class C>
std::string show_file(const C& c) {
  std::string injected = "-";
  if (c.injected_columns) {
    injected = "[";
    for (const auto& i : *c.injected_columns) injected += i.name + "=" + i.value + ";";
    injected += "]";
  }
  std::string s = c.input_file_path + "|" + c.output_file_path + "|" + c.delimiter + "|" +
                  (c.has_headers ? "h" : "-") + "|" + std::to_string(c.columns.size()) + "|";
  if constexpr (requires { c.include_headers; })
    s += std::string(c.include_headers ? "i" : "-") + "|";
  if constexpr (requires { c.date_locale; }) s += opt(c.date_locale) + "|";
  return s + opt(c.encryption_enabled) + "|" + opt(c.id_token) + "|" + opt(c.client_id) + "|" +
         opt(c.password_hash) + "|" + opt(c.encrypted_data_key) + "|" +
         (c.append ? "append" : "create") + "|" + injected + "|" + opt(c.anonymise_key);
}

// Both readers share show_file, so their expected strings use the same layout, apart from the
// optional sixth field.
std::string read_csv(std::string_view t) {
  return testing::read_value<StreamingExportConfig>(t, [](const auto& c) { return show_file(c); });
}
std::string read_ndjson(std::string_view t) {
  return testing::read_value<NdjsonExportConfig>(t, [](const auto& c) { return show_file(c); });
}

TEST(FileExportConfigs, Reading) {
  // The five keys both file configs require. CSV also needs include_headers, which csv_obj
  // appends, again leaving the closing brace to each case.
  const std::string five =
      R"("input_file_path":"in.csv","output_file_path":"out","delimiter":";;","has_headers":true,"columns":[])";
  const std::string csv_obj = "{" + five + R"(,"include_headers":true)";
  // Positional CSV order: paths, delimiter, has_headers, columns, include_headers,
  // encryption_enabled, id_token, client_id, password_hash, encrypted_data_key, append,
  // injected_columns, anonymise_key. Index 8 is client_id.
  const std::vector<std::string> csv_full = {R"("i")",
                                             R"("o")",
                                             R"(",")",
                                             "false",
                                             "[]",
                                             "true",
                                             "null",
                                             R"("t")",
                                             R"("c")",
                                             "null",
                                             R"("k")",
                                             "true",
                                             R"([{"name":"__source","value":"A"}])",
                                             R"("ff")"};
  // NDJSON has no include_headers slot. date_locale sits at index 10, after encrypted_data_key,
  // although show_file prints it before the encryption fields.
  const std::vector<std::string> nd_full = {R"("i")",  R"("o")", R"(",")", "false",  "[]",
                                            "null",    R"("t")", R"("c")", "null",   R"("k")",
                                            R"("uk")", "true",   "[]",     R"("ff")"};
  // Injected columns accept both an object, where extra keys such as "x" are skipped, and a
  // two-element array. Eleven CSV elements are accepted with append, injected_columns and
  // anonymise_key absent, but ten are not. The eight-element array stops before client_id, and the
  // message again reports one more than given.
  Case csv[] = {
      {"required keys", csv_obj + "}", "in.csv|out|;;|h|0|i|-|-|-|-|-|create|-|-"},
      {"foreign keys of any type skipped",
       csv_obj + R"(,"date_locale":5,"sheet_index":"x","Delimiter":null})",
       "in.csv|out|;;|h|0|i|-|-|-|-|-|create|-|-"},
      {"nulls",
       csv_obj +
           R"(,"encryption_enabled":null,"id_token":null,"client_id":null,"password_hash":null,"encrypted_data_key":null,"injected_columns":null,"anonymise_key":null})",
       "in.csv|out|;;|h|0|i|-|-|-|-|-|create|-|-"},
      {"append and constant columns",
       csv_obj +
           R"(,"append":true,"injected_columns":[{"name":"__source","value":"A","x":1},["b","2"]]})",
       "in.csv|out|;;|h|0|i|-|-|-|-|-|append|[__source=A;b=2;]|-"},
      {"empty constant columns", csv_obj + R"(,"injected_columns":[]})",
       "in.csv|out|;;|h|0|i|-|-|-|-|-|create|[]|-"},
      {"append null", csv_obj + R"(,"append":null})", "ERR invalid type: null, expected a boolean"},
      {"without include_headers", "{" + five + "}", "ERR missing field `include_headers`"},
      {"camelCase input path", R"({"inputFilePath":"x"})", "ERR missing field `input_file_path`"},
      {"constant column without value", csv_obj + R"(,"injected_columns":[{"name":"a"}]})",
       "ERR missing field `value`"},
      {"constant column value a number",
       csv_obj + R"(,"injected_columns":[{"name":"a","value":5}]})",
       "ERR invalid type: integer `5`, expected a string"},
      {"constant column of one element", csv_obj + R"(,"injected_columns":[["a"]]})",
       "ERR invalid length 1, expected struct InjectedColumn with 2 elements"},
      {"constant column of three elements", csv_obj + R"(,"injected_columns":[["a","b","c"]]})",
       "ERR invalid length 3, expected fewer elements in array"},
      {"constant column a string", csv_obj + R"(,"injected_columns":["a"]})",
       "ERR invalid type: string \"a\", expected struct InjectedColumn"},
      {"fourteen elements", array_of(csv_full, 14),
       "i|o|,|-|0|i|-|t|c|-|k|append|[__source=A;]|ff"},
      {"eleven elements", array_of(csv_full, 11), "i|o|,|-|0|i|-|t|c|-|k|create|-|-"},
      {"ten elements", array_of(csv_full, 10),
       "ERR invalid length 10, expected struct StreamingExportConfig with 14 elements"},
      {"eight elements skip client_id", array_of(csv_full, 8),
       "ERR invalid length 9, expected struct StreamingExportConfig with 14 elements"},
      {"fifteen elements",
       array_of(csv_full, 14).substr(0, array_of(csv_full, 14).size() - 1) + ",null]",
       "ERR invalid length 15, expected fewer elements in array"},
      {"a string", R"("x")",
       "ERR invalid type: string \"x\", expected struct StreamingExportConfig"},
  };
  for (const auto& c : csv) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_csv(c.in), c.out);
  }
  // NDJSON does not read include_headers at all, so even the string "x" there is skipped, along
  // with the spreadsheet keys. Its date_locale is read from the same object.
  Case ndjson[] = {
      {"no include_headers needed", "{" + five + "}", "in.csv|out|;;|h|0|-|-|-|-|-|-|create|-|-"},
      {"csv and excel keys skipped",
       "{" + five + R"(,"include_headers":"x","sheet_name":1,"sheet_index":-1,"date_locale":"uk"})",
       "in.csv|out|;;|h|0|uk|-|-|-|-|-|create|-|-"},
      {"date_locale null", "{" + five + R"(,"date_locale":null})",
       "in.csv|out|;;|h|0|-|-|-|-|-|-|create|-|-"},
      {"fourteen elements", array_of(nd_full, 14), "i|o|,|-|0|uk|-|t|c|-|k|append|[]|ff"},
      {"eleven elements", array_of(nd_full, 11), "i|o|,|-|0|uk|-|t|c|-|k|create|-|-"},
      {"seven elements skip client_id", array_of(nd_full, 7),
       "ERR invalid length 8, expected struct NdjsonExportConfig with 14 elements"},
      {"a string", R"("x")", "ERR invalid type: string \"x\", expected struct NdjsonExportConfig"},
  };
  for (const auto& c : ndjson) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_ndjson(c.in), c.out);
  }
  EXPECT_EQ(extract_streaming_export_config_arg(testing::val(R"({"config":null})")).error(),
            "invalid args `config` for command `streaming_csv_export`: invalid type: null, "
            "expected struct StreamingExportConfig");
  // Column records inside the NDJSON config require should_pseudonymize. The message names that
  // missing field under the ndjson command's prefix.
  EXPECT_EQ(extract_ndjson_export_config_arg(
                testing::val(R"({"config":{"columns":[{"name":"a","should_import":true}]}})"))
                .error(),
            "invalid args `config` for command `streaming_ndjson_export`: missing field "
            "`should_pseudonymize`");
}

// sheet_index prints through its value member. "-" marks both an absent index and one read from
// null.
std::string show(const ExcelStreamingExportConfig& c) {
  return c.input_file_path + "|" + c.output_file_path + "|" + opt(c.sheet_name) + "|" +
         (c.sheet_index ? std::to_string(c.sheet_index->value) : "-") + "|" +
         (c.has_headers ? "h" : "-") + "|" + c.delimiter + "|" + std::to_string(c.columns.size()) +
         "|" + (c.include_headers ? "i" : "-") + "|" + opt(c.encryption_enabled) + "|" +
         opt(c.id_token) + "|" + opt(c.client_id) + "|" + opt(c.password_hash) + "|" +
         opt(c.encrypted_data_key) + "|" + opt(c.anonymise_key);
}

TEST(ExcelStreamingExportConfig, Reading) {
  const std::string obj =
      R"({"input_file_path":"b.xlsx","output_file_path":"o.csv","has_headers":true,"delimiter":";","columns":[],"include_headers":true)";
  // The positional order places sheet_name and sheet_index third and fourth, before has_headers;
  // index 10 is client_id.
  const std::vector<std::string> full = {R"("b.xlsx")", R"("o.csv")", R"("S")", "0",      "false",
                                         R"(",")",      "[]",         "true",   "true",   R"("t")",
                                         R"("c")",      "null",       R"("k")", R"("ff")"};
  auto read = [](std::string_view text) {
    return testing::read_value<ExcelStreamingExportConfig>(text,
                                                           [](const auto& c) { return show(c); });
  };
  // sheet_index accepts only non-negative integers. 2.0 is rejected as floating point, and 2^64,
  // one past the largest 64-bit value, is read as a float and rejected in that form. Missing
  // fields are reported for has_headers, which is declared before delimiter. The wrong-type pair
  // names columns, which sorts before has_headers. Ten elements end before client_id, so the
  // message reports eleven.
  Case cases[] = {
      {"required keys", obj + "}", "b.xlsx|o.csv|-|-|h|;|0|i|-|-|-|-|-|-"},
      {"name and index", obj + R"(,"sheet_name":"Data","sheet_index":7})",
       "b.xlsx|o.csv|Data|7|h|;|0|i|-|-|-|-|-|-"},
      {"index null", obj + R"(,"sheet_index":null})", "b.xlsx|o.csv|-|-|h|;|0|i|-|-|-|-|-|-"},
      {"other requests' keys skipped",
       obj + R"(,"append":"x","injected_columns":1,"date_locale":[]})",
       "b.xlsx|o.csv|-|-|h|;|0|i|-|-|-|-|-|-"},
      {"index -1", obj + R"(,"sheet_index":-1})",
       "ERR invalid value: integer `-1`, expected usize"},
      {"index 1.5", obj + R"(,"sheet_index":1.5})",
       "ERR invalid type: floating point `1.5`, expected usize"},
      {"index 2.0", obj + R"(,"sheet_index":2.0})",
       "ERR invalid type: floating point `2.0`, expected usize"},
      {"index beyond 64 bits", obj + R"(,"sheet_index":18446744073709551616})",
       "ERR invalid type: floating point `1.8446744073709552e19`, expected usize"},
      {"index as digits in quotes", obj + R"(,"sheet_index":"2"})",
       "ERR invalid type: string \"2\", expected usize"},
      {"has_headers null", R"({"has_headers":null})", "ERR invalid type: null, expected a boolean"},
      {"without has_headers and delimiter",
       R"({"input_file_path":"b","output_file_path":"o","columns":[],"include_headers":true})",
       "ERR missing field `has_headers`"},
      {"first wrong key in byte order", R"({"has_headers":5,"columns":"x"})",
       "ERR invalid type: string \"x\", expected a sequence"},
      {"thirteen elements", array_of(full, 13), "b.xlsx|o.csv|S|0|-|,|0|i|true|t|c|-|k|-"},
      {"fourteen elements", array_of(full, 14), "b.xlsx|o.csv|S|0|-|,|0|i|true|t|c|-|k|ff"},
      {"ten elements skip client_id", array_of(full, 10),
       "ERR invalid length 11, expected struct ExcelStreamingExportConfig with 14 elements"},
      {"fifteen elements", array_of(full, 14).substr(0, array_of(full, 14).size() - 1) + ",0]",
       "ERR invalid length 15, expected fewer elements in array"},
      {"a string", R"("x")",
       "ERR invalid type: string \"x\", expected struct ExcelStreamingExportConfig"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read(c.in), c.out);
  }
  // An argument list that is a JSON array rather than an object is reported as a missing config
  // key, not as a type error.
  EXPECT_EQ(extract_excel_streaming_export_config_arg(testing::val("[]")).error(),
            "invalid args `config` for command `streaming_excel_export`: command "
            "streaming_excel_export missing required key config");
  // Field names match exactly. The snake-case name returns positional index 3, and the camel-case
  // spelling finds nothing.
  EXPECT_EQ(match_excel_streaming_export_config_field("sheet_index"), 3u);
  EXPECT_EQ(match_excel_streaming_export_config_field("sheetIndex"), std::nullopt);
}

TEST(ExportResults, Writing) {
  // The path holds a backslash, quotes and a non-ASCII letter. The expected text escapes each
  // backslash and quote and keeps é as it is.
  ExportResult plain{true, "Exported 3 rows", 3, "C:\\out\\\"q\" é.csv", {}, {}};
  ExportResult keyed{false, "m",         0,
                     "o",   "disk full", EncryptionKeyInfo{"d3JhcA==", "k1", true, "aws-kms"}};
  EXPECT_EQ(
      serialize_export_result(plain),
      R"({"success":true,"message":"Exported 3 rows","total_rows_processed":3,"output_file_path":"C:\\out\\\"q\" é.csv","error":null,"encryption_key_info":null})");
  EXPECT_EQ(
      serialize_export_result(keyed),
      R"({"success":false,"message":"m","total_rows_processed":0,"output_file_path":"o","error":"disk full","encryption_key_info":{"encrypted_key_base64":"d3JhcA==","key_id":"k1","encryption_enabled":true,"provider":"aws-kms"}})");
  // The row count is the largest 64-bit unsigned value and must print as an exact integer, not in
  // floating notation.
  EXPECT_EQ(
      serialize_decrypt_result({true, "done", 18446744073709551615u, "d/x.csv", {}}),
      R"({"success":true,"message":"done","total_rows_processed":18446744073709551615,"output_file_path":"d/x.csv","error":null})");
  // Percentage always carries a decimal point, so 100 prints 100.0. NaN and infinity, which JSON
  // cannot express, print null.
  struct {
    double pct;
    std::string out;
  } progress[] = {
      {100, R"({"current_row":1,"total_rows":2,"status":"","percentage":100.0})"},
      {0, R"({"current_row":1,"total_rows":2,"status":"","percentage":0.0})"},
      {12.5, R"({"current_row":1,"total_rows":2,"status":"","percentage":12.5})"},
      {std::nan(""), R"({"current_row":1,"total_rows":2,"status":"","percentage":null})"},
      {std::numeric_limits<double>::infinity(),
       R"({"current_row":1,"total_rows":2,"status":"","percentage":null})"},
  };
  for (const auto& p : progress) {
    SCOPED_TRACE(p.pct);
    EXPECT_EQ(serialize_export_progress({1, 2, "", p.pct}), p.out);
  }
}

}  // namespace
}  // namespace dv
