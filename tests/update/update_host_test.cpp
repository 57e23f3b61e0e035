// The two update commands through the headless host, against the update
// peer: answers, the installer stand-in's arguments and the host's end.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <regex>

#include "../host/host_process.h"
#include "model/json/writer.h"
#include "support.h"

namespace dv::update {
namespace {

using test::fs::path;

// Fixture that runs the host as a child process against a fresh update peer. Each test gets its
// own directory holding two key pairs, a tmp() directory used as TMPDIR, the file where the peer's
// installer writes its arguments, and the peer's request log.
class UpdateThroughHost : public ::testing::Test {
 protected:
  // Both key pairs exist before any peer starts. tmp() must exist because the host saves downloads
  // under it, and the failure test expects it to be empty afterwards.
  void SetUp() override {
    release_ = test::make_key_pair(dir_.path(), "release");
    other_ = test::make_key_pair(dir_.path(), "other");
    test::fs::create_directory(tmp());
  }
  path tmp() const { return dir_ / "tmp"; }
  path record() const { return dir_ / "installer-args.txt"; }
  path log() const { return dir_ / "peer.log"; }

  // The peer signs with other_ only when the setup asks for it. The host is always given
  // release_'s public key, so choosing other_ produces a key mismatch.
  std::unique_ptr<test::Peer> start_peer(const test::PeerSetup& s) {
    return test::start_update_peer(dir_.path(), s.other_signer ? other_ : release_, s, record(),
                                   log());
  }
  // The host learns the manifest address and the trusted key only from these flags. The install
  // test also expects them to reach the installer unchanged and in this order.
  std::vector<std::string> host_args(const test::Peer& peer) const {
    return {"--update-endpoint", peer.url("/latest.json"), "--update-pubkey",
            release_.pubkey_setting()};
  }
  // TMPDIR is set only in the child's environment, which points the host's saved installers into
  // tmp() without touching this process.
  dv::test::HostRun run(const std::vector<std::string>& args, const std::string& input) const {
    dv::test::HostEnv env;
    env.vars["TMPDIR"] = tmp().string();
    return dv::test::run_host(args, input, env);
  }

  test::TempDir dir_;
  test::KeyPair release_;
  test::KeyPair other_;
};

// The host answers the offered version only when it is newer than the one it runs. An offer of
// 2.14.0 is answered with null.
TEST_F(UpdateThroughHost, ChecksForANewerVersion) {
  struct Case {
    const char* version;
    const char* reply;
  };
  const Case cases[] = {
      {"2.15.0", R"({"id":1,"ok":"2.15.0"})"},
      {"2.14.0", R"({"id":1,"ok":null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    // Each case starts its own peer, so its offer and request log do not mix with another case's.
    auto peer = start_peer(test::offering(c.version));
    auto result = run(host_args(*peer), R"({"id":1,"cmd":"check_for_update"})"
                                        "\n");
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // Exactly one line comes out, carrying the request's id and the answer.
    EXPECT_EQ(result.out_lines, std::vector<std::string>{c.reply});
  }
}

// When the installer starts, the host must exit by itself. It answers neither the install command
// nor the check queued behind it.
TEST_F(UpdateThroughHost, AVerifiedInstallerStartsAndTheHostEnds) {
  auto peer = start_peer({});
  // The check after the install is held back five seconds: if the host ends
  // from the install task it never answers, and the run ends long before.
  auto args = host_args(*peer);
  args.insert(args.end(), {"--delay-command", "check_for_update=5000"});
  auto started = std::chrono::steady_clock::now();
  auto result = run(args, R"({"id":1,"cmd":"download_and_install_update"})"
                          "\n"
                          R"({"id":2,"cmd":"check_for_update"})"
                          "\n");
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_TRUE(result.out_lines.empty());
  // Four seconds is below the five-second hold on the check, so meeting this bound shows the host
  // did not wait for that check.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
  // The installer writes its record on its own schedule after it is started, so the test waits for
  // the file instead of reading it at once.
  ASSERT_TRUE(test::wait_for_file(record()));
  // Four fixed flags come first. After /ARGS comes the host's whole command line, including the
  // delay flag added above, in its original order.
  std::vector<std::string> expected = {"/P", "/R", "/UPDATE", "/ARGS"};
  expected.insert(expected.end(), args.begin(), args.end());
  EXPECT_EQ(test::read_lines(record()), expected);
}

// A failed install is answered with an error, or with null when nothing newer is offered. The host
// keeps serving, and nothing is started or left behind in tmp().
TEST_F(UpdateThroughHost, NothingStartsUnlessTheInstallerVerifies) {
  struct Case {
    const char* name;
    test::PeerSetup peer;
    std::string err;  // regular expression of the error text; empty: null answer
  };
  const Case cases[] = {
      {"same version", test::offering("2.14.0"), ""},
      {"flipped byte", test::with_fault("flip-byte"),
       "verify update signature: signature verification failed: the data does not match its "
       "signature"},
      {"another key", test::signed_by_other_key(),
       "verify update signature: signature key id [0-9A-F]{16} does not match the public key "
       "[0-9A-F]{16}"},
      {"installer 404", test::with_fault("installer-404"),
       "Download request failed with status: 404 Not Found"},
      {"installer that cannot run here", test::serving("davevozorar_2.15.0_x64_en-US.msi", "MSI"),
       "start installer: cannot start .*/davevozorar_2\\.15\\.0_x64_en-US\\.msi: Exec format "
       "error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto peer = start_peer(c.peer);
    // The host keeps running after the failure and answers the next command.
    auto result = run(host_args(*peer), R"({"id":1,"cmd":"download_and_install_update"})"
                                        "\n"
                                        R"({"id":2,"cmd":"check_for_update"})"
                                        "\n");
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // Replies come in completion order.
    std::map<std::uint64_t, json::Value> replies;
    // Keying the replies by id lets the checks below ignore the order in which the replies
    // arrived.
    for (const auto& line : result.out_lines) {
      auto v = json::parse(line);
      ASSERT_TRUE(v) << line;
      replies[(*v)["id"].as_u64()] = *v;
    }
    // Both commands must be answered. A repeated id would collapse into one entry and fail this
    // check.
    ASSERT_EQ(replies.size(), 2u) << result.err;
    if (c.err.empty()) {
      // When the peer offers the same version, the install finds nothing newer and answers null,
      // just as a check would.
      EXPECT_EQ(json::to_string(replies[1]), R"({"id":1,"ok":null})");
    } else {
      ASSERT_NE(replies[1].find("err"), nullptr) << json::to_string(replies[1]);
      // regex_match must match the whole error text, so each pattern describes the full message,
      // with its dots escaped.
      EXPECT_TRUE(std::regex_match(replies[1]["err"].as_string(), std::regex(c.err)))
          << json::to_string(replies[1]);
    }
    // The check's answer tells the cases apart. Only the same-version peer yields null; every
    // other peer still offers 2.15.0 even though its installer failed.
    EXPECT_EQ(json::to_string(replies[2]),
              c.err.empty() ? R"({"id":2,"ok":null})" : R"({"id":2,"ok":"2.15.0"})");
    // A missing record means the installer never ran. An empty tmp() means no downloaded file
    // stayed behind after the failure.
    EXPECT_FALSE(test::fs::exists(record()));
    EXPECT_TRUE(test::fs::is_empty(tmp()));
  }
}

}  // namespace
}  // namespace dv::update
