// The key commands end to end: the headless host against the key-service
// peer, as the interface drives them.
#include <gtest/gtest.h>

#include "keys/kms_client.h"
#include "model/json/record.h"
#include "test_support.h"

namespace dv::keys {
namespace {

namespace fs = std::filesystem;
using test::ConfigDirs;
using test::KeyServicePeer;

// Path of the built host program that each test here starts as a child process and talks to over
// stdin and stdout.
const std::string host = std::string(TEST_BINARY_DIR) + "/bin/davevozorar-host";

// Holds one host run split by kind: each stdout line carrying an "event" key goes to events in
// arrival order, and every other line goes to replies under its id as json::to_string renders it,
// so numeric id 1 is looked up as "1".
struct HostAnswers {
  // A repeated id keeps only the last reply, because map assignment overwrites.
  std::map<std::string, json::Value> replies;  // by id
  std::vector<json::Value> events;
  // The host's whole stderr, kept so tests can check logged lines and that the token text stays
  // out of them.
  std::string err;
};

// Renders s as a quoted JSON string so tokens and paths can be spliced into hand-written command
// lines.
std::string json_quoted(const std::string& s) {
  std::string out;
  json::append_quoted(out, s);
  return out;
}

// Runs the host to completion with input as its stdin, one JSON command per line. XDG_CONFIG_HOME
// points at the test user home and ALLOW_LOCAL_DEV_ENCRYPTION is removed from the child's
// environment. Extra flags go after the resource directory.
HostAnswers run_host(const ConfigDirs& dirs, const std::string& input,
                     std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"--resource-dir", dirs.resource_dir().string()};
  args.insert(args.end(), extra.begin(), extra.end());
  auto run = test::run_program(host, args, input,
                               {{"XDG_CONFIG_HOME", dirs.user_home().string()},
                                {"ALLOW_LOCAL_DEV_ENCRYPTION", std::nullopt}});
  // EXPECT rather than ASSERT, so a bad exit is reported and the parsed answers are still returned
  // for the checks that follow.
  EXPECT_EQ(run.exit_code, 0) << run.err;
  HostAnswers answers;
  answers.err = run.err;
  for (const std::string& line : test::split_lines(run.out)) {
    auto v = json::parse(line);
    // A line that is not JSON fails the test but is skipped, so the remaining lines are still
    // sorted.
    EXPECT_TRUE(v) << line;
    if (!v) continue;
    if (v->find("event") != nullptr) {
      answers.events.push_back(std::move(*v));
    } else {
      answers.replies[json::to_string((*v)["id"])] = std::move(*v);
    }
  }
  return answers;
}

TEST(HostKeyCommands, GenerateDatasetKey) {
  KeyServicePeer peer;
  // Three peers: one that answers normally, one that answers 404 to key generation, and one that
  // never answers.
  KeyServicePeer missing({"--fault", "generate=404"});
  KeyServicePeer silent({"--fault", "hang"});
  // Admins comes first in the groups, so the client id must come from the later "-Users" group, as
  // the client-id header check below requires.
  std::string token = test::token_with_groups(R"(["Admins","Acme-Users"])");
  auto call = [&](int id) {
    return R"({"id":)" + std::to_string(id) +
           R"(,"cmd":"generate_dataset_key","args":{"idToken":)" + json_quoted(token) + "}}\n";
  };

  ConfigDirs dirs(peer.url());
  // One run with three commands: a valid call, one without idToken, and a key-encryption test that
  // still finds no KMS credentials after command 1 succeeded.
  HostAnswers ok = run_host(dirs, call(1) + R"({"id":2,"cmd":"generate_dataset_key","args":{}})" +
                                      "\n" + R"({"id":3,"cmd":"test_kms_encryption"})" + "\n");
  ASSERT_TRUE(ok.replies["1"].find("ok")) << json::to_string(ok.replies["1"]);
  std::string wrapped = ok.replies["1"]["ok"].as_string();
  auto requests = peer.requests();
  // Only command 1 reaches the peer: command 2 fails its argument check and command 3 fails on
  // missing credentials.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["headers"]["client-id"].as_string(), "acme");
  EXPECT_EQ(requests[0]["headers"]["authorization"].as_string(), "Bearer " + token);
  // The answered text is the service's wrapped key: the service unwraps it.
  testing::internal::CaptureStdout();
  auto unwrapped =
      decrypt_data_key(KmsClient{KmsCredentials{Secret("t"), peer.url(), "acme"}}, wrapped);
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(unwrapped) << unwrapped.error();
  EXPECT_EQ(ok.replies["2"]["err"].as_string(),
            "invalid args `idToken` for command `generate_dataset_key`: command "
            "generate_dataset_key missing required key idToken");
  EXPECT_EQ(ok.replies["3"]["err"].as_string(),
            "Failed to generate data key: KMS credentials not set. Please authenticate first.");
  // stderr reports that an ID token is present but never contains the token text.
  EXPECT_NE(ok.err.find("   Has ID token: true\n"), std::string::npos);
  EXPECT_EQ(ok.err.find(token), std::string::npos);

  ConfigDirs missing_dirs(missing.url());
  // The 404 reaches the reply as the mapped message. stderr shows it twice: once as the KMS error
  // and once inside the generation failure that wraps it.
  HostAnswers refused = run_host(missing_dirs, call(1));
  EXPECT_EQ(refused.replies["1"]["err"].as_string(),
            "KMS API: No KMS key configured for this client");
  EXPECT_NE(refused.err.find("❌ KMS API: No KMS key configured for this client\n❌ Dataset key "
                             "generation failed: KMS API: No KMS key configured for this client\n"),
            std::string::npos)
      << refused.err;

  ConfigDirs silent_dirs(silent.url());
  auto started = std::chrono::steady_clock::now();
  // With an 800 ms limit the hanging peer must be cut off well inside 10 seconds. rfind(prefix, 0)
  // == 0 is a starts-with check on the timeout text.
  HostAnswers cut = run_host(silent_dirs, call(1), {"--kms-time-limit-ms", "800"});
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(cut.replies["1"]["err"].as_string().rfind(
                "Failed to reach KMS proxy API: Operation timed out after ", 0),
            0u)
      << json::to_string(cut.replies["1"]);
}

TEST(HostKeyCommands, DecryptCsvWithEvents) {
  KeyServicePeer peer;
  ConfigDirs dirs(peer.url());
  test::TempDir work;
  std::string token = test::token_with_groups(R"(["Acme-Users"])");
  fs::path plain = work.path() / "plain.csv";
  fs::path protected_file = work.path() / "protected.csv";
  // A Python helper writes a plain CSV of 5 rows and a protected copy through the peer. It then
  // prints JSON holding the password hash and wrapped data key that the config needs.
  auto made = test::run_program(
      "/usr/bin/python3",
      {std::string(TEST_SOURCE_DIR) + "/tests/keys/make_protected_csv.py", "--url", peer.url(),
       "--token", token, "--client", "acme", "--password", "pw", "--rows", "5", "--plain",
       plain.string(), "--protected", protected_file.string()},
      "");
  ASSERT_EQ(made.exit_code, 0) << made.err;
  auto keys = json::parse(made.out);
  ASSERT_TRUE(keys);
  fs::path out = work.path() / "decrypted.csv";
  // Built by hand, with the token, paths and key material each passed through json_quoted.
  std::string config = R"({"input_file_path":)" + json_quoted(protected_file.string()) +
                       R"(,"output_file_path":)" + json_quoted(out.string()) +
                       R"(,"delimiter":",","has_headers":true,)"
                       R"("columns_to_decrypt":["nhs_number_encrypted","dob_encrypted"],)"
                       R"("id_token":)" +
                       json_quoted(token) + R"(,"password_hash":)" +
                       json_quoted((*keys)["password_hash"].as_string()) +
                       R"(,"encrypted_data_key":)" +
                       json_quoted((*keys)["encrypted_data_key"].as_string()) + "}";
  // Command 2 sends an empty config object, which must fail naming the first required field.
  HostAnswers answers =
      run_host(dirs, R"({"id":1,"cmd":"decrypt_csv","args":{"config":)" + config + "}}\n" +
                         R"({"id":2,"cmd":"decrypt_csv","args":{"config":{}}})" + "\n");
  // Compared as rendered JSON text, so field order and number formats must match exactly.
  EXPECT_EQ(json::to_string(answers.replies["1"]["ok"]),
            R"({"error":null,"message":"Successfully decrypted 5 rows","output_file_path":)" +
                json_quoted(out.string()) + R"(,"success":true,"total_rows_processed":5})");
  // The decrypted output must equal the original plain CSV byte for byte.
  EXPECT_EQ(test::read_file(out), test::read_file(plain));
  // Seven progress events: the first reports zeros before any row is counted, and the last reports
  // current_row 5 of total_rows 6 at 100 percent.
  ASSERT_EQ(answers.events.size(), 7u);
  EXPECT_EQ(json::to_string(answers.events.front()),
            R"({"event":"decrypt-progress","payload":{"current_row":0,"percentage":0.0,)"
            R"("status":"Starting decryption...","total_rows":0}})");
  EXPECT_EQ(
      json::to_string(answers.events.back()["payload"]),
      R"({"current_row":5,"percentage":100.0,"status":"Decryption complete!","total_rows":6})");
  EXPECT_EQ(
      answers.replies["2"]["err"].as_string().rfind(
          "invalid args `config` for command `decrypt_csv`: missing field `input_file_path`", 0),
      0u)
      << json::to_string(answers.replies["2"]);
}

}  // namespace
}  // namespace dv::keys
