/*
 * Tests the shipped permission tables. check_grant lets an operation through only for the main
 * window's local pages, and only when it is granted one by one or for its whole group.
 * check_fs_path runs in a temporary tree with a home folder, an application data folder and a
 * folder outside both. That tree holds two symbolic links out of the scope: a file link in
 * Documents and a directory link in the data folder. Reads must match the scope's patterns after
 * links and ".." are resolved. Writes must stay inside the data folder, and the webview storage
 * folder is refused for both. A relative path is refused outright, and dot names pass wildcards
 * only when the option is on.
 */
#include "app_context/permissions.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

namespace dv::app {
namespace {
namespace fs = std::filesystem;

TEST(Grants, OnlyGrantedOperationsOfTheMainWindowsOwnPagesPass) {
  struct Case {
    const char* operation;
    const char* window;
    bool local;
    const char* error;  // nullptr: allowed
  };
  // Each case gives the operation, the calling window, whether the page is local, and the exact
  // error expected, or none when it should pass.
  const Case cases[] = {
      {"plugin:dialog|open", "main", true, nullptr},
      {"plugin:event|listen", "main", true, nullptr},
      {"plugin:window|title", "main", true, nullptr},
      {"plugin:window|toggle_maximize", "main", true, nullptr},
      {"plugin:menu|new", "main", true, nullptr},  // granted group-wide
      {"plugin:updater|check", "main", true, nullptr},
      {"plugin:fs|write_file", "main", true, nullptr},
      {"plugin:http|fetch", "main", true, "plugin:http|fetch not allowed"},
      {"plugin:opener|open_url", "main", true, "plugin:opener|open_url not allowed"},
      {"plugin:opener|open_path", "main", true, "plugin:opener|open_path not allowed"},
      {"plugin:window|set_title", "main", true, "plugin:window|set_title not allowed"},
      {"plugin:window|close", "main", true, "plugin:window|close not allowed"},
      {"plugin:updater|install", "main", true, "plugin:updater|install not allowed"},
      {"plugin:fs|remove", "main", true, "plugin:fs|remove not allowed"},
      {"plugin:fs|write_text_file", "main", true, "plugin:fs|write_text_file not allowed"},
      {"plugin:app|hide", "main", true, "plugin:app|hide not allowed"},
      {"plugin:menuitem|new", "main", true, "plugin:menuitem|new not allowed"},
      {"plugin:dialog|open", "main", false, "plugin:dialog|open not allowed"},
      {"plugin:dialog|open", "second", true, "plugin:dialog|open not allowed"},
  };
  // The argument names the window that grants apply to; the same operation from "second" fails.
  auto table = shipped_grants("main");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.operation) + " " + c.window + (c.local ? " local" : " remote"));
    auto st = check_grant(table, c.operation, PageCaller{c.window, c.local});
    if (c.error == nullptr) {
      EXPECT_TRUE(st) << st.error();
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error(), c.error);
    }
  }
}

class FsScope : public ::testing::Test {
 protected:
  void SetUp() override {
    // A random suffix keeps test runs from sharing a directory.
    root_ = fs::temp_directory_path() / ("dv-scope-" + std::to_string(std::random_device{}()));
    folders_.home = root_ / "home";
    folders_.documents = folders_.home / "Documents";
    folders_.desktop = folders_.home / "Desktop";
    folders_.downloads = folders_.home / "Downloads";
    folders_.app_data = root_ / "data" / "com.mosswickvtq.davevozorar";
    folders_.web_storage = folders_.app_data / "webview";
    for (const auto& d : {folders_.documents, folders_.desktop, folders_.downloads,
                          folders_.web_storage, root_ / "outside"})
      fs::create_directories(d);
    std::ofstream(root_ / "outside" / "secret.txt") << "secret";
    // Two links out of the scope: a file link in Documents to the outside secret, and a directory
    // link from the data folder to the whole outside folder.
    fs::create_symlink(root_ / "outside" / "secret.txt", folders_.documents / "link.txt");
    fs::create_directory_symlink(root_ / "outside", folders_.app_data / "escape");
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path root_;
  StandardFolders folders_;
};

TEST_F(FsScope, ReadsFollowThePatternsAndWritesStayInTheDataFolder) {
  const std::string home = folders_.home.string(), data = folders_.app_data.string();
  const std::string outside_write = "writing outside the application's data folder is not allowed: ";
  const std::string out_of_scope = "path not allowed by the file-system scope: ";
  struct Case {
    std::string path;
    FsAccess access;
    std::string error;  // empty: allowed
  };
  // Reads outside the patterns fail with out_of_scope; writes outside the data folder fail with
  // outside_write; the webview folder fails with out_of_scope even for a write, so it is refused
  // before the write rule applies.
  const Case cases[] = {
      {home + "/Documents/report.csv", FsAccess::read, ""},
      {home + "/Desktop/a.csv", FsAccess::read, ""},
      {home + "/Downloads/a.xlsx", FsAccess::read, ""},
      {home + "/.bashrc", FsAccess::read, ""},  // dot-files match the one-level wildcard
      {home + "/OneDrive - Acme NHS Trust/Exports/2024/a.csv", FsAccess::read, ""},
      {home + "/OneDrive", FsAccess::read, ""},
      {data + "/notes/n.txt", FsAccess::read, ""},
      {home + "/Documents/sub/b.csv", FsAccess::read, out_of_scope + home + "/Documents/sub/b.csv"},
      {home + "/Projects/OneDrive/a.csv", FsAccess::read, out_of_scope + home + "/Projects/OneDrive/a.csv"},
      {home + "/Documents/../../outside/secret.txt", FsAccess::read,
       out_of_scope + home + "/Documents/../../outside/secret.txt"},
      // A link inside the scope does not lead out of it.
      {home + "/Documents/link.txt", FsAccess::read, out_of_scope + home + "/Documents/link.txt"},
      {data + "/escape/secret.txt", FsAccess::read, out_of_scope + data + "/escape/secret.txt"},
      {data + "/webview/cookies.sqlite", FsAccess::read, out_of_scope + data + "/webview/cookies.sqlite"},
      {data + "/notes/n.txt", FsAccess::write, ""},
      {data, FsAccess::write, ""},
      {home + "/.profile", FsAccess::write, outside_write + home + "/.profile"},
      {home + "/Documents/report.csv", FsAccess::write, outside_write + home + "/Documents/report.csv"},
      {data + "/../evil.txt", FsAccess::write, outside_write + data + "/../evil.txt"},
      {data + "/escape/planted.sh", FsAccess::write, outside_write + data + "/escape/planted.sh"},
      {data + "/webview/cookies.sqlite", FsAccess::write, out_of_scope + data + "/webview/cookies.sqlite"},
      {"Documents/report.csv", FsAccess::read, "path must be absolute: Documents/report.csv"},
  };
  // true lets the one-level wildcards match names starting with a dot, as the .bashrc case
  // expects.
  auto scope = shipped_fs_scope(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + (c.access == FsAccess::read ? " read" : " write"));
    auto st = check_fs_path(scope, folders_, c.path, c.access);
    if (c.error.empty()) {
      EXPECT_TRUE(st) << st.error();
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error(), c.error);
    }
  }
}

TEST_F(FsScope, WithoutTheDotFileOptionWildcardsSkipDotNames) {
  auto scope = shipped_fs_scope(false);
  // Without the option, a dot name fails both directly under home and at a deeper level, while an
  // ordinary name directly under home still passes.
  EXPECT_FALSE(check_fs_path(scope, folders_, folders_.home / ".bashrc", FsAccess::read));
  EXPECT_FALSE(check_fs_path(scope, folders_, folders_.home / "OneDrive" / ".git" / "config",
                             FsAccess::read));
  EXPECT_TRUE(check_fs_path(scope, folders_, folders_.home / "notes.txt", FsAccess::read));
}

}  // namespace
}  // namespace dv::app
