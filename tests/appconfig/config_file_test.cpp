/*
 * Tests the per-user configuration file against a fresh temporary folder for each test. It covers
 * endpoint lookups that reread the file on every call, saving through a temporary copy that
 * replaces the whole file, and the text forms of paths. The fixture creates the folder, points
 * XDG_CONFIG_HOME into it and removes it afterwards. Its helpers write, read and count the entries
 * of the user folder the code under test is expected to use. `base` holds the sections a config
 * requires, so each case only adds the part it probes.
 */
#include "appconfig/config_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "appconfig/endpoints.h"

namespace dv::config {
namespace {

namespace fs = std::filesystem;

// Body of a config object without its outer braces, so a case can append more members after a
// comma before closing it; wrapped in braces alone it deserializes successfully, as the save tests
// require.
const std::string base =
    R"("aws":{"region":"r","cognito":{"userPoolId":"p","userPoolClientId":"c"},"kms":{"keyPurpose":"k"}},"auth":{"loginWith":{"username":true,"email":true,"phone":true}},"financialYear":{"startMonth":4,"startDay":1})";

class ConfigFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the trailing XXXXXX in place and needs a writable buffer, hence
    // tmpl.data(); a null result stops the test before any path is used.
    std::string tmpl = (fs::temp_directory_path() / "dv-appconfig-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    // The per-user folder is looked up from the environment on each call.
    setenv("XDG_CONFIG_HOME", (root_ / "cfg").c_str(), 1);
  }
  void TearDown() override { fs::remove_all(root_); }

  // AppPaths gets a resource folder inside the temporary root that no test here creates, so only
  // the per-user file under cfg is ever present.
  AppPaths paths() const { return AppPaths(root_ / "res"); }
  // Expected location of the user file: the XDG_CONFIG_HOME set in SetUp, then a folder named by
  // app_identifier.
  fs::path user_dir() const { return root_ / "cfg" / std::string(app_identifier); }
  fs::path user_file() const { return user_dir() / "config.json"; }
  void write_user(const std::string& text) {
    fs::create_directories(user_dir());
    // Binary mode with trunc makes the file hold exactly `text`, so a shorter rewrite in the
    // endpoint sequence leaves no tail of the previous content.
    std::ofstream(user_file(), std::ios::binary | std::ios::trunc) << text;
  }
  std::string read_user() const {
    std::ifstream f(user_file(), std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
  }
  // Counts every entry in the user folder; a count of 1 after a save shows that no temporary copy
  // remains beside the config file.
  std::size_t entries_in_user_dir() const {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(user_dir()), fs::directory_iterator()));
  }

  fs::path root_;
};

TEST_F(ConfigFile, EndpointsAreReadAfreshOnEveryCall) {
  struct Row {
    const char* name;
    std::optional<std::string> file;
    std::string kms;     // value or error text
    std::string upload;  // value or error text
  };
  // The expected errors are the library's own constants, so a failing row compares against the
  // exact message.
  const std::string no_kms(kms_endpoint_missing), no_upload(upload_endpoint_missing);
  const Row rows[] = {
      {"no file", std::nullopt, no_kms, no_upload},
      {"unparsable", "{", no_kms, no_upload},
      {"no api section", "{" + base + "}", no_kms, no_upload},
      {"api without kmsEndpoint", "{" + base + R"(,"api":{"uploadEndpoint":"https://u"}})",
       no_kms, "https://u"},
      {"empty endpoints", "{" + base + R"(,"api":{"uploadEndpoint":"","kmsEndpoint":""}})",
       no_kms, no_upload},
      {"both set, kept as written",
       "{" + base + R"(,"api":{"uploadEndpoint":"https://u/","kmsEndpoint":"https://k/"}})",
       "https://k/", "https://u/"},
  };
  // One sequence of rewrites of the same file: a cached value would show.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A nullopt row deletes the file, so the first row runs with no file at all; removing an
    // absent file simply returns false.
    if (row.file) write_user(*row.file);
    else fs::remove(user_file());
    auto kms = kms_endpoint(paths());
    // Folding value and error into one string lets each row state either outcome in a single
    // field.
    EXPECT_EQ(kms ? *kms : kms.error(), row.kms);
    auto upload = upload_endpoint(paths());
    EXPECT_EQ(upload ? *upload : upload.error(), row.upload);
  }
}

TEST_F(ConfigFile, SaveReplacesTheWholeFileAndKeepsItsPermissions) {
  // 4096 bytes of x, so any byte surviving from the old file would break the whole-content
  // comparison below.
  write_user(std::string(4096, 'x'));
  // Owner-only permissions are set before saving; the replacing file must carry them over.
  fs::permissions(user_file(), fs::perms::owner_read | fs::perms::owner_write);
  auto cfg = deserialize_app_config("{" + base + "}");
  ASSERT_TRUE(cfg);
  auto saved = save_config(paths(), *cfg);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, user_file());
  EXPECT_EQ(read_user(), serialize_app_config_pretty(*cfg));
  // Masking with perms::all drops set-id and sticky bits, so only the nine permission bits are
  // compared.
  EXPECT_EQ(fs::status(user_file()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(entries_in_user_dir(), 1u);
}

TEST_F(ConfigFile, FailedSaveLeavesNoTemporaryFileBehind) {
  // A folder in the file's place makes the final rename fail after the
  // temporary copy was written in full.
  fs::create_directories(user_file() / "inside");
  auto cfg = deserialize_app_config("{" + base + "}");
  ASSERT_TRUE(cfg);
  auto saved = save_config(paths(), *cfg);
  ASSERT_FALSE(saved);
  // The error text comes from the system's message for the directory standing in the file's place.
  EXPECT_EQ(saved.error(), "Failed to write config file: Is a directory");
  // The folder survives and stays the only entry, so the temporary copy was removed after the
  // failed rename.
  EXPECT_TRUE(fs::is_directory(user_file() / "inside"));
  EXPECT_EQ(entries_in_user_dir(), 1u);
}

TEST(ConfigPaths, PathTextsAreLossyAndQuotedWithEscapes) {
  // A lone 0xFF byte is not valid UTF-8 and becomes U+FFFD (EF BF BD), while the valid c after it
  // is kept.
  EXPECT_EQ(path_text(fs::path("/a/b\xff" "c")), "/a/b\xEF\xBF\xBD" "c");
  // A truncated multi-byte sequence at the end becomes one replacement character, not one per
  // byte.
  EXPECT_EQ(path_text(fs::path("/x/\xE2\x82")), "/x/\xEF\xBF\xBD");
  // A valid two-byte sequence passes through unchanged.
  EXPECT_EQ(path_text(fs::path("/caf\xC3\xA9")), "/caf\xC3\xA9");
  // Backslash and double quote are each escaped with a backslash inside surrounding double quotes.
  EXPECT_EQ(quoted_path(fs::path(R"(/a\b"c)")), R"("/a\\b\"c")");
}

}  // namespace
}  // namespace dv::config
