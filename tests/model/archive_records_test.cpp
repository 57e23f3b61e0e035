/*
 * Checks how a DatasetArchiveConfig is read from JSON, whether as an object or a positional array,
 * with nested file entries and column rules, and how archive results and dataset schemas are
 * written. Each reading case flattens the parsed record into one line through show, so a single
 * string comparison covers every field. Failures are compared by their error text after an "ERR "
 * prefix.
 */
#include <gtest/gtest.h>

#include <string>

#include "model/archive.h"
#include "record_test_util.h"

namespace dv {
namespace {

using testing::Case;

// Joins dataset name and archive path, then adds path, entry name, source name and column count
// for each file, separated by ">". A config with no files gives only "ds|p".
std::string show(const DatasetArchiveConfig& c) {
  std::string out = c.dataset_name + "|" + c.archive_path;
  for (const auto& f : c.ndjson_files) {
    out += "|" + f.file_path + ">" + f.entry_name + ">" + f.source_name + ">" +
           std::to_string(f.columns.size());
  }
  return out;
}

// Both accepted shapes appear. One is an object with snake_case keys. The other is a three-element
// array in the order name, files, path, whose file entries are four-element arrays ending in their
// column list.
TEST(DatasetArchiveConfig, Reading) {
  auto read = [](std::string_view t) {
    return testing::read_value<DatasetArchiveConfig>(t, [](const auto& c) { return show(c); });
  };
  // The two "missing" cases pin the order of checks. With several keys missing, only the first,
  // dataset_name, is named. A null ndjson_files fails on its type before any missing key is
  // reported. The last case shows that one faulty column rule deep inside a file entry fails the
  // whole config.
  Case cases[] = {
      {"object",
       R"({"dataset_name":"ds","ndjson_files":[{"file_path":"/t/a.ndjson","entry_name":"a.ndjson","source_name":"A","columns":[["n",true,false]]}],"archive_path":"/t/ds.tgz"})",
       "ds|/t/ds.tgz|/t/a.ndjson>a.ndjson>A>1"},
      {"three-element array with entry arrays", R"(["ds",[["f","e","s",[]]],"p"])", "ds|p|f>e>s>0"},
      {"no files", R"({"dataset_name":"ds","ndjson_files":[],"archive_path":"p"})", "ds|p"},
      {"two-element array", R"(["ds",[]])",
       "ERR invalid length 2, expected struct DatasetArchiveConfig with 3 elements"},
      {"four-element array", R"(["ds",[],"p",1])",
       "ERR invalid length 4, expected fewer elements in array"},
      {"camelCase name", R"({"datasetName":"ds","ndjson_files":[],"archive_path":"p"})",
       "ERR missing field `dataset_name`"},
      {"missing first and last", R"({"ndjson_files":[]})", "ERR missing field `dataset_name`"},
      {"files null", R"({"ndjson_files":null})", "ERR invalid type: null, expected a sequence"},
      {"entry of three elements", R"(["ds",[["f","e","s"]],"p"])",
       "ERR invalid length 3, expected struct NdjsonFileEntry with 4 elements"},
      {"entry a string", R"(["ds",["f"],"p"])",
       "ERR invalid type: string \"f\", expected struct NdjsonFileEntry"},
      {"entry name null", R"(["ds",[["f",null,"s",[]]],"p"])",
       "ERR invalid type: null, expected a string"},
      {"rule fault fails the request", R"(["ds",[["f","e","s",[["n",true]]]],"p"])",
       "ERR invalid length 2, expected struct ColumnConfig with 9 elements"},
  };
  // SCOPED_TRACE attaches the case name to any failing expectation, so the report shows which
  // table row broke.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read(c.in), c.out);
  }
  // Argument errors put the argument name `config` and the command `create_dataset_archive` in
  // front of the reading error.
  EXPECT_EQ(extract_dataset_archive_config_arg(testing::val(R"({"config":5})")).error(),
            "invalid args `config` for command `create_dataset_archive`: invalid type: integer "
            "`5`, expected struct DatasetArchiveConfig");
  // The lookup maps a snake_case key to its index in the entry array, with columns fourth at index
  // 3. It gives nullopt for camelCase spellings.
  EXPECT_EQ(match_ndjson_file_entry_field("columns"), 3u);
  EXPECT_EQ(match_ndjson_file_entry_field("entryName"), std::nullopt);
}

// Results are written compactly with snake_case keys. An absent error becomes null, and each
// backslash of the Windows path is escaped once.
TEST(ArchiveRecords, Writing) {
  EXPECT_EQ(serialize_archive_result({true, "C:\\d\\ds.tgz", {}, 2}),
            R"({"success":true,"archive_path":"C:\\d\\ds.tgz","error":null,"files_included":2})");
  EXPECT_EQ(serialize_archive_result({false, "p", "disk full", 0}),
            R"({"success":false,"archive_path":"p","error":"disk full","files_included":0})");
  // The schema writer indents by two spaces and uses camelCase keys. An empty sources list prints
  // as "[]" on the same line.
  DatasetSchema schema{"ds", "2025-03-04T10:15:30+00:00", 2, {}};
  EXPECT_EQ(serialize_dataset_schema(schema),
            "{\n"
            "  \"dataset\": \"ds\",\n"
            "  \"exportedAt\": \"2025-03-04T10:15:30+00:00\",\n"
            "  \"pseudonymSchemeVersion\": 2,\n"
            "  \"sources\": []\n"
            "}");
  // The third property has no reversible value, and the expected text leaves its "reversible" key
  // out rather than writing null. The second source has no properties, which prints as "[]".
  schema.sources = {{"a.ndjson",
                     "A",
                     {{"nhs", "pseudonymized", false, true, true},
                      {"dob", "anonymized", true, true, false},
                      {"city", "string", true, false, {}}}},
                    {"b.ndjson", "B", {}}};
  EXPECT_EQ(serialize_dataset_schema(schema),
            "{\n"
            "  \"dataset\": \"ds\",\n"
            "  \"exportedAt\": \"2025-03-04T10:15:30+00:00\",\n"
            "  \"pseudonymSchemeVersion\": 2,\n"
            "  \"sources\": [\n"
            "    {\n"
            "      \"fileName\": \"a.ndjson\",\n"
            "      \"sourceName\": \"A\",\n"
            "      \"properties\": [\n"
            "        {\n"
            "          \"name\": \"nhs\",\n"
            "          \"type\": \"pseudonymized\",\n"
            "          \"nullable\": false,\n"
            "          \"pseudonymized\": true,\n"
            "          \"reversible\": true\n"
            "        },\n"
            "        {\n"
            "          \"name\": \"dob\",\n"
            "          \"type\": \"anonymized\",\n"
            "          \"nullable\": true,\n"
            "          \"pseudonymized\": true,\n"
            "          \"reversible\": false\n"
            "        },\n"
            "        {\n"
            "          \"name\": \"city\",\n"
            "          \"type\": \"string\",\n"
            "          \"nullable\": true,\n"
            "          \"pseudonymized\": false\n"
            "        }\n"
            "      ]\n"
            "    },\n"
            "    {\n"
            "      \"fileName\": \"b.ndjson\",\n"
            "      \"sourceName\": \"B\",\n"
            "      \"properties\": []\n"
            "    }\n"
            "  ]\n"
            "}");
}

}  // namespace
}  // namespace dv
