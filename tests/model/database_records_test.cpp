/*
 * Checks reading of DatabaseConfig from objects and from 14- or 15-element arrays, the field-index
 * lookup and argument error wrapping. It also checks the JSON written for connection tests, table
 * lists and previews. At compile time it confirms that Secret and DatabaseConfig have no stream
 * output and Secret has no JSON writer. show joins all fifteen fields with "|", using "-" for
 * absent optionals. It reveals the password and connection string only so they can be compared.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "model/database.h"
#include "record_test_util.h"

namespace dv {
namespace {

using testing::Case;
using testing::opt;

// Fields appear in the positional-array order that the index lookup below also uses, from db_type
// at 0 to trust_server_certificate at 14.
std::string show(const DatabaseConfig& c) {
  return c.db_type + "|" + c.host + "|" + std::to_string(c.port) + "|" + c.database + "|" +
         c.username + "|" + c.password.reveal() + "|" +
         (c.connection_string ? c.connection_string->reveal() : "-") + "|" +
         (c.use_connection_string ? "true" : "false") + "|" + opt(c.schema) + "|" +
         opt(c.ssl_mode) + "|" + opt(c.connection_timeout) + "|" + opt(c.auth_method) + "|" +
         opt(c.connection_method) + "|" + opt(c.named_pipe_path) + "|" +
         opt(c.trust_server_certificate);
}

std::string read(std::string_view text) { return testing::read_value<DatabaseConfig>(text, show); }

// These are the seven required keys; the remaining eight default to absent.
const std::string base =
    R"("db_type":"postgresql","host":"db","port":5432,"database":"d","username":"u","password":"p","use_connection_string":false)";

std::string with(std::string_view extra) { return "{" + base + "," + std::string(extra) + "}"; }

// Several rules are pinned here. A timeout of 0 stays distinct from no timeout, and values past
// u32 fail. Port must be an integer within u16, so strings, fractions and null are refused. A
// wrong value is reported before any missing key. camelCase keys such as "dbType" are ignored.
// base.substr(0, size() - 5) drops the trailing "false" so null can take its place.
TEST(DatabaseConfig, Reading) {
  const std::string minimal = "postgresql|db|5432|d|u|p|-|false|-|-|-|-|-|-|-";
  // Empty strings and port 0 pass, so no value is checked beyond its type. The 15th element,
  // trust_server_certificate, is optional, so 14 or 15 elements are both accepted.
  const std::string fourteen =
      R"(["sqlite","",0,"f.db","","",null,false,null,null,null,null,null,null])";
  Case cases[] = {
      {"required keys only", "{" + base + "}", minimal},
      {"every key",
       with(
           R"("connection_string":"Server=x","schema":"s","ssl_mode":"verify-full","connection_timeout":5,"auth_method":"windows","connection_method":"named_pipes","named_pipe_path":"\\\\.\\pipe\\sql","trust_server_certificate":true,"dbType":1)"),
       R"(postgresql|db|5432|d|u|p|Server=x|false|s|verify-full|5|windows|named_pipes|\\.\pipe\sql|true)"},
      {"nulls read as none",
       with(R"("connection_timeout":null,"trust_server_certificate":null,"schema":null)"), minimal},
      {"timeout zero is not none", with(R"("connection_timeout":0)"),
       "postgresql|db|5432|d|u|p|-|false|-|-|0|-|-|-|-"},
      {"timeout u32 max", with(R"("connection_timeout":4294967295)"),
       "postgresql|db|5432|d|u|p|-|false|-|-|4294967295|-|-|-|-"},
      {"timeout beyond u32", with(R"("connection_timeout":4294967296)"),
       "ERR invalid value: integer `4294967296`, expected u32"},
      {"empty object", "{}", "ERR missing field `db_type`"},
      {"only use_connection_string missing",
       R"({"db_type":"mysql","host":"h","port":1,"database":"d","username":"u","password":"p"})",
       "ERR missing field `use_connection_string`"},
      {"wrong value before missing keys", R"({"port":true})",
       "ERR invalid type: boolean `true`, expected u16"},
      {"port as digits in quotes", R"({"port":"5432"})",
       "ERR invalid type: string \"5432\", expected u16"},
      {"port 65535",
       R"({"db_type":"x","host":"h","port":65535,"database":"d","username":"u","password":"p","use_connection_string":true})",
       "x|h|65535|d|u|p|-|true|-|-|-|-|-|-|-"},
      {"port 65536", R"({"port":65536})", "ERR invalid value: integer `65536`, expected u16"},
      {"port -1", R"({"port":-1})", "ERR invalid value: integer `-1`, expected u16"},
      {"port fraction", R"({"port":5432.5})",
       "ERR invalid type: floating point `5432.5`, expected u16"},
      {"port null", R"({"port":null})", "ERR invalid type: null, expected u16"},
      {"use_connection_string null", "{" + base.substr(0, base.size() - 5) + "null}",
       "ERR invalid type: null, expected a boolean"},
      {"password null", R"({"password":null})", "ERR invalid type: null, expected a string"},
      {"trust flag as string", with(R"("trust_server_certificate":"yes")"),
       "ERR invalid type: string \"yes\", expected a boolean"},
      {"camelCase keys skipped",
       R"({"dbType":"mysql","useConnectionString":true,"host":"h","port":1,"database":"d","username":"u","password":"p"})",
       "ERR missing field `db_type`"},
      {"fourteen elements", fourteen, "sqlite||0|f.db|||-|false|-|-|-|-|-|-|-"},
      {"fifteen elements", fourteen.substr(0, fourteen.size() - 1) + ",false]",
       "sqlite||0|f.db|||-|false|-|-|-|-|-|-|false"},
      {"sixteen elements", fourteen.substr(0, fourteen.size() - 1) + ",false,1]",
       "ERR invalid length 16, expected fewer elements in array"},
      {"thirteen elements", R"(["sqlite","",0,"f.db","","",null,false,null,null,null,null,null])",
       "ERR invalid length 13, expected struct DatabaseConfig with 15 elements"},
      {"three elements", R"(["sqlite","",0])",
       "ERR invalid length 3, expected struct DatabaseConfig with 15 elements"},
      {"a string", R"("postgres://x")",
       "ERR invalid type: string \"postgres://x\", expected struct DatabaseConfig"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read(c.in), c.out);
  }
}

// 70000 is above the u16 maximum of 65535, so reading fails inside the argument. A missing config
// key gets the separate "missing required key" message.
TEST(DatabaseConfig, ArgumentAndKeys) {
  auto args = testing::val(R"({"config":{"port":70000}})");
  EXPECT_EQ(extract_database_config_arg(args, "test_database_connection").error(),
            "invalid args `config` for command `test_database_connection`: invalid value: "
            "integer `70000`, expected u16");
  EXPECT_EQ(extract_database_config_arg(testing::val("{}"), "load_database_tables").error(),
            "invalid args `config` for command `load_database_tables`: command "
            "load_database_tables missing required key config");
  EXPECT_EQ(match_database_config_field("db_type"), 0u);
  EXPECT_EQ(match_database_config_field("trust_server_certificate"), 14u);
  // Key matching is case-sensitive.
  EXPECT_EQ(match_database_config_field("DB_TYPE"), std::nullopt);
}

// A password or connection string must have no way out: no stream form and
// no JSON writer, so neither the field nor the record can be logged.
template <class T>
concept Streamable = requires(std::ostream& o, const T& t) {
  o << t;
};
template <class T>
concept JsonWritable = requires(json::Writer& w, const T& t) {
  json::Codec<T>::write(w, t);
};
// Adding operator<< or a JSON codec write for Secret, or operator<< for DatabaseConfig, makes this
// file fail to compile.
static_assert(!Streamable<Secret> && !JsonWritable<Secret> && !Streamable<DatabaseConfig>);

// Absent optionals, such as error_details, a table's schema and row_count, are written as null.
TEST(DatabaseResults, Writing) {
  TablesResult tables{
      true, {{"people", "dbo", "BASE TABLE", std::nullopt}, {"v", {}, "VIEW", {}}}, {}};
  // data is set to a PreviewData first so the data-> assignments below have an object to fill.
  PreviewDataResult preview{true, PreviewData{}, {}};
  preview.data->columns = {{"zeta", "string", true}, {"alpha", "integer", false}};
  preview.data->rows = {testing::val(R"({"zeta":"a\"b\\c\u0001é","alpha":-3})")};
  preview.data->total_rows = 1;
  preview.data->query_used = "SELECT * FROM t";
  EXPECT_EQ(
      serialize_connection_test_result({false, "Connection failed", "timeout", 31}),
      R"({"success":false,"message":"Connection failed","error_details":"timeout","connection_time_ms":31})");
  EXPECT_EQ(serialize_connection_test_result({true, "ok", {}, 2}),
            R"({"success":true,"message":"ok","error_details":null,"connection_time_ms":2})");
  EXPECT_EQ(
      serialize_tables_result(tables),
      R"({"success":true,"tables":[{"name":"people","schema":"dbo","table_type":"BASE TABLE","row_count":null},{"name":"v","schema":null,"table_type":"VIEW","row_count":null}],"error_details":null})");
  EXPECT_EQ(
      serialize_preview_data_result(preview),
      R"({"success":true,"data":{"columns":[{"name":"zeta","type":"string","nullable":true},{"name":"alpha","type":"integer","nullable":false}],"rows":[{"alpha":-3,"zeta":"a\"b\\c\u0001é"}],"total_rows":1,"query_used":"SELECT * FROM t"},"error_details":null})");
  EXPECT_EQ(
      serialize_preview_data_result({true, PreviewData{{}, {}, 0, "q"}, {}}),
      R"({"success":true,"data":{"columns":[],"rows":[],"total_rows":0,"query_used":"q"},"error_details":null})");
  // A failed preview with no data writes "data":null.
  EXPECT_EQ(serialize_preview_data_result({false, {}, "no such table"}),
            R"({"success":false,"data":null,"error_details":"no such table"})");
}

}  // namespace
}  // namespace dv
