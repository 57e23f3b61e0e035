// A protected Excel export against the key-service peer. The CSV export of
// the same rows, whose protection is checked independently elsewhere, is
// the reference for hashes and tokens; an independent Python program
// decrypts the encrypted companion values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "export_test_support.h"
#include "model/json/record.h"
#include "model/json/writer.h"

namespace dv::test {
namespace {

// Both exports are given this same key as anonymise_key. A 32-byte hex key keeps the
// token-anonymised name hashes the same from run to run, so the CSV reference and the Excel output
// can be compared field by field.
constexpr const char* anonymise_key =
    "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// 120 patients; NHS numbers become number cells in the workbook (except
// the spaced ones, which stay text), every 40th is missing.
std::string source_file() {
  const char* names[] = {"Ann Smith", "zoë o'brien", "Raj Patel", "Siân Jones"};
  const char* postcodes[] = {"SW1A 1AA", "n1 9gu", "EH12 8DL", "not a postcode"};
  std::string csv = "id,nhs,postcode,name\n";
  for (int i = 1; i <= 120; ++i) {
    std::string nhs;
    // Rows 40, 80 and 120 get an empty NHS field, so a missing value is exported too. Every other
    // row gets its own ten-digit number; for example, row 1 gives 9434765007.
    if (i % 40 != 0) {
      nhs = std::to_string(9434765000LL + i * 7);
      // Every third number is split into groups of 3, 3 and 4 digits; for example, row 3 gives 943
      // 476 5021. The Python conversion below keeps these as text because they are not all digits.
      if (i % 3 == 0) nhs = nhs.substr(0, 3) + " " + nhs.substr(3, 3) + " " + nhs.substr(6);
    }
    // i % 4 cycles through the four postcodes and names, so the invalid postcode and each
    // non-ASCII name recur every fourth row.
    csv += std::to_string(i) + "," + nhs + "," + postcodes[i % 4] + "," + names[i % 4] + "\n";
  }
  return csv;
}

// Returns s as a JSON string literal made by json::append_quoted, so temporary file paths can be
// spliced into the hand-written config.
std::string quoted(const std::string& s) {
  std::string q;
  json::append_quoted(q, s);
  return q;
}

// Both runs share the four column rules, the identity fields and the key, so only the input, the
// output and extra differ. extra is pasted in before the closing brace, so it must begin with a
// comma.
std::string config(const std::string& in, const std::string& out, const std::string& extra) {
  return R"({"input_file_path":)" + quoted(in) + R"(,"output_file_path":)" + quoted(out) +
         R"(,"delimiter":",","has_headers":true,"include_headers":true,"columns":[)"
         R"({"name":"id","should_import":true,"should_pseudonymize":false},)"
         R"({"name":"nhs","should_import":true,"should_pseudonymize":true},)"
         R"({"name":"postcode","should_import":true,"should_pseudonymize":false,)"
         R"("should_anonymize":true,"anon_pattern":"postcode"},)"
         R"({"name":"name","should_import":true,"should_pseudonymize":false,)"
         R"("should_anonymize":true,"anon_pattern":"token"}],)"
         R"("encryption_enabled":false,"id_token":"test-token","client_id":"clinic",)"
         R"("anonymise_key":")" +
         anonymise_key + "\"" + extra + "}";
}

// Collects the path member of each request the peer logged, one JSON object per line. Lines that
// do not parse as JSON are skipped.
std::vector<std::string> logged_paths(const std::string& log) {
  std::vector<std::string> paths;
  for (const std::string& line : split_lines(read_file(log))) {
    auto entry = json::parse(line);
    if (entry) paths.push_back(entry->find("path")->as_string());
  }
  return paths;
}

// The fields of a CSV line without quotes (the test's values hold none).
std::vector<std::string> fields(const std::string& line) {
  // Starting with one empty field keeps empty fields between commas and at either end, so a row
  // with a missing NHS number still splits into seven fields.
  std::vector<std::string> out(1);
  for (char c : line) {
    if (c == ',') {
      out.emplace_back();
    } else {
      out.back().push_back(c);
    }
  }
  return out;
}

TEST(ExcelProtectedExport, MatchesTheCsvExportAndDecrypts) {
  TempDir dir;
  const std::string log = dir.file("peer.log");
  // The peer writes the requests it serves to log, which is how the key-service calls are checked
  // below.
  KeyServicePeer peer({"--log", log});
  write_app_config(dir.path(), peer.url());
  write_file(dir.file("in.csv"), source_file());
  // All-digit values become integers, so the NHS numbers turn into number cells while the spaced
  // ones stay strings, and empty values become empty cells.
  ProgramRun made =
      run_program({"/usr/bin/python3", "-c",
                   "import csv, sys, openpyxl\n"
                   "wb = openpyxl.Workbook(); ws = wb.active; ws.title = 'Patients'\n"
                   "for row in csv.reader(open(sys.argv[1], encoding='utf-8')):\n"
                   "    ws.append([int(v) if v.isdigit() else (v or None) for v in row])\n"
                   "wb.save(sys.argv[2])\n",
                   dir.file("in.csv"), dir.file("in.xlsx")});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  HostOptions options;
  // resource_dir points the host at the config.json just written, whose kmsEndpoint is the peer.
  options.resource_dir = dir.path().string();

  // The CSV export runs first because its reply supplies the wrapped data key that the Excel run
  // is then handed.
  HostRun csv_run = run_host({R"({"id":1,"cmd":"streaming_csv_export","args":{"config":)" +
                              config(dir.file("in.csv"), dir.file("ref.csv"), "") + "}}"},
                             options);
  const json::Value& csv_ok = *reply(csv_run, 1).find("ok");
  ASSERT_TRUE(csv_ok.find("success")->as_bool()) << json::to_string(csv_ok);
  const std::string wrapped =
      csv_ok.find("encryption_key_info")->find("encrypted_key_base64")->as_string();

  // Emptying the log leaves only the Excel run's key-service calls to be checked.
  write_file(log, "");
  HostRun run = run_host({R"({"id":2,"cmd":"streaming_excel_export","args":{"config":)" +
                          config(dir.file("in.xlsx"), dir.file("out.csv"),
                                 R"(,"sheet_index":0,"encrypted_data_key":")" + wrapped + "\"") +
                          "}}"},
                         options);
  const json::Value& answer = reply(run, 2);
  ASSERT_NE(answer.find("ok"), nullptr) << json::to_string(answer) << run.err;
  const json::Value& ok = *answer.find("ok");
  ASSERT_TRUE(ok.find("success")->as_bool()) << json::to_string(ok);
  EXPECT_EQ(ok.find("message")->as_string(), "Successfully exported 120 rows from Excel");
  const json::Value& key_info = *ok.find("encryption_key_info");
  // The reported key info carries back the same wrapped key that was handed in, so both outputs
  // use one data key.
  EXPECT_EQ(json::to_string(key_info),
            R"({"encrypted_key_base64":")" + wrapped +
                R"(","encryption_enabled":true,"key_id":"","provider":"aws-kms"})");
  // The Excel export fetches the hash key before it sets up encryption.
  EXPECT_EQ(logged_paths(log), (std::vector<std::string>{"/api/kms/pseudonymisation-key",
                                                         "/api/kms/decrypt-data-key"}));
  // stderr reports the request's encryption_enabled value, which is false here, even though the
  // reply reports encryption as enabled.
  EXPECT_NE(run.err.find("🔐 Encryption enabled: Some(false)"), std::string::npos);
  EXPECT_EQ(run.err.find(wrapped), std::string::npos);

  const std::vector<std::string> ref = split_lines(read_file(dir.file("ref.csv")));
  const std::vector<std::string> got = split_lines(read_file(dir.file("out.csv")));
  // 120 data rows plus the header.
  ASSERT_EQ(got.size(), 121u);
  ASSERT_EQ(ref.size(), got.size());
  EXPECT_EQ(got[0], "id,nhs_hash,nhs_encrypted,nhs_anonymized,postcode,name_hash,name_anonymized");
  EXPECT_EQ(got[0], ref[0]);
  for (std::size_t i = 1; i < got.size(); ++i) {
    SCOPED_TRACE("row " + std::to_string(i));
    // Number cells must come back as the same digits the CSV held, or their hashes and tokens
    // would differ from the reference.
    std::vector<std::string> a = fields(got[i]);
    std::vector<std::string> b = fields(ref[i]);
    ASSERT_EQ(a.size(), 7u);
    ASSERT_EQ(b.size(), 7u);
    // Encrypted values differ by their nonces; everything else is the same.
    a[2] = a[2].empty() ? "" : "x";
    // Rows with no NHS number keep an empty field on both sides, so the masking still checks where
    // no value was encrypted.
    b[2] = b[2].empty() ? "" : "x";
    EXPECT_EQ(a, b);
  }
  // The checker is given the peer, token, client and wrapped key that the host used, plus the
  // source and the export. It must report all 120 rows.
  ProgramRun check = run_program(
      {"/usr/bin/python3", std::string(TEST_SOURCE_DIR) + "/tests/export/check_excel_encrypted.py",
       "--kms", peer.url(), "--token", "test-token", "--client", "clinic", "--wrapped", wrapped,
       "--source", dir.file("in.csv"), "--export", dir.file("out.csv")});
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
  EXPECT_EQ(check.out, "checked 120 rows\n") << check.err;
}

}  // namespace
}  // namespace dv::test
