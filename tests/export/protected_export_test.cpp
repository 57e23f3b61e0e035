// Protected file exports end to end: the headless host against the
// key-service peer, checked by an independent Python program that fetches
// the keys itself and recomputes every hash and token and decrypts every
// encrypted value.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "export_test_support.h"
#include "model/json/record.h"
#include "model/json/writer.h"

namespace dv::test {
namespace {

// Passed both to the host config and to the checker, so both derive the anonymised tokens from the
// same key.
constexpr const char* anonymise_key =
    "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// 250 patients; every 50th has no NHS number, some numbers are spaced,
// some postcodes are not postcodes, some names are not ASCII.
std::string source_file() {
  // Indexed by i % 5 like the postcodes, so each name always pairs with the same postcode: i=4
  // gives "Li" with an empty postcode.
  const char* names[] = {"Ann Smith", "zoë o'brien", "  Raj Patel ", "Siân Jones", "Li"};
  const char* postcodes[] = {"SW1A 1AA", "n1 9gu", "EH12 8DL", "not a postcode", ""};
  std::string csv = "id,nhs,dob,postcode,name\n";
  for (int i = 1; i <= 250; ++i) {
    std::string nhs;
    if (i % 50 != 0) {
      // Numbers run from 9434765007 (i=1) to 9434766743 (i=249) and always have ten digits; i=50,
      // 100, 150, 200 and 250 are left empty.
      nhs = std::to_string(9434765000LL + i * 7);
      // Every third number is split 3-3-4: i=3 gives 9434765021, written as "943 476 5021".
      if (i % 3 == 0) nhs = nhs.substr(0, 3) + " " + nhs.substr(3, 3) + " " + nhs.substr(6);
    }
    // Dates are always valid: the year is 1940 to 1999, the month is "0" plus 1 to 9 and the day
    // is "1" plus 0 to 9, so i=1 gives 1941-02-11.
    csv += std::to_string(i) + "," + nhs + ",19" + std::to_string(40 + i % 60) + "-0" +
           std::to_string(1 + i % 9) + "-1" + std::to_string(i % 10) + "," + postcodes[i % 5] +
           "," + names[i % 5] + "\n";
  }
  return csv;
}

// Wraps a path as a JSON string literal, so characters in temporary paths cannot break the config
// text.
std::string quoted(const std::string& s) {
  std::string q;
  json::append_quoted(q, s);
  return q;
}

// The rules of the run: id and dob plain, nhs pseudonymised, postcode
// reduced to its district, name anonymised by token; a source column added.
std::string config(const std::string& in, const std::string& out, const std::string& extra) {
  // `extra` is spliced in just before the closing brace, so it must be empty or start with a
  // comma.
  return R"({"input_file_path":)" + quoted(in) + R"(,"output_file_path":)" + quoted(out) +
         R"(,"delimiter":",","has_headers":true,"include_headers":true,"columns":[)"
         R"({"name":"id","should_import":true,"should_pseudonymize":false},)"
         R"({"name":"nhs","should_import":true,"should_pseudonymize":true},)"
         R"({"name":"dob","should_import":true,"should_pseudonymize":false},)"
         R"({"name":"postcode","should_import":true,"should_pseudonymize":false,)"
         R"("should_anonymize":true,"anon_pattern":"postcode",)"
         R"("anon_options":{"postcodeLevel":"district"}},)"
         R"({"name":"name","should_import":true,"should_pseudonymize":false,)"
         R"("should_anonymize":true,"anon_pattern":"token"}],)"
         R"("encryption_enabled":false,"id_token":"test-token","client_id":"clinic",)"
         R"("anonymise_key":")" +
         anonymise_key + R"(","injected_columns":[{"name":"__source","value":"clinic_a"}])" +
         extra + "}";
}

// Each log line is one JSON request record, and lines that do not parse, such as empty ones, are
// skipped. Every logged request must carry the bearer token and client id from the config.
std::vector<std::string> logged_paths(const std::string& log) {
  std::vector<std::string> paths;
  for (const std::string& line : split_lines(read_file(log))) {
    auto entry = json::parse(line);
    if (!entry) continue;
    paths.push_back(entry->find("path")->as_string());
    const json::Value* headers = entry->find("headers");
    EXPECT_EQ(headers->find("authorization")->as_string(), "Bearer test-token");
    EXPECT_EQ(headers->find("client-id")->as_string(), "clinic");
  }
  return paths;
}

void check_independently(const KeyServicePeer& peer, const std::string& wrapped,
                         const std::string& source, const std::string& exported,
                         const std::string& format) {
  // TEST_SOURCE_DIR locates the checker script. The checker gets the same token, client, wrapped
  // key and anonymise key as the host, so it can fetch the keys and recompute the values on its
  // own.
  ProgramRun check = run_program(
      {"/usr/bin/python3", std::string(TEST_SOURCE_DIR) + "/tests/export/check_protected.py",
       "--kms", peer.url(), "--token", "test-token", "--client", "clinic", "--wrapped", wrapped,
       "--anon-key", anonymise_key, "--source", source, "--export", exported, "--format", format});
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
  // The output is compared exactly, so a checker that covered fewer rows fails too.
  EXPECT_EQ(check.out, "checked 250 rows\n") << check.err;
}

TEST(ProtectedExport, CsvAndNdjsonThroughTheKeyService) {
  TempDir dir;
  const std::string log = dir.file("peer.log");
  // The peer records every request in peer.log, which logged_paths reads back.
  KeyServicePeer peer({"--log", log});
  // The host learns the key-service URL only through the config.json in its resource folder.
  write_app_config(dir.path(), peer.url());
  write_file(dir.file("in.csv"), source_file());
  HostOptions options;
  options.resource_dir = dir.path().string();

  // CSV first: no wrapped key yet, so the key service makes one.
  HostRun csv_run = run_host({R"({"id":1,"cmd":"streaming_csv_export","args":{"config":)" +
                              config(dir.file("in.csv"), dir.file("out.csv"), "") + "}}"},
                             options);
  const json::Value& csv_answer = reply(csv_run, 1);
  ASSERT_NE(csv_answer.find("ok"), nullptr) << json::to_string(csv_answer) << csv_run.err;
  const json::Value& csv_ok = *csv_answer.find("ok");
  ASSERT_TRUE(csv_ok.find("success")->as_bool()) << json::to_string(csv_ok);
  EXPECT_EQ(csv_ok.find("message")->as_string(), "Successfully exported 250 rows");
  // The first run has no encrypted_data_key, so the key info must report a newly generated wrapped
  // key. The second run and the checker reuse that key.
  const json::Value& key_info = *csv_ok.find("encryption_key_info");
  ASSERT_TRUE(key_info.is_object()) << json::to_string(csv_ok);
  EXPECT_EQ(key_info.find("key_id")->as_string(), "peer-kms-key/clinic");
  EXPECT_EQ(key_info.find("provider")->as_string(), "aws-kms");
  EXPECT_TRUE(key_info.find("encryption_enabled")->as_bool());
  const std::string wrapped = key_info.find("encrypted_key_base64")->as_string();
  EXPECT_FALSE(wrapped.empty());

  const std::vector<std::string> lines = split_lines(read_file(dir.file("out.csv")));
  // One header line plus one line per source row, so the rows with an empty NHS number are still
  // exported.
  ASSERT_EQ(lines.size(), 251u);
  // nhs becomes hash, encrypted and anonymized columns, and postcode keeps its name. name becomes
  // hash and anonymized columns, and the injected __source column comes last.
  EXPECT_EQ(lines[0],
            "id,dob,nhs_hash,nhs_encrypted,nhs_anonymized,postcode,name_hash,name_anonymized,"
            "__source");
  // Progress is reported at the start, after every 100 rows and at the end. The percentage is
  // current over total times 100, so 100 of 250 gives 40.0. Events compare as text, so key order
  // matters.
  EXPECT_EQ(
      csv_run.events,
      (std::vector<std::string>{
          R"({"current_row":0,"total_rows":0,"status":"Starting export...","percentage":0.0})",
          R"({"current_row":100,"total_rows":250,"status":"Processing row 100 of 250",)"
          R"("percentage":40.0})",
          R"({"current_row":200,"total_rows":250,"status":"Processing row 200 of 250",)"
          R"("percentage":80.0})",
          R"({"current_row":250,"total_rows":250,"status":"Export completed",)"
          R"("percentage":100.0})"}));
  // A data key is generated first and the pseudonymisation key is fetched after it, in that order.
  EXPECT_EQ(logged_paths(log), (std::vector<std::string>{"/api/kms/generate-data-key",
                                                         "/api/kms/pseudonymisation-key"}));
  check_independently(peer, wrapped, dir.file("in.csv"), dir.file("out.csv"), "csv");

  // NDJSON with the dataset's wrapped key, which the key service unwraps.
  write_file(log, "");
  // With the log emptied, only this run's requests are checked below. The wrapped key reaches the
  // config as encrypted_data_key through the `extra` argument.
  HostRun nd_run = run_host({R"({"id":2,"cmd":"streaming_ndjson_export","args":{"config":)" +
                             config(dir.file("in.csv"), dir.file("out.ndjson"),
                                    R"(,"encrypted_data_key":")" + wrapped + "\"") +
                             "}}"},
                            options);
  const json::Value& nd_answer = reply(nd_run, 2);
  ASSERT_NE(nd_answer.find("ok"), nullptr) << json::to_string(nd_answer) << nd_run.err;
  const json::Value& nd_ok = *nd_answer.find("ok");
  ASSERT_TRUE(nd_ok.find("success")->as_bool()) << json::to_string(nd_ok);
  // When the dataset key is supplied, key_id comes back empty and the wrapped key is echoed back
  // unchanged.
  EXPECT_EQ(nd_ok.find("encryption_key_info")->find("key_id")->as_string(), "");
  EXPECT_EQ(nd_ok.find("encryption_key_info")->find("encrypted_key_base64")->as_string(), wrapped);
  // decrypt-data-key takes the place of generate-data-key, and the pseudonymisation key is still
  // fetched.
  EXPECT_EQ(logged_paths(log), (std::vector<std::string>{"/api/kms/decrypt-data-key",
                                                         "/api/kms/pseudonymisation-key"}));
  // The same four-event cadence as the CSV run, where only the final status text differs.
  ASSERT_EQ(nd_run.events.size(), 4u);
  EXPECT_EQ(nd_run.events.back(),
            R"({"current_row":250,"total_rows":250,"status":"NDJSON export completed",)"
            R"("percentage":100.0})");
  check_independently(peer, wrapped, dir.file("in.csv"), dir.file("out.ndjson"), "ndjson");
}

}  // namespace
}  // namespace dv::test
