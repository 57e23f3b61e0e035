/*
 * Checks reading of the decrypt_csv command config and of key service reply bodies, and writing of
 * key info and log events. Each reading is folded into one line: fields joined by "|", secrets
 * shown through reveal() and empty optionals as "-", or "ERR " plus the message. read_value goes
 * through a parsed Value, so its errors carry no position. read_text reads the text directly and
 * adds line and column.
 */
#include <gtest/gtest.h>

#include <string>

#include "model/json/writer.h"
#include "model/keys.h"
#include "record_test_util.h"

namespace dv {
namespace {

using testing::Case;
using testing::opt;

// Overload for Secret beside the imported template: shows the revealed text, or "-" when empty.
std::string opt(const std::optional<Secret>& s) { return s ? s->reveal() : "-"; }

// Joins the nine fields in record order. Each column name is followed by ";", so an empty list
// leaves an empty segment.
std::string show(const DecryptCsvConfig& c) {
  std::string cols;
  for (const auto& n : c.columns_to_decrypt) cols += n + ";";
  return c.input_file_path + "|" + c.output_file_path + "|" + c.delimiter + "|" +
         (c.has_headers ? "h" : "-") + "|" + cols + "|" + opt(c.id_token) + "|" + opt(c.client_id) +
         "|" + opt(c.password_hash) + "|" + c.encrypted_data_key;
}

TEST(DecryptCsvConfig, Reading) {
  // Left unclosed so a case can add keys. "key null" appends a second encrypted_data_key, and
  // since parse keeps the last value, the reader sees null.
  const std::string all =
      R"({"input_file_path":"in.csv","output_file_path":"decrypted/in.csv","delimiter":",","has_headers":true,"columns_to_decrypt":["nhs_encrypted"],"id_token":"tok","client_id":"acme","password_hash":"ab","encrypted_data_key":"S0VZ")";
  // The array form gives the nine fields by position, with null for the three optional ones.
  const std::string nine = R"(["i","o","||",false,[],null,null,null,"S0VZ"])";
  auto read = [](std::string_view t) {
    return testing::read_value<DecryptCsvConfig>(t, [](const auto& c) { return show(c); });
  };
  // Absent and null optionals both show as "-". When several required keys are missing, the error
  // names the first in field order, as delimiter before encrypted_data_key. Keys match exactly, so
  // camelCase counts as missing. In array form, optional positions must be present too.
  Case cases[] = {
      {"all nine keys", all + "}", "in.csv|decrypted/in.csv|,|h|nhs_encrypted;|tok|acme|ab|S0VZ"},
      {"without password_hash, client_id null",
       R"({"input_file_path":"i","output_file_path":"o","delimiter":"","has_headers":false,"columns_to_decrypt":[],"client_id":null,"id_token":null,"encrypted_data_key":"K"})",
       "i|o||-||-|-|-|K"},
      {"without encrypted_data_key",
       R"({"input_file_path":"i","output_file_path":"o","delimiter":",","has_headers":true,"columns_to_decrypt":[]})",
       "ERR missing field `encrypted_data_key`"},
      {"without delimiter and key",
       R"({"input_file_path":"i","output_file_path":"o","has_headers":true,"columns_to_decrypt":[]})",
       "ERR missing field `delimiter`"},
      {"key null", all + R"(,"encrypted_data_key":null})",
       "ERR invalid type: null, expected a string"},
      {"columns a single string", R"({"columns_to_decrypt":"nhs"})",
       "ERR invalid type: string \"nhs\", expected a sequence"},
      {"columns holding a number", R"({"columns_to_decrypt":["a",3]})",
       "ERR invalid type: integer `3`, expected a string"},
      {"has_headers as a word", R"({"has_headers":"true"})",
       "ERR invalid type: string \"true\", expected a boolean"},
      {"camelCase input path", R"({"inputFilePath":"i"})", "ERR missing field `input_file_path`"},
      {"nine elements", nine, "i|o||||-||-|-|-|S0VZ"},
      {"eight elements", R"(["i","o",",",false,[],null,null,null])",
       "ERR invalid length 8, expected struct DecryptCsvConfig with 9 elements"},
      {"six elements skip client_id", R"(["i","o",",",false,[],null])",
       "ERR invalid length 7, expected struct DecryptCsvConfig with 9 elements"},
      {"ten elements", nine.substr(0, nine.size() - 1) + ",1]",
       "ERR invalid length 10, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read(c.in), c.out);
  }
  // extract_decrypt_csv_config_arg reads key config for command decrypt_csv; null is a type error
  // and absence a missing-key error.
  EXPECT_EQ(extract_decrypt_csv_config_arg(testing::val(R"({"config":null})")).error(),
            "invalid args `config` for command `decrypt_csv`: invalid type: null, expected struct "
            "DecryptCsvConfig");
  EXPECT_EQ(extract_decrypt_csv_config_arg(testing::val("{}")).error(),
            "invalid args `config` for command `decrypt_csv`: command decrypt_csv missing "
            "required key config");
}

TEST(KeyServiceReplies, ReadingBodies) {
  auto generate = [](std::string_view t) {
    return testing::read_text<GenerateKeyResponse>(t, [](const auto& r) {
      return r.key_id + "|" + r.plaintext_key.reveal() + "|" + r.encrypted_key;
    });
  };
  auto decrypt = [](std::string_view t) {
    return testing::read_text<DecryptKeyResponse>(
        t, [](const auto& r) { return r.plaintext_key.reveal(); });
  };
  auto pseudonym = [](std::string_view t) {
    return testing::read_text<PseudonymisationKeyResponse>(
        t, [](const auto& r) { return r.key.reveal(); });
  };
  // Errors here carry positions. A four-element array is stopped at its fourth element as trailing
  // characters at column 14, and a second document after the object is refused the same way.
  Case gen[] = {
      {"extra keys of any type",
       R"({"keyId":"k","plaintextKey":"cA==","encryptedKey":"ZQ==","meta":{"a":[1,{}]}})",
       "k|cA==|ZQ=="},
      {"array of three", R"(["k","cA\u003d\u003d","ZQ=="])", "k|cA==|ZQ=="},
      {"array of two", R"(["k","cA=="])",
       "ERR invalid length 2, expected struct GenerateKeyResponse with 3 elements at line 1 column "
       "12"},
      {"array of four", R"(["k","p","e","x"])", "ERR trailing characters at line 1 column 14"},
      {"empty object", "{}", "ERR missing field `keyId` at line 1 column 2"},
      {"second document", R"({"keyId":"k","plaintextKey":"p","encryptedKey":"e"}{})",
       "ERR trailing characters at line 1 column 52"},
  };
  for (const auto& c : gen) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(generate(c.in), c.out);
  }
  // Key names are matched case-sensitively, so PlaintextKey leaves plaintextKey missing.
  Case dec[] = {
      {"plain", R"({"plaintextKey":"cA=="})", "cA=="},
      {"key null", R"({"plaintextKey":null})",
       "ERR invalid type: null, expected a string at line 1 column 20"},
      {"key in other case", R"({"PlaintextKey":"cA=="})",
       "ERR missing field `plaintextKey` at line 1 column 23"},
      {"empty object", "{}", "ERR missing field `plaintextKey` at line 1 column 2"},
      {"empty body", "", "ERR EOF while parsing a value at line 1 column 0"},
      {"body null", "null",
       "ERR invalid type: null, expected struct DecryptKeyResponse at line 1 column 4"},
  };
  for (const auto& c : dec) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decrypt(c.in), c.out);
  }
  EXPECT_EQ(pseudonym(R"({"key":"a2V5"})"), "a2V5");
  // The message uses the singular "element" for a one-field record.
  EXPECT_EQ(pseudonym(R"([])"),
            "ERR invalid length 0, expected struct PseudonymisationKeyResponse with 1 element at "
            "line 1 column 2");
}

// serialize_encryption_key_info gives text in the record's own key order. serialize_log_event
// builds a Value, so to_string sorts keys at both levels, with field names sorted by bytes: "Z"
// before "a", and the two-byte é last.
TEST(KeyRecords, Writing) {
  EXPECT_EQ(
      serialize_encryption_key_info({"d3JhcA==", "local-dev-key", false, "local-dev"}),
      R"({"encrypted_key_base64":"d3JhcA==","key_id":"local-dev-key","encryption_enabled":false,"provider":"local-dev"})");
  LogEvent bare{"info", "export.start", 1700000000123, {}};
  LogEvent rich{"warn", "c", 5, {{"b", "2"}, {"\xc3\xa9", "x"}, {"Z", "z"}, {"a", "\"1\""}}};
  EXPECT_EQ(json::to_string(serialize_log_event(bare)),
            R"({"code":"export.start","fields":{},"level":"info","ts":1700000000123})");
  EXPECT_EQ(json::to_string(serialize_log_event(rich)),
            R"({"code":"c","fields":{"Z":"z","a":"\"1\"","b":"2","é":"x"},"level":"warn","ts":5})");
}

}  // namespace
}  // namespace dv
