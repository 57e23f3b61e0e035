/*
 * End-to-end tests for decrypt_csv, run against a KeyServicePeer whose received requests the tests
 * inspect. Every run goes through run_decrypt, which captures printed lines and collects progress
 * events in a RecordingSink. request builds the shared configuration, and dataset_key gets a
 * wrapped key from the peer plus a cipher used to seal test cells. The cases cover a file
 * protected by a separate Python script, delimiter and record-shape variants, warning texts,
 * failures that stop before any record is written, and the local development key path.
 */
#include "keys/decrypt_csv.h"

#include <gtest/gtest.h>

#include <mutex>

#include "keys/kms_client.h"
#include "model/json/record.h"
#include "protect/base64.h"
#include "protect/value_cipher.h"
#include "test_support.h"

namespace dv::keys {
namespace {

namespace fs = std::filesystem;
using test::ConfigDirs;
using test::KeyServicePeer;
using test::read_file;
using test::ScopedEnv;
using test::TempDir;
using test::write_file;

// Keeps every event name and payload text in arrival order; the mutex lets emit run on several
// threads, and the test reads events only after decrypt_csv returns.
class RecordingSink final : public EventSink {
 public:
  void emit(std::string_view event, JsonText payload) override {
    std::lock_guard lock(m_);
    events.emplace_back(std::string(event), payload.text());
  }
  std::vector<std::pair<std::string, std::string>> events;

 private:
  std::mutex m_;
};

// Serialises an ExportProgress the same way as the command, so events are compared as exact JSON
// text, including the percentage as a double.
std::string progress(std::uint64_t current, std::uint64_t total, const std::string& status,
                     double percentage) {
  return json::to_text(ExportProgress{current, total, status, percentage});
}

// The groups include Acme-Users; request sets no client_id, yet the first test expects the peer to
// see client acme for this token.
const std::string acme_token = test::token_with_groups(R"(["Admins","Acme-Users"])");

struct DecryptRun {
  Result<DecryptResult> result;
  std::vector<std::pair<std::string, std::string>> events;
  std::string out;
};

// Stderr is captured only to keep it out of the test log and is then dropped; stdout is returned
// so tests can look for printed lines and check that secrets are absent.
DecryptRun run_decrypt(const ConfigDirs& dirs, const DecryptCsvConfig& config) {
  RecordingSink sink;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  auto result = decrypt_csv(config::AppPaths(dirs.resource_dir()), sink, config);
  testing::internal::GetCapturedStderr();
  return {std::move(result), std::move(sink.events), testing::internal::GetCapturedStdout()};
}

// The default is comma-delimited input with a header row, the acme token and one column; tests
// change fields on the returned copy.
DecryptCsvConfig request(const fs::path& in, const fs::path& out, std::string wrapped,
                         std::vector<std::string> columns = {"nhs_number_encrypted"}) {
  DecryptCsvConfig c;
  c.input_file_path = in.string();
  c.output_file_path = out.string();
  c.delimiter = ",";
  c.has_headers = true;
  c.columns_to_decrypt = std::move(columns);
  c.id_token = Secret(acme_token);
  c.encrypted_data_key = std::move(wrapped);
  return c;
}

// A key the peer wrapped for "acme", and a cipher made from its plain form.
struct DatasetKey {
  std::string wrapped;
  protect::ValueCipher cipher;
};

DatasetKey dataset_key(const KeyServicePeer& peer) {
  // Capturing stdout keeps the client's request lines out of the test log.
  testing::internal::CaptureStdout();
  auto generated = generate_data_key(KmsClient{KmsCredentials{Secret("t"), peer.url(), "acme"}});
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(generated);
  // The cipher is built from the plain key alone, so cells it seals open only when no password is
  // set.
  auto cipher = protect::aes_gcm_cipher(generated->plaintext_key.span());
  return {protect::base64_encode(generated->encrypted_key), std::move(*cipher)};
}

// Gives a cell text that the command should restore to value when it decrypts with this dataset
// key and no password.
std::string seal(const DatasetKey& key, std::string_view value) {
  return *protect::aes_gcm_encrypt(key.cipher, value);
}

TEST(DecryptCsv, RestoresAnIndependentlyProtectedFile) {
  KeyServicePeer peer;
  ConfigDirs dirs(peer.url());
  TempDir work;
  fs::path plain = work.path() / "plain.csv";
  fs::path protected_file = work.path() / "protected.csv";
  // The script protects 250 rows through the same peer with a password; the command's output must
  // then equal the script's plain file byte for byte.
  auto made = test::run_program(
      "/usr/bin/python3",
      {std::string(TEST_SOURCE_DIR) + "/tests/keys/make_protected_csv.py", "--url", peer.url(),
       "--token", acme_token, "--client", "acme", "--password", "correct horse", "--dataset-id",
       "ds-42", "--rows", "250", "--plain", plain.string(), "--protected", protected_file.string()},
      "");
  ASSERT_EQ(made.exit_code, 0) << made.err;
  auto keys = json::parse(made.out);
  ASSERT_TRUE(keys);
  // The script prints JSON holding the wrapped dataset key and the password hash the command
  // needs.
  std::string wrapped = (*keys)["encrypted_data_key"].as_string();
  std::string password_hash = (*keys)["password_hash"].as_string();

  fs::path out = work.path() / "out" / "decrypted.csv";
  DecryptCsvConfig config =
      request(protected_file, out, wrapped, {"nhs_number_encrypted", "dob_encrypted", "absent"});
  config.password_hash = Secret(password_hash);
  DecryptRun run = run_decrypt(dirs, config);
  ASSERT_TRUE(run.result) << run.result.error();
  EXPECT_TRUE(run.result->success) << run.result->message;
  EXPECT_EQ(run.result->message, "Successfully decrypted 250 rows");
  EXPECT_EQ(run.result->total_rows_processed, 250u);
  EXPECT_EQ(read_file(out), read_file(plain));

  // The notes hold line breaks, so the line count is above the record count.
  std::uint64_t total = 292;
  // One start event, one event after every second record (indices 0, 2, ..., 248, reported as rows
  // 1, 3, ..., 249, which gives 125) and one completion event.
  ASSERT_EQ(run.events.size(), 2u + 125u);
  for (const auto& [name, payload] : run.events) EXPECT_EQ(name, "decrypt-progress");
  // The start event carries zero counts because the line total is not yet known.
  EXPECT_EQ(run.events.front().second, progress(0, 0, "Starting decryption...", 0.0));
  // With 292 lines the interval is 2: events after records 0, 2, 4 ...
  EXPECT_EQ(run.events[1].second, progress(1, total, "Decrypting row 1 of 292", 1.0 / 292 * 100));
  EXPECT_EQ(run.events[2].second, progress(3, total, "Decrypting row 3 of 292", 3.0 / 292 * 100));
  // The completion event pairs the record count, 250, with the line total, 292, at exactly 100
  // percent.
  EXPECT_EQ(run.events.back().second, progress(250, total, "Decryption complete!", 100.0));
  EXPECT_NE(run.out.find("📊 Columns to decrypt: [\"nhs_number_encrypted\", \"dob_encrypted\", "
                         "\"absent\"]\n"),
            std::string::npos);
  EXPECT_NE(run.out.find("🔓 Decrypting columns at indices: [2, 4]\n"), std::string::npos);
  // Neither the password hash nor the identity token may appear in printed output.
  EXPECT_EQ(run.out.find(password_hash), std::string::npos);
  EXPECT_EQ(run.out.find(acme_token), std::string::npos);
  auto requests = peer.requests();
  // The last request must be the unwrap of the script's dataset key, sent as client acme.
  ASSERT_EQ(requests.back()["path"].as_string(), "/api/kms/decrypt-data-key");
  EXPECT_EQ(requests.back()["headers"]["client-id"].as_string(), "acme");

  // The wrong password, or none, decrypts nothing: a failure, no file, and
  // a file already at the output path is left as it was.
  write_file(out, "earlier");
  // A 64-digit hash that is not the script's and a missing hash are tried in turn.
  for (std::optional<Secret> wrong :
       {std::optional<Secret>(Secret(std::string(64, '0'))), std::optional<Secret>()}) {
    config.password_hash = wrong;
    DecryptRun failed = run_decrypt(dirs, config);
    ASSERT_TRUE(failed.result);
    EXPECT_FALSE(failed.result->success);
    EXPECT_EQ(failed.result->message,
              "Failed to decrypt values: none of the 464 values in the selected columns could be "
              "decrypted; the dataset key or password does not match");
    EXPECT_EQ(failed.result->error,
              "none of the 464 values in the selected columns could be decrypted; the dataset key "
              "or password does not match");
    EXPECT_EQ(failed.result->total_rows_processed, 0u);
    EXPECT_EQ(read_file(out), "earlier");
    // The output folder still holds only the earlier file, so a failed run leaves nothing behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(out.parent_path()), {}), 1);
  }
}

// Each case writes in.csv, decrypts column v with the peer's key and compares the whole output
// file, which always uses commas.
TEST(DecryptCsv, RecordShapes) {
  KeyServicePeer peer;
  ConfigDirs dirs(peer.url());
  DatasetKey key = dataset_key(peer);
  std::string a = seal(key, "alpha");
  std::string b = seal(key, "b, \"quoted\"");
  TempDir work;
  struct Case {
    const char* name;
    std::string input;
    std::string delimiter;
    bool has_headers;
    std::vector<std::string> columns;
    std::string output;
    std::string message;
    std::optional<std::string> error;
  };
  // The real-tab case shows output quoting: a field with a comma or quote is wrapped in quotes
  // with inner quotes doubled. In the no-header case the name v matches nothing, so the sealed
  // cell is copied unchanged. In the skipped-record case the message counts the 2 rows read and
  // error carries the skip count.
  const Case cases[] = {
      {"semicolons in, commas out",
       "id;v\n1;" + a + "\n2;\n",
       ";",
       true,
       {"v"},
       "id,v\n1,alpha\n2,\n",
       "Successfully decrypted 2 rows",
       std::nullopt},
      {"the word tab reads commas",
       "id,v\n1," + a + "\n",
       "tab",
       true,
       {"v"},
       "id,v\n1,alpha\n",
       "Successfully decrypted 1 rows",
       std::nullopt},
      {"real tab delimiter",
       "id\tv\n1\t" + b + "\n",
       "\t",
       true,
       {"v"},
       "id,v\n1,\"b, \"\"quoted\"\"\"\n",
       "Successfully decrypted 1 rows",
       std::nullopt},
      {"no header row: copied as it is",
       "1," + a + "\n",
       ",",
       false,
       {"v"},
       "1," + a + "\n",
       "Successfully decrypted 1 rows",
       std::nullopt},
      {"duplicate names: only the first is decrypted",
       "v,v\n" + a + "," + a + "\n",
       ",",
       true,
       {"v"},
       "v,v\nalpha," + a + "\n",
       "Successfully decrypted 1 rows",
       std::nullopt},
      {"a cell that is not stored form keeps its text",
       "v\n" + a + "\nnot-base64\n",
       ",",
       true,
       {"v"},
       "v\nalpha\nnot-base64\n",
       "Successfully decrypted 2 rows",
       std::nullopt},
      {"a record with a field too many is skipped and reported",
       "id,v\n1," + a + "\n2," + a + ",extra\n3," + a + "\n",
       ",",
       true,
       {"v"},
       "id,v\n1,alpha\n3,alpha\n",
       "Decrypted 2 rows; skipped 1 rows that could not be read",
       "Skipped 1 rows that could not be read"},
      {"only empty cells selected",
       "id,v\n1,\n",
       ",",
       true,
       {"v"},
       "id,v\n1,\n",
       "Successfully decrypted 1 rows",
       std::nullopt},
      {"empty input", "", ",", true, {"v"}, "", "Successfully decrypted 0 rows", std::nullopt},
  };
  // in.csv and out.csv are reused, so each case overwrites the previous case's files.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path in = work.path() / "in.csv";
    fs::path out = work.path() / "out.csv";
    write_file(in, c.input);
    DecryptCsvConfig config = request(in, out, key.wrapped, c.columns);
    config.delimiter = c.delimiter;
    config.has_headers = c.has_headers;
    DecryptRun run = run_decrypt(dirs, config);
    ASSERT_TRUE(run.result) << run.result.error();
    // Every case counts as success, including the one with a skipped record.
    EXPECT_TRUE(run.result->success);
    EXPECT_EQ(run.result->message, c.message);
    EXPECT_EQ(run.result->error, c.error);
    EXPECT_EQ(read_file(out), c.output);
  }
}

TEST(DecryptCsv, WarningsNameRowColumnAndLength) {
  KeyServicePeer peer;
  ConfigDirs dirs(peer.url());
  DatasetKey key = dataset_key(peer);
  TempDir work;
  fs::path in = work.path() / "in.csv";
  write_file(in, "id,v\n1," + seal(key, "ok") + "\n2,1,2\n3,AAAA\n");
  DecryptRun run = run_decrypt(dirs, request(in, work.path() / "out.csv", key.wrapped, {"v"}));
  ASSERT_TRUE(run.result);
  EXPECT_NE(
      run.out.find("⚠️ Warning: Skipping row 1 due to error: record on line 3 has 3 fields, "
                   "but the first record has 2\n"),
      std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("⚠️ Warning: Failed to decrypt row 2, column 1 (length: 4): Invalid "
                         "encrypted data: too short\n"),
            std::string::npos)
      << run.out;
}

// Every case must stop before any output is written: the test expects no output file, an unchanged
// input and only unwrap requests to the peer.
TEST(DecryptCsv, FailuresBeforeTheRecords) {
  KeyServicePeer peer;
  ConfigDirs dirs(peer.url());
  DatasetKey key = dataset_key(peer);
  TempDir work;
  fs::path in = work.path() / "in.csv";
  const std::string input = "v\n" + seal(key, "x") + "\n";
  write_file(in, input);
  fs::path out = work.path() / "out.csv";
  // Unsetting the variable rules out the local development key, so key errors come from the
  // service path.
  ScopedEnv no_fallback("ALLOW_LOCAL_DEV_ENCRYPTION", std::nullopt);

  auto missing_input = request(work.path() / "missing.csv", out, key.wrapped);
  auto no_token = request(in, out, key.wrapped);
  no_token.id_token.reset();
  // An output path equal to the input path must be refused before the input can be overwritten.
  auto same_file = request(in, in, key.wrapped);
  auto bad_header = request(work.path() / "bad.csv", out, key.wrapped);
  // Written after the config is built, which is fine because the config holds only the path; the
  // error counts fields from 0, so field 1 is the second field.
  write_file(work.path() / "bad.csv", "v,\xFF\n");
  // A key the service cannot unwrap ends the command: no new key is made.
  auto other_client = request(in, out, key.wrapped);
  other_client.client_id = "globex";
  // file.csv is created below as a plain file, so no folder can be made beneath it.
  auto no_output_folder = request(in, work.path() / "file.csv" / "sub" / "out.csv", key.wrapped);
  write_file(work.path() / "file.csv", "");

  struct Case {
    const char* name;
    DecryptCsvConfig config;
    std::string message;
    std::string error;
    // Expected event count: 0 when the input is missing, 1 for the later failures.
    std::size_t events;
  };
  const Case cases[] = {
      {"missing input", missing_input, "Input file not found", "Input file not found", 0},
      {"no identity token", no_token,
       "Failed to setup decryption: KMS id_token required for decryption",
       "KMS id_token required for decryption", 1},
      {"output is the input", same_file,
       "Failed to create output file: the output file is the input file",
       "the output file is the input file", 1},
      {"header not UTF-8", bad_header,
       "Failed to read headers: invalid UTF-8 in field 1 of the record on line 1",
       "invalid UTF-8 in field 1 of the record on line 1", 1},
      {"wrapped for another client", other_client,
       "Failed to setup decryption: KMS API decrypt error 400 Bad Request: {\"error\": \"Unable "
       "to decrypt data key\"}",
       "KMS API decrypt error 400 Bad Request: {\"error\": \"Unable to decrypt data key\"}", 1},
      {"output folder under a file", no_output_folder,
       "Failed to create output directory: Not a directory (os error 20)",
       "Not a directory (os error 20)", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t requests_before = peer.requests().size();
    DecryptRun run = run_decrypt(dirs, c.config);
    ASSERT_TRUE(run.result) << run.result.error();
    EXPECT_FALSE(run.result->success);
    EXPECT_EQ(run.result->message, c.message);
    EXPECT_EQ(run.result->error, c.error);
    // Even a failed result echoes the requested output path.
    EXPECT_EQ(run.result->output_file_path, c.config.output_file_path);
    EXPECT_EQ(run.events.size(), c.events);
    auto requests = peer.requests();
    // Any request a case makes must be an unwrap; a generate request would mean a new key was
    // made.
    for (std::size_t i = requests_before; i < requests.size(); ++i)
      EXPECT_EQ(requests[i]["path"].as_string(), "/api/kms/decrypt-data-key");
  }
  EXPECT_FALSE(fs::exists(out));
  EXPECT_EQ(read_file(in), input);
}

// With no endpoint configured, the file is sealed with key bytes 0x5A XOR 0x11: the 64 '1' digits
// of the password hash decode to 32 bytes of 0x11, and the local key is 32 bytes of 0x5A.
TEST(DecryptCsv, LocalDevelopmentExports) {
  ConfigDirs dirs(std::nullopt);
  std::vector<std::uint8_t> local(32, 0x5A);
  std::vector<std::uint8_t> combined(32, 0x5A ^ 0x11);
  auto cipher = protect::aes_gcm_cipher(combined);
  TempDir work;
  fs::path in = work.path() / "in.csv";
  write_file(in, "v\n" + *protect::aes_gcm_encrypt(*cipher, "secret value") + "\n");
  ScopedEnv allow("ALLOW_LOCAL_DEV_ENCRYPTION", "true");
  ScopedEnv key("LOCAL_DEV_ENCRYPTION_KEY", protect::base64_encode(local));

  DecryptCsvConfig config = request(in, work.path() / "out.csv", "", {"v"});
  // With no token, no wrapped key and local keys allowed, the command must use the local
  // development key.
  config.id_token.reset();
  config.password_hash = Secret(std::string(64, '1'));
  DecryptRun run = run_decrypt(dirs, config);
  ASSERT_TRUE(run.result) << run.result.error();
  EXPECT_TRUE(run.result->success) << run.result->message;
  EXPECT_EQ(read_file(work.path() / "out.csv"), "v\nsecret value\n");

  // Only an empty wrapped key means a local export.
  config.encrypted_data_key = "AAAA";
  // A non-empty wrapped key sends the command to the service, which needs the token that was
  // removed.
  run = run_decrypt(dirs, config);
  ASSERT_TRUE(run.result);
  EXPECT_EQ(run.result->message,
            "Failed to setup decryption: KMS id_token required for decryption");
}

}  // namespace
}  // namespace dv::keys
