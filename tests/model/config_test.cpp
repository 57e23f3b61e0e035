/*
 * Checks reading and writing of the application config. Parse errors carry a "line L column C"
 * position. The compact writer emits every section, with absent s3 and api written as null. The
 * indented writer uses two-space indentation. The aws, rest and minimal fragments build the
 * smallest accepted config, which the cases vary.
 */
#include <gtest/gtest.h>

#include <string>

#include "model/config.h"

namespace dv {
namespace {

// The s3 section is left out here, so every written form shows "s3":null.
const std::string aws =
    R"({"region":"eu-west-2","cognito":{"userPoolId":"pool","userPoolClientId":"client"},"kms":{"keyPurpose":"data"}})";
const std::string rest =
    R"("auth":{"loginWith":{"username":true,"email":false,"phone":false}},"financialYear":{"startMonth":4,"startDay":1})";
const std::string minimal = "{\"aws\":" + aws + "," + rest + "}";

// On success the config is written back compactly, so one comparison checks reading and writing
// together.
std::string load(std::string_view text) {
  auto r = deserialize_app_config(text);
  return r ? serialize_app_config(*r) : "ERR " + r.error();
}

TEST(AppConfig, ReadsAndWritesCompact) {
  const std::string minimal_out =
      R"({"aws":{"region":"eu-west-2","cognito":{"userPoolId":"pool","userPoolClientId":"client"},"kms":{"keyPurpose":"data"},"s3":null},"auth":{"loginWith":{"username":true,"email":false,"phone":false}},"financialYear":{"startMonth":4,"startDay":1},"api":null})";
  // Errors found after a closing bracket point just past it.
  const std::string api_empty = "{\"aws\":" + aws + "," + rest + ",\"api\":[]}";
  // The missing-field error points at the closing brace, the last character, since `aws` is found
  // missing only at the end of the object.
  const std::string upper_aws = "{\"AWS\":" + aws + "}";
  // The array holds three elements where AppConfig takes four; loginWith is given as a three-flag
  // array.
  const std::string three = "[" + aws + ",{\"loginWith\":[true,true,true]},[4,1]]";
  // substr(0, size() - 11) cuts the 11 characters `"api":null}` off minimal_out so an api object
  // can be appended. The cases also pin several rules. Unknown sections are dropped. Key order
  // does not matter. A byte-order mark is refused at column 1. startMonth is only range-checked as
  // u8, so 13 passes. A trailing-character error points at the "x", which sits at minimal.size() +
  // 2.
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"minimal", minimal, minimal_out},
      {"telemetry section dropped, s3 null",
       "{\"telemetry\":{\"endpoint\":\"x\"},\"aws\":" + aws + ",\"api\":null," + rest + "}",
       minimal_out},
      {"api without kmsEndpoint",
       "{\"aws\":" + aws + "," + rest + ",\"api\":{\"uploadEndpoint\":\"https://u\"}}",
       minimal_out.substr(0, minimal_out.size() - 11) + R"("api":{"uploadEndpoint":"https://u","kmsEndpoint":null}})"},
      {"api as one-element array", "{\"aws\":" + aws + "," + rest + ",\"api\":[\"https://u\"]}",
       minimal_out.substr(0, minimal_out.size() - 11) + R"("api":{"uploadEndpoint":"https://u","kmsEndpoint":null}})"},
      {"api empty array", api_empty,
       "ERR invalid length 0, expected struct ApiConfig with 2 elements at line 1 column " +
           std::to_string(api_empty.size() - 1)},
      {"byte-order mark", "\xEF\xBB\xBF{}", "ERR expected value at line 1 column 1"},
      {"empty object", "{}", "ERR missing field `aws` at line 1 column 2"},
      {"keys are case-sensitive", upper_aws,
       "ERR missing field `aws` at line 1 column " + std::to_string(upper_aws.size())},
      {"three elements", three,
       "ERR invalid length 3, expected struct AppConfig with 4 elements at line 1 column " +
           std::to_string(three.size())},
      {"four elements, last null", "[" + aws + ",{\"loginWith\":[true,true,true]},[4,1],null]",
       R"({"aws":{"region":"eu-west-2","cognito":{"userPoolId":"pool","userPoolClientId":"client"},"kms":{"keyPurpose":"data"},"s3":null},"auth":{"loginWith":{"username":true,"email":true,"phone":true}},"financialYear":{"startMonth":4,"startDay":1},"api":null})"},
      {"startMonth 13 accepted", "{\"aws\":" + aws + ",\"auth\":{\"loginWith\":[true,false,false]},\"financialYear\":{\"startMonth\":13,\"startDay\":1}}",
       minimal_out.substr(0, minimal_out.find("\"startMonth\":4")) + "\"startMonth\":13,\"startDay\":1},\"api\":null}"},
      {"startMonth 256", "{\"financialYear\":{\"startMonth\":256}}",
       "ERR invalid value: integer `256`, expected u8 at line 1 column 34"},
      {"startMonth 4.0", "{\"financialYear\":{\"startMonth\":4.0}}",
       "ERR invalid type: floating point `4.0`, expected u8 at line 1 column 34"},
      {"flag as string", "{\"auth\":{\"loginWith\":{\"username\":\"true\"}}}",
       "ERR invalid type: string \"true\", expected a boolean at line 1 column 39"},
      {"s3 without bucket", "{\"aws\":{\"s3\":{}}}", "ERR missing field `bucketName` at line 1 column 15"},
      {"aws twice", "{\"aws\":" + aws + ",\n\"aws\":" + aws + "}",
       "ERR duplicate field `aws` at line 2 column 5"},
      {"trailing characters", minimal + " x", "ERR trailing characters at line 1 column " +
                                                  std::to_string(minimal.size() + 2)},
      {"trailing whitespace", minimal + " \n\n", minimal_out},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(load(c.in), c.out);
  }
}

// The indented form keeps the compact key order and its nulls. The round trip fills api and s3
// first, so those sections are also checked to read back identically.
TEST(AppConfig, IndentedFormAndRoundTrip) {
  auto cfg = *deserialize_app_config(minimal);
  EXPECT_EQ(serialize_app_config_pretty(cfg),
            "{\n"
            "  \"aws\": {\n"
            "    \"region\": \"eu-west-2\",\n"
            "    \"cognito\": {\n"
            "      \"userPoolId\": \"pool\",\n"
            "      \"userPoolClientId\": \"client\"\n"
            "    },\n"
            "    \"kms\": {\n"
            "      \"keyPurpose\": \"data\"\n"
            "    },\n"
            "    \"s3\": null\n"
            "  },\n"
            "  \"auth\": {\n"
            "    \"loginWith\": {\n"
            "      \"username\": true,\n"
            "      \"email\": false,\n"
            "      \"phone\": false\n"
            "    }\n"
            "  },\n"
            "  \"financialYear\": {\n"
            "    \"startMonth\": 4,\n"
            "    \"startDay\": 1\n"
            "  },\n"
            "  \"api\": null\n"
            "}");
  cfg.api = ApiConfig{"https://upload", "https://kms"};
  cfg.aws.s3 = S3Config{"bucket"};
  auto again = deserialize_app_config(serialize_app_config_pretty(cfg));
  ASSERT_TRUE(again);
  EXPECT_EQ(serialize_app_config(*again), serialize_app_config(cfg));
}

// A missing config key gives its own "missing required key" message. A fault inside the config is
// wrapped with the same prefix.
TEST(AppConfig, ArgumentTexts) {
  auto empty = *json::parse("{}");
  EXPECT_EQ(extract_app_config_arg(empty, "save_config").error(),
            "invalid args `config` for command `save_config`: command save_config missing "
            "required key config");
  auto no_aws = *json::parse("{\"config\":{" + rest + "}}");
  EXPECT_EQ(extract_app_config_arg(no_aws, "save_config").error(),
            "invalid args `config` for command `save_config`: missing field `aws`");
  auto ok = *json::parse("{\"config\":" + minimal + "}");
  EXPECT_TRUE(extract_app_config_arg(ok, "save_config"));
}

}  // namespace
}  // namespace dv
