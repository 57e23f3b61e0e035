// The update steps against the update peer: manifest check, download,
// signature check and the start of a stand-in installer.
#include <gtest/gtest.h>

#include <regex>

#include "model/json/record.h"
#include "support.h"
#include "update/http.h"
#include "update/platform.h"
#include "update/updater.h"

namespace dv::update {
namespace {

using namespace test;

// Fixture that calls the update functions in this process. Because the code reads TMPDIR from the
// process environment, SetUp replaces it and TearDown puts back the earlier value, or removes the
// variable if it was unset.
class UpdaterAgainstPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::make_unique<TempDir>();
    release_ = make_key_pair(dir_->path(), "release");
    other_ = make_key_pair(dir_->path(), "other");
    // Installers are saved under TMPDIR: a private one shows what is left behind.
    fs::create_directory(tmp());
    // The old value is copied into a string before setenv can replace what getenv points to.
    saved_tmpdir_ =
        std::getenv("TMPDIR") ? std::optional<std::string>(std::getenv("TMPDIR")) : std::nullopt;
    // An overwrite argument of 1 replaces any TMPDIR that is already set.
    setenv("TMPDIR", tmp().c_str(), 1);
  }
  // The environment is shared by the whole process. Without this restore, the private TMPDIR would
  // carry over into later tests in the same binary.
  void TearDown() override {
    if (saved_tmpdir_)
      setenv("TMPDIR", saved_tmpdir_->c_str(), 1);
    else
      unsetenv("TMPDIR");
  }

  fs::path tmp() const { return dir_->path() / "tmp"; }
  fs::path record() const { return dir_->path() / "installer-args.txt"; }
  fs::path log() const { return dir_->path() / "peer.log"; }

  std::unique_ptr<Peer> start_peer(const PeerSetup& s) {
    return start_update_peer(dir_->path(), s.other_signer ? other_ : release_, s, record(), log());
  }

  // The settings are the manifest address and release_'s key text, so only an installer signed
  // with release_ verifies.
  UpdaterSettings settings_for(const Peer& peer) const {
    return {peer.url("/latest.json"), release_.pubkey_setting()};
  }

  // The peer logs each request it receives as a JSON record. The tests count these records to see
  // which requests were actually sent.
  std::vector<json::Value> logged() const { return logged_requests(log()); }

  std::unique_ptr<TempDir> dir_;
  KeyPair release_;
  KeyPair other_;
  std::optional<std::string> saved_tmpdir_;
};

// check_for_update yields a version only when the offer is newer than the running version, and
// null when it is not newer. A bad reply yields an error text. Every case sends exactly one
// request with fixed headers.
TEST_F(UpdaterAgainstPeer, CheckAnswersANewerVersionOnly) {
  struct Case {
    const char* name;
    PeerSetup peer;
    std::optional<std::string> expected;
    std::string error;
  };
  const Case cases[] = {
      {"newer", offering("2.15.0"), "2.15.0", ""},
      {"newer patch", offering("2.14.1"), "2.14.1", ""},
      {"same", offering("2.14.0"), std::nullopt, ""},
      {"older", offering("2.9.0"), std::nullopt, ""},
      {"pre-release of the running version", offering("2.14.0-rc.1"), std::nullopt, ""},
      {"manifest 404", with_fault("manifest-404"), std::nullopt,
       "check for update: manifest request failed with status: 404 Not Found"},
      {"manifest 500", with_fault("manifest-500"), std::nullopt,
       "check for update: manifest request failed with status: 500 Internal Server Error"},
      {"manifest not JSON", with_fault("manifest-malformed"), std::nullopt,
       "check for update: invalid update manifest: EOF while parsing a value at line 1 column 12"},
      {"no url", with_fault("missing-url"), std::nullopt,
       "check for update: invalid update manifest: missing `url` for platform `windows-x86_64`"},
      {"no signature", with_fault("missing-signature"), std::nullopt,
       "check for update: invalid update manifest: missing `signature` for platform "
       "`windows-x86_64`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto peer = start_peer(c.peer);
    auto got = check_for_update(settings_for(*peer));
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error();
      // nullopt here means no update is offered. A pre-release of 2.14.0 sorts before 2.14.0, so
      // it counts as not newer.
      EXPECT_EQ(*got, c.expected);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.error);
    }
    auto requests = logged();
    // Even the failing cases made a single request, so no retry was sent.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["path"].as_string(), "/latest.json");
    EXPECT_EQ(requests[0]["headers"]["accept"].as_string(), "application/json");
    EXPECT_EQ(requests[0]["headers"]["user-agent"].as_string(), std::string(user_agent));
  }
}

// Settings are checked when the updater is created, before any request goes out. The endpoint must
// be https, or plain http to a loopback host, and the key must be base64 text.
TEST_F(UpdaterAgainstPeer, RefusesSettingsBeforeAnyRequest) {
  auto peer = start_peer({});
  struct Case {
    const char* name;
    UpdaterSettings settings;
    std::string error;
  };
  const Case cases[] = {
      {"plain http off loopback",
       {"http://updates.example/latest.json", release_.pubkey_setting()},
       "create updater: the update endpoint must be an https address (plain http only on a "
       "loopback host): "
       "http://updates.example/latest.json"},
      {"key not base64",
       {peer->url("/latest.json"), "RWT*"},
       "create updater: invalid public key: not base64 text"},
      {"shipped key is well formed, endpoint refused",
       {"file:///latest.json", std::string(shipped_pubkey)},
       "create updater: the update endpoint must be an https address (plain http only on a "
       "loopback host): "
       "file:///latest.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = check_for_update(c.settings);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.error);
  }
  // No refused setting reached the peer, even the one whose endpoint pointed at it.
  EXPECT_TRUE(logged().empty());
  // The settings built into the program pass the same checks.
  EXPECT_TRUE(Updater::create(shipped_updater_settings()));

  // Nobody listens on a port the peer has just given up.
  int closed_port = peer->port();
  // Resetting the pointer stops the peer and releases its port, so the request below fails at
  // connection rather than with a status.
  peer.reset();
  auto unreachable =
      check_for_update({"http://127.0.0.1:" + std::to_string(closed_port) + "/latest.json",
                        release_.pubkey_setting()});
  ASSERT_FALSE(unreachable);
  // rfind at position 0 returns 0 only if the error starts with the prefix. The text after the
  // prefix describes the connection failure and is not pinned.
  EXPECT_EQ(unreachable.error().rfind("check for update: manifest request failed: ", 0), 0u)
      << unreachable.error();
}

// download_and_install_update checks the manifest, downloads, verifies and starts the installer.
// Each case records whether the installer download was requested, and the error column is a
// regular expression.
TEST_F(UpdaterAgainstPeer, InstallsOnlyAVerifiedInstaller) {
  struct Case {
    const char* name;
    PeerSetup peer;
    std::string error;  // a regular expression; empty: the installer starts
    bool downloads;
  };
  const Case cases[] = {
      {"valid signature", {}, "", true},
      {"same version", offering("2.14.0"), "no update", false},
      {"flipped byte", with_fault("flip-byte"),
       "verify update signature: signature verification failed: the data does not match its "
       "signature",
       true},
      {"flipped signature", with_fault("bad-signature"),
       "verify update signature: signature verification failed: the data does not match its "
       "signature",
       true},
      {"another key", signed_by_other_key(),
       "verify update signature: signature key id [0-9A-F]{16} does not match the public key "
       "[0-9A-F]{16}",
       true},
      {"installer 404", with_fault("installer-404"),
       "Download request failed with status: 404 Not Found", true},
      {"installer over plain http off loopback", pointing_at("http://cdn.example/setup.exe"),
       "download update: the installer address must be an https address \\(plain http only on a "
       "loopback "
       "host\\): http://cdn\\.example/setup\\.exe",
       false},
      {"installer that cannot run here", serving("davevozorar_2.15.0_x64_en-US.msi", "MSI"),
       "start installer: cannot start "
       ".*/tmp/davevozorar-update-[A-Za-z0-9]{6}/davevozorar_2\\.15\\.0_x64_en-US\\.msi: "
       "Exec format error",
       true},
      {"zip archive", serving("davevozorar.zip"),
       "start installer: unsupported installer type: davevozorar.zip", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The record is removed first, so a record written by an earlier successful case cannot
    // satisfy a later case.
    fs::remove(record());
    auto peer = start_peer(c.peer);
    auto got = download_and_install_update(settings_for(*peer));
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, InstallOutcome::installer_started);
      ASSERT_TRUE(wait_for_file(record()));
      auto args = read_lines(record());
      std::vector<std::string> expected = {"/P", "/R", "/UPDATE", "/ARGS"};
      // The installer receives this test process's own arguments after /ARGS.
      for (const auto& a : current_arguments()) expected.push_back(a);
      EXPECT_EQ(args, expected);
      // The started installer stays where it was saved.
      EXPECT_FALSE(fs::is_empty(tmp()));
      // tmp() is emptied again so that later failing cases can require it to be empty.
      fs::remove_all(tmp());
      fs::create_directory(tmp());
    } else if (c.error == "no update") {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, InstallOutcome::no_update);
    } else {
      ASSERT_FALSE(got);
      EXPECT_TRUE(std::regex_match(got.error(), std::regex(c.error))) << got.error();
      EXPECT_FALSE(fs::exists(record()));
      // Nothing is left in tmp() after a failure, even when download and verification passed, as
      // in the zip case.
      EXPECT_TRUE(fs::is_empty(tmp()));
    }
    auto requests = logged();
    // The first request is always the manifest. A second request, for the installer, exists only
    // when the steps got as far as the download.
    ASSERT_EQ(requests.size(), c.downloads ? 2u : 1u);
    if (c.downloads) {
      EXPECT_EQ(requests[1]["path"].as_string(), "/download/" + c.peer.installer_name);
      EXPECT_EQ(requests[1]["headers"]["accept"].as_string(), "application/octet-stream");
      EXPECT_EQ(requests[1]["headers"]["user-agent"].as_string(), std::string(user_agent));
    }
  }
}

// Runs the steps one by one: create, check, download, verify, install. Here install is given an
// explicit argument list.
TEST_F(UpdaterAgainstPeer, PassesTheArgumentsOnToTheInstaller) {
  auto peer = start_peer(serving("setup.exe"));
  auto updater = Updater::create(settings_for(*peer));
  ASSERT_TRUE(updater) << updater.error();
  auto update = updater->check();
  // check returns a result holding an optional update, so both the result and the update must be
  // present.
  ASSERT_TRUE(update && *update);
  auto bytes = updater->download(**update);
  ASSERT_TRUE(bytes) << bytes.error();
  ASSERT_TRUE(updater->verify(**update, *bytes));
  // A space, an empty string and a quote each have to arrive as one unchanged argument.
  const std::vector<std::string> args = {"--resource-dir", "/opt/dave vozorar", "", "quote\"d"};
  ASSERT_TRUE(updater->install(**update, *bytes, args));
  ASSERT_TRUE(wait_for_file(record()));
  EXPECT_EQ(read_lines(record()),
            (std::vector<std::string>{"/P", "/R", "/UPDATE", "/ARGS", "--resource-dir",
                                      "/opt/dave vozorar", "", "quote\"d"}));
}

}  // namespace
}  // namespace dv::update
