// The desktop window on a private Xvfb display: the shipped program for
// what a user sees (the page rendered, closing, start-up failures), and
// the test build for what the page can and cannot reach.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <thread>

#include "model/json/record.h"
#include "page_scan.h"
#include "program.h"
#include "x_display.h"

namespace dv::test {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto wait_time = 40s;
constexpr const char* window_title = "Dave Vozorar";

fs::path shipped_program() { return fs::path(TEST_BINARY_DIR) / "bin" / "davevozorar"; }
fs::path test_program() { return fs::path(TEST_BINARY_DIR) / "tests" / "davevozorar-window-test"; }

// Binding port 0 on loopback lets the kernel pick a free port, which is read back and released for
// the program to bind as its page origin.
std::uint16_t free_port() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// {"name" -> value} from the "REPORT <name> <json>" lines of a run.
std::map<std::string, json::Value> reports(Program& p) {
  std::map<std::string, json::Value> out;
  for (const auto& line : p.lines()) {
    if (line.rfind("REPORT ", 0) != 0) continue;
    // The name runs from index 7, just past "REPORT ", to the next space, and the rest is JSON;
    // "REPORT eval false" gives name "eval" and value false. Lines whose JSON fails to parse are
    // dropped, and a later report of the same name replaces an earlier one.
    auto space = line.find(' ', 7);
    auto value = json::parse(line.substr(space + 1));
    if (value) out[line.substr(7, space - 7)] = *value;
  }
  return out;
}

// A parse failure counts as a test failure but still returns a default Value, so the comparison
// that follows can run.
json::Value parsed(const std::string& text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

class Window : public ::testing::Test {
 protected:
  // All tests in the suite share one Xvfb display; each test gets its own temporary root and port
  // in SetUp.
  static void SetUpTestSuite() { display_ = std::make_unique<XvfbDisplay>(); }
  static void TearDownTestSuite() { display_.reset(); }

  void SetUp() override {
    root_ = fs::temp_directory_path() / ("dv-window-" + std::to_string(std::random_device{}()));
    fs::create_directories(root_);
    // Every run_page within one test reuses this port and the same data folder, so those runs
    // share an origin; the storage test depends on that.
    port_ = free_port();
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path home() const { return root_ / "home"; }
  fs::path data() const { return root_ / "data"; }

  // This map replaces the whole environment; the XDG folders under root_ keep config, data and
  // cache apart for each test.
  std::map<std::string, std::string> env() const {
    return {{"PATH", "/usr/bin:/bin"},
            {"DISPLAY", display_->name()},
            {"HOME", home().string()},
            {"XDG_CONFIG_HOME", (root_ / "config").string()},
            {"XDG_DATA_HOME", data().string()},
            {"XDG_CACHE_HOME", (root_ / "cache").string()},
            {"DAVEVOZORAR_TEST_ASSET_PORT", std::to_string(port_)},
            // No accessibility bus exists on the test display.
            {"NO_AT_BRIDGE", "1"},
            // The page's update check must not leave the machine: the
            // proxy address is closed, so it fails at once.
            {"https_proxy", "http://127.0.0.1:9"},
            {"http_proxy", "http://127.0.0.1:9"},
            {"no_proxy", "127.0.0.1,localhost"}};
  }

  // Runs the test build on `page` until the page reports "done", then
  // closes the window as a user would and expects exit code 0.
  std::map<std::string, json::Value> run_page(const std::string& page,
                                              const std::function<void(Program&)>& during = {}) {
    // The page name, with any query string, goes in as the first argument, which the test build
    // opens as its start page.
    Program p(test_program(), {page}, env());
    // The hook runs before the wait for "done", for pages that need something done, such as
    // closing a dialog, before they report it.
    if (during) during(p);
    EXPECT_TRUE(p.wait_for_line("REPORT done", wait_time)) << p.err();
    close_and_expect_zero(p);
    return reports(p);
  }

  void close_and_expect_zero(Program& p) {
    // The window is looked up by title, and 0 means none appeared in time.
    unsigned long w = display_->wait_for_window(window_title, wait_time);
    ASSERT_NE(w, 0u) << p.err();
    display_->close_window(w);
    auto code = p.wait_exit(wait_time);
    ASSERT_TRUE(code) << "the program did not end when its window closed\n" << p.err();
    EXPECT_EQ(*code, 0) << p.err();
  }

  static std::unique_ptr<XvfbDisplay> display_;
  fs::path root_;
  std::uint16_t port_ = 0;
};

std::unique_ptr<XvfbDisplay> Window::display_;

TEST_F(Window, ShowsItsPageAndExitsZeroWhenClosed) {
  Program p(shipped_program(), {}, env());
  ASSERT_NE(display_->wait_for_window(window_title, wait_time), 0u) << p.err();
  // Whichever page is embedded (the interface or the placeholder), once it
  // has rendered its text the screen holds many shades.
  fs::path png = fs::path(TEST_BINARY_DIR) / "tests" / "window-page.png";
  XvfbDisplay::Screenshot shot;
  auto deadline = std::chrono::steady_clock::now() + wait_time;
  do {
    // Only the colours count is used here; the capture is rewritten on each pass, so png holds the
    // last one for inspection.
    shot = display_->screenshot(0xffffff, png);
    if (shot.colours >= 32) break;
    std::this_thread::sleep_for(200ms);
  } while (std::chrono::steady_clock::now() < deadline);
  EXPECT_GE(shot.colours, 32u) << "see " << png << "\n" << p.err();
  close_and_expect_zero(p);
}

TEST_F(Window, OpensMaximizedAndRestoresTo1600By900Centred) {
  // Maximizing needs a window manager; without one it is only recorded.
  Program wm("/usr/bin/openbox", {"--sm-disable"}, {{"PATH", "/usr/bin:/bin"}, {"DISPLAY", display_->name()},
                                                   {"HOME", home().string()}});
  // The test build starts only once the window manager has taken the display, so the window's
  // maximize request is acted on.
  ASSERT_TRUE(display_->wait_for_window_manager(wait_time)) << wm.err();
  auto got = run_page("window.html");
  EXPECT_EQ(json::to_string(got["maximized_at_start"]), "true");
  EXPECT_EQ(json::to_string(got["title"]), "\"Dave Vozorar\"");
  EXPECT_EQ(json::to_string(got["restored_size"]), R"({"height":900,"width":1600})");
  // Centred: the frame's position splits the screen's spare room evenly,
  // give or take the frame's own borders.
  auto outer = got["restored_outer_size"], position = got["restored_position"];
  ASSERT_TRUE(outer.is_object() && position.is_object());
  // Half the room left beside the frame: an outer width of 1610 on the 1920-wide screen gives
  // (1920 - 1610) / 2 = 155, and x must fall within 16 of that.
  auto spare = [](std::int64_t screen, const json::Value* size) {
    return (screen - static_cast<std::int64_t>(size->as_u64())) / 2;
  };
  EXPECT_NEAR(static_cast<double>(position.find("x")->as_u64()),
              static_cast<double>(spare(1920, outer.find("width"))), 16.0);
  EXPECT_NEAR(static_cast<double>(position.find("y")->as_u64()),
              static_cast<double>(spare(1080, outer.find("height"))), 16.0);
}

TEST_F(Window, StartUpFailuresExit101WithOneLine) {
  // A listening socket on a kernel-chosen port keeps that port busy for the third case; it is
  // closed only after all cases.
  int held = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(held, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(held, 1), 0);
  socklen_t len = sizeof a;
  getsockname(held, reinterpret_cast<sockaddr*>(&a), &len);
  std::string taken = std::to_string(ntohs(a.sin_port));

  struct Case {
    const char* name;
    // A value of nullopt removes the variable from the environment, and any other value sets it.
    std::map<std::string, std::optional<std::string>> change;
    std::string line_start;
  };
  const Case cases[] = {
      {"context fails",
       {{"DAVEVOZORAR_TEST_FAIL_CONTEXT", "1"}},
       "the generated application context panicked during creation: context build made to fail "
       "(DAVEVOZORAR_TEST_FAIL_CONTEXT)\n"},
      {"no display", {{"DISPLAY", std::nullopt}},
       "error while running the application: cannot open the display (DISPLAY is not set)\n"},
      {"page origin's port taken", {{"DAVEVOZORAR_TEST_ASSET_PORT", taken}},
       "error while running the application: serve the interface on 127.0.0.1:" + taken +
           " (is another window of the application open?): "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto vars = env();
    for (const auto& [k, v] : c.change) {
      if (v) vars[k] = *v;
      else vars.erase(k);
    }
    Program p(shipped_program(), {}, vars);
    auto code = p.wait_exit(wait_time);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 101);
    std::string err = p.err();
    // Only the start of stderr is compared, so anything after the given text, such as the rest of
    // the port case's line, goes unchecked.
    EXPECT_EQ(err.substr(0, c.line_start.size()), c.line_start) << err;
    // Exactly one newline means the failure left a single line on stderr.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    // A start-up failure must end before any window with the title exists.
    EXPECT_FALSE(display_->window_exists(window_title));
  }
  close(held);
}

TEST_F(Window, PageReachesCommandsAndEventsButOnlyGrantedOperations) {
  // A user configuration naming eu-north-1, which the page later reads back through load_config.
  write_file(root_ / "config" / "com.mosswickvtq.davevozorar" / "config.json",
             R"({"aws":{"region":"eu-north-1","cognito":{"userPoolId":"p","userPoolClientId":"c"},)"
             R"("kms":{"keyPurpose":"k"}},"auth":{"loginWith":{"username":true,"email":false,)"
             R"("phone":false}},"financialYear":{"startMonth":4,"startDay":1}})");
  write_file(home() / "Documents" / "note.txt", "hello");
  // A file one folder below Documents; the expected refusal for it, beside the allowed read of
  // note.txt, shows that the scope covers Documents itself but not its subfolders.
  write_file(home() / "Documents" / "sub" / "deep.txt", "deep");
  std::string h = home().string(), d = data().string();
  // The page learns the home and data folders from its query string, since it has no other way to
  // know them.
  std::string page = "bridge.html?home=" + h + "&data=" + d;
  std::string err;
  auto got = run_page(page, [&](Program& p) {
    // The page ends by opening a file picker; the user closes it.
    unsigned long dialog = display_->wait_for_window("Pick a test file", wait_time);
    ASSERT_NE(dialog, 0u) << p.err();
    display_->close_window(dialog);
    p.wait_for_line("REPORT done", wait_time);
    err = p.err();
  });

  // Builds the {"err": text, "type": "string"} shape that each refused call is expected to report.
  auto refused = [](const std::string& text) {
    json::Object o;
    o["err"] = json::Value(text);
    o["type"] = json::Value("string");
    return json::to_string(json::Value(std::move(o)));
  };
  const std::pair<const char*, std::string> expected[] = {
      {"task_event", R"({"current_row":5,"total_rows":10,"status":"exporting","percentage":50})"},
      {"page_event", R"({"said":"hello"})"},
      {"http_fetch", refused("plugin:http|fetch not allowed")},
      {"opener", refused("plugin:opener|open_url not allowed")},
      {"window_title", R"({"ok":"Dave Vozorar"})"},
      {"set_title", refused("plugin:window|set_title not allowed")},
      {"app_version", R"({"ok":"2.14.0"})"},
      {"unknown_command", refused("Command no_such_command not found")},
      {"bad_args", refused("invalid args `config` for command `save_config`: command save_config "
                           "missing required key config")},
      {"no_token",
       R"({"err":"Command load_config refused: the call did not come from the application's own page"})"},
      {"fs_read_documents", R"({"ok":"hello"})"},
      {"fs_read_nested",
       refused("path not allowed by the file-system scope: " + h + "/Documents/sub/deep.txt")},
      {"fs_write_home",
       refused("writing outside the application's data folder is not allowed: " + h + "/.profile")},
      {"fs_mkdir_own", R"({"ok":null})"},
      {"fs_write_own", R"({"ok":null})"},
      {"fs_read_own", R"({"ok":[1,2,255]})"},
      {"dialog_open", R"({"ok":null})"},
      {"outside_link_prevented", "true"},
  };
  for (const auto& [name, value] : expected) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(got.count(name));
    // Both sides go through parse and to_string, so the expected text is compared in the same
    // printed form as the reported value.
    EXPECT_EQ(json::to_string(got[name]), json::to_string(parsed(value)));
  }
  ASSERT_TRUE(got.count("load_config"));
  const json::Value* config = got["load_config"].find("ok");
  ASSERT_NE(config, nullptr) << json::to_string(got["load_config"]);
  const json::Value* aws = config->find("aws");
  ASSERT_NE(aws, nullptr);
  ASSERT_NE(aws->find("region"), nullptr);
  EXPECT_EQ(json::to_string(*aws->find("region")), "\"eu-north-1\"");
  // The refused write under home must also have left no file behind.
  EXPECT_FALSE(fs::exists(home() / ".profile"));
  EXPECT_NE(err.find("refused plugin:opener|open_url: not granted to this page"), std::string::npos)
      << err;
  // Three bytes, one of them 0xff, must land in the data folder as written, matching the [1,2,255]
  // the page read back.
  EXPECT_EQ(read_file(data() / "com.mosswickvtq.davevozorar" / "notes" / "n.bin"),
            std::string("\x01\x02\xff", 3));
}

TEST_F(Window, SecurityPolicyIsServedAndEnforced) {
  auto got = run_page("csp.html");
  EXPECT_EQ(json::to_string(got["hashed_inline"]), "true");
  EXPECT_EQ(json::to_string(got["style_nonce"]), "\"rgb(1, 2, 3)\"");
  EXPECT_EQ(json::to_string(got["unlisted_inline"]), "false");
  // Exactly two violations are expected, and in this order.
  EXPECT_EQ(json::to_string(got["violations"]), R"(["frame-src","script-src-elem"])");
  EXPECT_EQ(json::to_string(got["eval"]), "false");
  ASSERT_TRUE(got["policy"].is_string());
  const std::string& policy = got["policy"].as_string();
  EXPECT_EQ(policy.rfind("default-src 'self'; script-src 'self' 'unsafe-inline' "
                         "https://*.amazoncognito.com 'sha256-",
                         0),
            0u)
      << policy;
  // The policy must carry the hash of the very script text whose run hashed_inline reports.
  EXPECT_NE(policy.find(assets::sha256_source("window.hashedInlineRan = true;")), std::string::npos)
      << policy;
  EXPECT_NE(policy.find("style-src 'self' 'unsafe-inline' 'nonce-"), std::string::npos) << policy;
  EXPECT_NE(policy.find("; frame-src 'none'; object-src 'none'; base-uri 'self'"),
            std::string::npos);
}

TEST_F(Window, LocalStorageAndSecureCookiesSurviveARestart) {
  // The first run finds storage and cookie empty; the second, on the same port and data folder,
  // must see what the first one left.
  auto first = run_page("storage.html");
  EXPECT_EQ(json::to_string(first["stored"]), "null");
  EXPECT_EQ(json::to_string(first["cookie"]), "\"\"");
  auto second = run_page("storage.html");
  EXPECT_EQ(json::to_string(second["stored"]), "\"kept\"");
  EXPECT_EQ(json::to_string(second["cookie"]), "\"probe=kept\"");
}

TEST_F(Window, PagesOfOtherOriginsGetNothing) {
  fs::path log = root_ / "foreign.log";
  // With port 0 the foreign site picks its own port and prints it on a "LISTENING <port>" line.
  Program site("/usr/bin/python3",
               {std::string(TEST_SOURCE_DIR) + "/tests/peers/foreign_site.py", "--port", "0",
                "--log", log.string(), "--root",
                std::string(TEST_SOURCE_DIR) + "/tests/fixtures/window/foreign"},
               {{"PATH", "/usr/bin:/bin"}});
  auto listening = site.wait_for_line("LISTENING ", wait_time);
  ASSERT_TRUE(listening) << site.err();
  // substr(10) skips the ten characters of "LISTENING ", leaving the port number.
  std::string foreign = "http://127.0.0.1:" + listening->substr(10) + "/foreign.html";
  std::string err;
  auto got = run_page("leave.html?to=" + foreign, [&](Program& p) {
    p.wait_for_line("REPORT done", wait_time);
    err = p.err();
  });
  // The foreign page has no bridge object; it can still send on the channel, but its call is
  // refused.
  EXPECT_EQ(json::to_string(got["foreign"]),
            json::to_string(parsed(
                R"({"bridge":"undefined","channel":true,"reply":{"err":"Command test_report )"
                R"(refused: the call did not come from the application's own page"}})")));
  // The site's log shows the foreign page was fetched with a back parameter, so the test page did
  // navigate there.
  EXPECT_NE(read_file(log).find("\"path\": \"/foreign.html?back="), std::string::npos);
  EXPECT_NE(err.find("call test_report refused: not from the application's page (window shows "
                     "http://127.0.0.1:"),
            std::string::npos)
      << err;
}

}  // namespace
}  // namespace dv::test
