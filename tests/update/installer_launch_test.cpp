/*
 * Covers the pure helpers of the Windows update path: building an installer launch from its kind,
 * path, system root and the app's current arguments; deriving a file name and installer kind from
 * a download address; vetting update addresses; and rendering HTTP status codes. Every test is a
 * table whose rows are named through SCOPED_TRACE.
 */
#include "update/installer_launch.h"

#include <gtest/gtest.h>

#include "update/http.h"

namespace dv::update {
namespace {

TEST(InstallerLaunch, BuildsTheWindowsStart) {
  struct Case {
    const char* name;
    InstallerKind kind;
    const char* path;
    std::optional<std::string_view> system_root;
    std::vector<std::string> current;
    InstallerLaunch expected;
  };
  const Case cases[] = {
      {"msi with SYSTEMROOT",
       InstallerKind::msi,
       R"(C:\Temp\u1\app.msi)",
       "C:\\Windows",
       {},
       {R"(C:\Windows\System32\msiexec.exe)",
        {"/i", R"(C:\Temp\u1\app.msi)", "/passive", "/promptrestart", "AUTOLAUNCHAPP=True",
         "LAUNCHAPPARGS=\"\""},
        R"(/i C:\Temp\u1\app.msi /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="")"}},
      {"msi without SYSTEMROOT, spaced path and arguments",
       InstallerKind::msi,
       R"(C:\Users\A B\app.msi)",
       std::nullopt,
       {"--open", "C:\\My Files\\", "say \"hi\""},
       {"msiexec.exe",
        {"/i", R"(C:\Users\A B\app.msi)", "/passive", "/promptrestart", "AUTOLAUNCHAPP=True",
         R"(LAUNCHAPPARGS="--open ""C:\My Files\\"" ""say \""hi\""""")"},
        R"(/i "C:\Users\A B\app.msi" /passive /promptrestart AUTOLAUNCHAPP=True )"
        R"(LAUNCHAPPARGS="--open ""C:\My Files\\"" ""say \""hi\""""")"}},
      {"nsis",
       InstallerKind::nsis,
       R"(C:\Temp\u2\setup.exe)",
       "C:\\Windows",
       {"--minimized", ""},
       {R"(C:\Temp\u2\setup.exe)",
        {"/P", "/R", "/UPDATE", "/ARGS", "--minimized", ""},
        R"(/P /R /UPDATE /ARGS --minimized "")"}},
      {"nsis with a backslash before a quote",
       InstallerKind::nsis,
       "setup.exe",
       std::nullopt,
       {R"(a\"b)", "tab\there"},
       {"setup.exe",
        {"/P", "/R", "/UPDATE", "/ARGS", R"(a\"b)", "tab\there"},
        "/P /R /UPDATE /ARGS \"a\\\\\\\"b\" \"tab\there\""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = build_windows_installer_launch(c.kind, c.path, c.system_root, c.current);
    // arguments holds each argument raw, while parameters is the single quoted command line built
    // from them. A spaced path, an empty argument or a tab forces quotes only in parameters.
    EXPECT_EQ(got.program, c.expected.program);
    EXPECT_EQ(got.arguments, c.expected.arguments);
    EXPECT_EQ(got.parameters, c.expected.parameters);
  }
}

TEST(InstallerLaunch, NamesAndKindsFromTheAddress) {
  struct Case {
    const char* url;
    const char* file_name;
    const char* kind;  // "msi", "nsis" or the error
  };
  const Case cases[] = {
      {"https://cdn.example/r/2.15.0/App_2.15.0_x64_en-US.msi", "App_2.15.0_x64_en-US.msi", "msi"},
      {"https://cdn.example/r/App-setup.EXE?sig=a/b#frag", "App-setup.EXE", "nsis"},
      {"https://cdn.example/r/App%20setup.exe", "App_20setup.exe", "nsis"},
      {"https://cdn.example/r/..", "installer", "unsupported installer type: installer"},
      {"https://cdn.example", "installer", "unsupported installer type: installer"},
      {"https://cdn.example/r/App.zip", "App.zip", "unsupported installer type: App.zip"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    std::string name = installer_file_name(c.url);
    EXPECT_EQ(name, c.file_name);
    auto kind = installer_kind(name);
    std::string got = kind ? (*kind == InstallerKind::msi ? "msi" : "nsis") : kind.error();
    EXPECT_EQ(got, c.kind);
  }
}

TEST(UpdateAddress, AllowsHttpsAndLoopbackHttpOnly) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://cdn.example/latest.json", true},
      {"http://127.0.0.1:8080/latest.json", true},
      {"http://127.4.5.6/latest.json", true},
      {"http://localhost:9/latest.json", true},
      {"http://[::1]:9/latest.json", true},
      {"http://cdn.example/latest.json", false},
      {"http://127.0.0.1.evil.example/latest.json", false},
      {"http://128.0.0.1/latest.json", false},
      {"ftp://127.0.0.1/latest.json", false},
      {"file:///etc/passwd", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto st = check_address("the update endpoint", c.url);
    EXPECT_EQ(bool(st), c.allowed) << st.error();
    if (!c.allowed) {
      EXPECT_EQ(
          st.error(),
          "the update endpoint must be an https address (plain http only on a loopback host): " +
              std::string(c.url));
    }
  }
  auto bad = check_address("the update endpoint", "not a url");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "the update endpoint is not a valid address: not a url");
}

TEST(DownloadStatus, NamesTheStandardReason) {
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(503), "503 Service Unavailable");
  // 599 has no standard reason, so only the number is shown.
  EXPECT_EQ(status_text(599), "599");
}

}  // namespace
}  // namespace dv::update
