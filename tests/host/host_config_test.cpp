// The configuration-file commands through the headless host: which copy
// load_config reads, what save_config writes, and how the opener is
// started.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "host_process.h"

namespace dv::test {
namespace {

namespace fs = std::filesystem;

// Has every section except s3, with keys already in the order the host answers in, so
// config_a_answer differs from it only by the added "s3":null.
const char* const config_a =
    R"({"aws":{"region":"eu-west-2","cognito":{"userPoolId":"pool-a","userPoolClientId":"client-a"},"kms":{"keyPurpose":"datasets"}},"auth":{"loginWith":{"username":false,"email":true,"phone":false}},"financialYear":{"startMonth":4,"startDay":6},"api":{"uploadEndpoint":"https://upload.example","kmsEndpoint":"https://kms.example"}})";
// config_a as load_config answers it: declared key order, absent s3 as null.
const char* const config_a_answer =
    R"({"aws":{"region":"eu-west-2","cognito":{"userPoolId":"pool-a","userPoolClientId":"client-a"},"kms":{"keyPurpose":"datasets"},"s3":null},"auth":{"loginWith":{"username":false,"email":true,"phone":false}},"financialYear":{"startMonth":4,"startDay":6},"api":{"uploadEndpoint":"https://upload.example","kmsEndpoint":"https://kms.example"}})";
// Lists sections and keys in a shuffled order, carries s3 and leaves out api, so loading it
// exercises both reordering and a missing section.
const char* const config_b =
    R"({"financialYear":{"startDay":1,"startMonth":1},"auth":{"loginWith":{"phone":true,"email":false,"username":true}},"aws":{"kms":{"keyPurpose":"k"},"cognito":{"userPoolClientId":"c-b","userPoolId":"p-b"},"region":"us-east-1","s3":{"bucketName":"bucket-b"}}})";
// config_b as load_config answers it: keys rearranged into the declared order aws, auth,
// financialYear, api, with s3 kept and the absent api reported as null.
const char* const config_b_answer =
    R"({"aws":{"region":"us-east-1","cognito":{"userPoolId":"p-b","userPoolClientId":"c-b"},"kms":{"keyPurpose":"k"},"s3":{"bucketName":"bucket-b"}},"auth":{"loginWith":{"username":true,"email":false,"phone":true}},"financialYear":{"startMonth":1,"startDay":1},"api":null})";

// Wraps a path in double quotes with no escaping, the form the host uses when it prints a path, so
// it reproduces the host's text only for paths holding no quote or backslash.
std::string quoted(const fs::path& p) { return "\"" + p.string() + "\""; }

// Each test gets its own TempDir: res is passed as the resource folder that holds the bundled
// copy, and cfg is the default XDG_CONFIG_HOME under which the host keeps the user copy.
class HostConfig : public ::testing::Test {
 protected:
  fs::path res() const { return tmp_.path() / "res"; }
  // Matches the host's folder only while config_home_ is unset; a test that sets config_home_
  // builds its own folder path from it.
  fs::path user_dir() const { return tmp_.path() / "cfg" / "com.mosswickvtq.davevozorar"; }
  fs::path user_file() const { return user_dir() / "config.json"; }
  fs::path opener_log() const { return tmp_.path() / "opener.log"; }

  // Rewrites the opener stub and recreates res before every run because tests delete res between
  // rows. XDG_CONFIG_HOME is config_home_ when set, else cfg. PATH is narrowed to the temporary
  // folder so xdg-open resolves to the stub; a non-empty path_dirs replaces it, for instance
  // "/nonexistent" to leave no opener at all.
  HostRun run(const std::string& input, const std::string& path_dirs = "") {
    write_opener_stub(tmp_.path(), opener_log());
    fs::create_directories(res());
    return run_host({"--resource-dir", res().string()}, input,
                    {{{"XDG_CONFIG_HOME", config_home_.value_or((tmp_.path() / "cfg").string())},
                      // Only the stand-in opener: never the desktop's real one.
                      {"PATH", path_dirs.empty() ? tmp_.path().string() : path_dirs}}});
  }

  // The opener runs detached and may log after the host has ended.
  std::string wait_for_opener_log() {
    // Polls up to 100 times at 50 ms, about five seconds, for the stub's first write.
    for (int k = 0; k < 100 && !fs::exists(opener_log()); ++k)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The stub appends one line per argument, so the file can exist before its last line is
    // written; the extra pause lets it finish.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return read_file(opener_log());
  }

  // Removed with everything under it when the fixture is destroyed.
  TempDir tmp_;
  // Unset means the cfg folder under tmp_ is used as XDG_CONFIG_HOME.
  std::optional<std::string> config_home_;
};

TEST_F(HostConfig, LoadConfigPrefersTheBundledCopyAndFallsBackToTheUserCopy) {
  struct Row {
    const char* name;
    std::optional<std::string> bundled;
    std::optional<std::string> user;
    std::string reply;      // after {"id":1,
    std::string console;    // expected on standard error
  };
  // The quoted form the host prints in its console lines, built by hand from the expected folder
  // layout rather than from user_file().
  const std::string user = "\"" + (tmp_.path() / "cfg/com.mosswickvtq.davevozorar/config.json").string() + "\"";
  const std::string bundled = "\"" + (tmp_.path() / "res/config.json").string() + "\"";
  const Row rows[] = {
      {"bad bundled copy, good user copy", "{ not json", config_b,
       std::string(R"("ok":)") + config_b_answer,
       "Failed to parse bundled config, trying user config\nLoaded user config from: " + user},
      {"bundled copy wins over a user copy", config_a, config_b,
       std::string(R"("ok":)") + config_a_answer, "Loaded bundled config from: " + bundled},
      {"bundled copy that is not UTF-8", "{\"aws\":\"\xff\"}", config_b,
       std::string(R"("ok":)") + config_b_answer,
       "Failed to read bundled config, trying user config\nLoaded user config from: " + user},
      {"no copy at all", std::nullopt, std::nullopt,
       R"("err":"No config file found. Please ensure config.json exists in the application resources.")",
       ""},
      {"user copy with a byte-order mark", std::nullopt, std::string("\xEF\xBB\xBF") + config_b,
       R"("err":"Failed to parse config at \")" + user.substr(1, user.size() - 2) +
           R"(\": expected value at line 1 column 1")",
       ""},
      {"user copy followed by a second value", std::nullopt, std::string(config_b) + " \n{}",
       R"("err":"Failed to parse config at \")" + user.substr(1, user.size() - 2) +
           R"(\": trailing characters at line 2 column 1")",
       ""},
      {"user copy with trailing whitespace", std::nullopt, std::string(config_b) + " \n\t",
       std::string(R"("ok":)") + config_b_answer, "Loaded user config from: " + user},
  };
  // Each row clears both copies first so no file from an earlier row is read; run() recreates the
  // emptied res folder.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(res());
    fs::remove_all(user_dir());
    if (row.bundled) write_file(res() / "config.json", *row.bundled);
    if (row.user) write_file(user_file(), *row.user);
    auto out = run(R"({"id":1,"cmd":"load_config"})" "\n");
    // Exactly one reply per command; standard error is shown on failure to explain a crash or an
    // extra line.
    ASSERT_EQ(out.out_lines.size(), 1u) << out.err;
    EXPECT_EQ(out.out_lines[0], R"({"id":1,)" + row.reply + "}");
    EXPECT_NE(out.err.find(row.console), std::string::npos) << out.err;
  }
}

// Both rows must leave the earlier file byte-for-byte unchanged. The second row omits both
// financialYear and api, yet only financialYear is named, in line with api loading as null when
// absent in config_b_answer.
TEST_F(HostConfig, SaveConfigRefusesBadArgumentsAndLeavesTheFileUntouched) {
  struct Row {
    const char* args;
    const char* err;
  };
  const Row rows[] = {
      {"{}",
       "invalid args `config` for command `save_config`: command save_config missing required "
       "key config"},
      {R"({"config":{"aws":{"region":"r","cognito":{"userPoolId":"p","userPoolClientId":"c"},"kms":{"keyPurpose":"k"}},"auth":{"loginWith":{"username":true,"email":true,"phone":true}}}})",
       "invalid args `config` for command `save_config`: missing field `financialYear`"},
  };
  // Existing content that a refused save must not replace.
  write_file(user_file(), "previous content");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.args);
    auto out = run(std::string(R"({"id":1,"cmd":"save_config","args":)") + row.args + "}\n");
    ASSERT_EQ(out.out_lines.size(), 1u) << out.err;
    EXPECT_EQ(out.out_lines[0], std::string(R"({"id":1,"err":")") + row.err + "\"}");
    EXPECT_EQ(read_file(user_file()), "previous content");
    // The folder still holds one entry, so no temporary or partial file was left next to
    // config.json.
    EXPECT_EQ(std::distance(fs::directory_iterator(user_dir()), fs::directory_iterator()), 1);
  }
}

// All three commands go through one host run and are answered in input order. The saved file is
// pretty-printed with two-space indent, keys in declared order, the missing api written as null
// and no final newline; loading it answers exactly config_b_answer, the same as loading config_b
// directly.
TEST_F(HostConfig, SaveConfigThenLoadConfigRoundTrips) {
  // Extra keys (identityPoolId, telemetry) are dropped; no bundled copy,
  // so load_config reads what was saved.
  const std::string sent =
      R"({"aws":{"region":"us-east-1","cognito":{"userPoolId":"p-b","userPoolClientId":"c-b","identityPoolId":"ip"},"kms":{"keyPurpose":"k"},"s3":{"bucketName":"bucket-b"}},"auth":{"loginWith":{"username":true,"email":false,"phone":true}},"financialYear":{"startMonth":1,"startDay":1},"telemetry":{"enabled":true}})";
  auto out = run(R"({"id":1,"cmd":"save_config","args":{"config":)" + sent + "}}\n" +
                 R"({"id":2,"cmd":"get_config_path"})" "\n" +
                 R"({"id":3,"cmd":"load_config"})" "\n");
  ASSERT_EQ(out.out_lines.size(), 3u) << out.err;
  EXPECT_EQ(out.out_lines[0], R"({"id":1,"ok":null})");
  // get_config_path answers the user copy's path as a JSON string, which quoted() reproduces.
  EXPECT_EQ(out.out_lines[1], R"({"id":2,"ok":)" + quoted(user_file()) + "}");
  EXPECT_EQ(out.out_lines[2], std::string(R"({"id":3,"ok":)") + config_b_answer + "}");
  EXPECT_EQ(read_file(user_file()),
            "{\n"
            "  \"aws\": {\n"
            "    \"region\": \"us-east-1\",\n"
            "    \"cognito\": {\n"
            "      \"userPoolId\": \"p-b\",\n"
            "      \"userPoolClientId\": \"c-b\"\n"
            "    },\n"
            "    \"kms\": {\n"
            "      \"keyPurpose\": \"k\"\n"
            "    },\n"
            "    \"s3\": {\n"
            "      \"bucketName\": \"bucket-b\"\n"
            "    }\n"
            "  },\n"
            "  \"auth\": {\n"
            "    \"loginWith\": {\n"
            "      \"username\": true,\n"
            "      \"email\": false,\n"
            "      \"phone\": true\n"
            "    }\n"
            "  },\n"
            "  \"financialYear\": {\n"
            "    \"startMonth\": 1,\n"
            "    \"startDay\": 1\n"
            "  },\n"
            "  \"api\": null\n"
            "}");
  EXPECT_NE(out.err.find("Saved config to: " + quoted(user_file())), std::string::npos);
  EXPECT_NE(out.err.find("Loaded user config from: " + quoted(user_file())), std::string::npos);
  // One entry: the save leaves only config.json in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(user_dir()), fs::directory_iterator()), 1);
}

// The folder name holds a space, a semicolon, a command substitution and single quotes; the opener
// must receive the whole path as one argument and nothing may run the substitution.
TEST_F(HostConfig, OpenCommandsHandTheOpenerThePathAsOneArgument) {
  // Shell syntax in the folder name must reach the opener literally.
  const fs::path home = tmp_.path() / "cfg dir; $(touch pwned) 'q'";
  // run() passes this as XDG_CONFIG_HOME; the folder does not exist yet.
  config_home_ = home.string();
  const fs::path dir = home / "com.mosswickvtq.davevozorar";

  auto out = run(R"({"id":1,"cmd":"open_config_folder"})" "\n");
  ASSERT_EQ(out.out_lines.size(), 1u) << out.err;
  EXPECT_EQ(out.out_lines[0], R"({"id":1,"ok":null})");
  // open_config_folder creates the folder before starting the opener.
  EXPECT_TRUE(fs::is_directory(dir));
  // A single log line equal to the full path means the stub got exactly one argument.
  EXPECT_EQ(wait_for_opener_log(), dir.string() + "\n");
  // No pwned file in the temporary folder or the working folder, so $(touch pwned) was never
  // executed.
  EXPECT_FALSE(fs::exists(tmp_.path() / "pwned"));
  EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));

  // Cleared so the next wait sees only the second command's output.
  fs::remove(opener_log());
  // open_config_file needs a user copy to exist; OpenCommandFailures shows the error without one.
  write_file(dir / "config.json", config_a);
  out = run(R"({"id":2,"cmd":"open_config_file"})" "\n");
  ASSERT_EQ(out.out_lines.size(), 1u) << out.err;
  EXPECT_EQ(out.out_lines[0], R"({"id":2,"ok":null})");
  EXPECT_EQ(wait_for_opener_log(), (dir / "config.json").string() + "\n");
}

// Row one: with neither copy, open_config_file returns load_config's own error. Row two: a bundled
// copy that loads is not enough, since the file opened is the user copy and its absence is
// reported, the path wrapped in \" as the JSON reply escapes it. Row three: with PATH at
// /nonexistent no opener is found and the spawn error text is returned.
TEST_F(HostConfig, OpenCommandFailures) {
  struct Row {
    const char* name;
    bool bundled;
    const char* cmd;
    std::string path_dirs;
    std::string err;
  };
  const Row rows[] = {
      {"no user copy and nothing to load", false, "open_config_file", "",
       "No config file found. Please ensure config.json exists in the application resources."},
      {"no user copy, bundled copy loads", true, "open_config_file", "",
       "Failed to open file: \\\"" + user_file().string() + "\\\" does not exist"},
      {"no opener installed", false, "open_config_folder", "/nonexistent",
       "Failed to open folder: No such file or directory"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Cleared per row so row three does not inherit row two's bundled copy.
    fs::remove_all(res());
    if (row.bundled) write_file(res() / "config.json", config_a);
    auto out = run(std::string(R"({"id":1,"cmd":")") + row.cmd + "\"}\n", row.path_dirs);
    ASSERT_EQ(out.out_lines.size(), 1u) << out.err;
    EXPECT_EQ(out.out_lines[0], R"({"id":1,"err":")" + row.err + "\"}");
  }
  // No row got as far as running the stub, so it never wrote its log.
  EXPECT_FALSE(fs::exists(opener_log()));
}

// Calls run_host directly with no resource folder; get_config_path only reports the path, so
// neither HOME nor the folders are created here. A nullopt XDG value removes the variable from the
// child's environment, and a relative value is treated like an unset one, falling back to
// HOME/.config.
TEST_F(HostConfig, UserFolderFollowsXdgConfigHomeThenHome) {
  struct Row {
    const char* name;
    std::optional<std::string> xdg;
    std::string expected;
  };
  const std::string home = (tmp_.path() / "home").string();
  const Row rows[] = {
      {"absolute XDG_CONFIG_HOME", tmp_.path().string() + "/x",
       tmp_.path().string() + "/x/com.mosswickvtq.davevozorar/config.json"},
      {"unset", std::nullopt, home + "/.config/com.mosswickvtq.davevozorar/config.json"},
      {"relative is ignored", std::string("relative/dir"),
       home + "/.config/com.mosswickvtq.davevozorar/config.json"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto out = run_host({}, R"({"id":1,"cmd":"get_config_path"})" "\n",
                        {{{"XDG_CONFIG_HOME", row.xdg}, {"HOME", home}}});
    ASSERT_EQ(out.out_lines.size(), 1u) << out.err;
    EXPECT_EQ(out.out_lines[0], R"({"id":1,"ok":")" + row.expected + "\"}");
  }
}

}  // namespace
}  // namespace dv::test
