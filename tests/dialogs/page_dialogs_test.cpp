// The dialog commands called from a page of the desktop program's test
// build on a private Xvfb display: the program hands its dialog facility
// to the commands, the window answers other calls while a dialog is open,
// and the page gets the answer.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "model/json/record.h"
#include "program.h"
#include "x_display.h"
// Last: Xlib's macros (None, Status, Bool) clash with names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace dv::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every wait in this test is bounded by this: report lines, the dialog window, the main window and
// the program's exit.
constexpr auto wait_time = 40s;

fs::path test_program() { return fs::path(TEST_BINARY_DIR) / "tests" / "davevozorar-dialogs-test"; }

// Keeps ASCII letters, digits, '-', '_' and '.', and writes every other byte as '%' plus two
// upper-case hex digits. For example, a space becomes "%20" and '{' becomes "%7B". Reading bytes
// as unsigned char keeps bytes above 127 non-negative for std::isalnum and gives exactly two hex
// digits.
std::string url_encoded(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
      out += static_cast<char>(c);
    } else {
      // Four bytes hold '%', two hex digits and the terminating zero.
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

// The value of the "REPORT <name> <json>" line, once it has come.
std::string report(Program& p, const std::string& name) {
  auto line = p.wait_for_line("REPORT " + name + " ", wait_time);
  // The offset 8 + name.size() skips the 7 bytes of "REPORT ", then the name, then the space after
  // it. For "answer" the JSON starts at offset 14. Without a line in time, the text returned can
  // never equal the expected JSON, so the check fails and shows which report was missing.
  return line ? line->substr(8 + name.size()) : "no report " + name;
}

class PageDialogs : public ::testing::Test {
 protected:
  // One Xvfb display serves every test in the suite; it lives from the first test until after the
  // last.
  static void SetUpTestSuite() { display_ = std::make_unique<XvfbDisplay>(); }
  static void TearDownTestSuite() { display_.reset(); }

  void SetUp() override {
    // A random suffix keeps separate runs from sharing a directory. Only "cwd" is created here,
    // and TearDown removes the whole tree.
    root_ =
        fs::temp_directory_path() / ("dv-page-dialogs-" + std::to_string(std::random_device{}()));
    fs::create_directories(root_ / "cwd");
  }
  void TearDown() override { fs::remove_all(root_); }

  std::map<std::string, std::string> env() const {
    // The program gets only these variables. Its home and XDG directories lie under root_, so it
    // reads no user settings and leaves nothing behind. GSETTINGS_BACKEND=memory keeps GLib
    // settings in memory, and NO_AT_BRIDGE=1 turns off the accessibility bridge.
    return {{"PATH", "/usr/bin:/bin"},
            {"DISPLAY", display_->name()},
            {"HOME", (root_ / "home").string()},
            {"XDG_CONFIG_HOME", (root_ / "config").string()},
            {"XDG_DATA_HOME", (root_ / "data").string()},
            {"XDG_CACHE_HOME", (root_ / "cache").string()},
            {"DAVEVOZORAR_TEST_ASSET_PORT", "0"},
            {"GSETTINGS_BACKEND", "memory"},
            {"NO_AT_BRIDGE", "1"}};
  }

  // args is taken by value, so inserting the program name changes no caller's vector. Because the
  // checks below are fatal assertions inside a helper, a failure returns only from this function;
  // the calling test carries on.
  void xdotool(std::vector<std::string> args) const {
    args.insert(args.begin(), "xdotool");
    std::vector<char*> argv;
    // posix_spawn needs non-const char*, and these pointers stay valid only while args is alive
    // and unchanged.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string display = "DISPLAY=" + display_->name();
    // xdotool gets DISPLAY and nothing else in its environment.
    char* envp[] = {display.data(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, "/usr/bin/xdotool", nullptr, nullptr, argv.data(), envp), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // args[1] is the xdotool subcommand, so the failure message names the step that failed.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << args[1];
  }

  // The first shown top-level window of the dialog type, once it shows; 0
  // when none does in time.
  static unsigned long wait_for_dialog() {
    // Opens its own connection to the display; if it cannot connect, it returns 0 at once.
    Display* d = XOpenDisplay(display_->name().c_str());
    if (d == nullptr) return 0;
    Atom type = XInternAtom(d, "_NET_WM_WINDOW_TYPE", False);
    Atom dialog_type = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DIALOG", False);
    Window found = 0;
    auto deadline = std::chrono::steady_clock::now() + wait_time;
    while (found == 0 && std::chrono::steady_clock::now() < deadline) {
      Window root, parent, *children = nullptr;
      unsigned int n = 0;
      // Only the direct children of the root window are checked on each pass.
      XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n);
      for (unsigned int i = 0; i < n && found == 0; ++i) {
        XWindowAttributes attrs;
        // Windows that are not mapped and viewable are skipped. So are windows whose attributes
        // cannot be read, since XGetWindowAttributes returns 0 on failure.
        if (!XGetWindowAttributes(d, children[i], &attrs) || attrs.map_state != IsViewable)
          continue;
        Atom actual;
        int format;
        unsigned long count = 0, after;
        unsigned char* data = nullptr;
        // Reads up to 16 atoms of the window's type list; a window matches when any of them is the
        // dialog type.
        if (XGetWindowProperty(d, children[i], type, 0, 16, False, XA_ATOM, &actual, &format,
                               &count, &after, &data) == Success &&
            data != nullptr) {
          auto* atoms = reinterpret_cast<Atom*>(data);
          for (unsigned long k = 0; k < count; ++k)
            if (atoms[k] == dialog_type) found = children[i];
          XFree(data);
        }
      }
      if (children != nullptr) XFree(children);
      // Polls every 50 ms until a dialog shows or wait_time runs out.
      if (found == 0) std::this_thread::sleep_for(50ms);
    }
    XCloseDisplay(d);
    return found;
  }

  static std::unique_ptr<XvfbDisplay> display_;
  fs::path root_;
};

std::unique_ptr<XvfbDisplay> PageDialogs::display_;

TEST_F(PageDialogs, PageGetsTheAnswerAndTheWindowGoesOnMeanwhile) {
  fs::path saved = root_ / "saved";
  struct Row {
    const char* name;
    std::string cmd;
    std::string args;
    std::function<void(unsigned long dialog)> user;
    std::string answer;
  };
  // Each row starts a fresh program that opens one dialog; the user function acts on that dialog,
  // and answer is the full JSON the page must report.
  const Row rows[] = {
      {"a name typed into the save dialog", "save_file_dialog",
       R"({"defaultPath":"out.csv","filters":[{"name":"CSV Files","extensions":["csv"]}]})",
       [&](unsigned long dialog) {
         // --sync waits until focus has moved. ctrl+a selects the prefilled "out.csv" so the typed
         // path replaces it. The expected answer is that path with ".csv" added.
         xdotool({"windowfocus", "--sync", std::to_string(dialog)});
         xdotool({"key", "ctrl+a"});
         xdotool({"type", "--delay", "5", saved.string()});
         xdotool({"key", "Return"});
       },
       R"({"ok":)" + json::to_string(json::Value((root_ / "saved.csv").string())) + "}"},
      {"the workbook dialog closed from its frame", "open_excel_file_dialog", "{}",
       [&](unsigned long dialog) { display_->close_window(dialog); }, R"({"ok":null})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto vars = env();
    Program p(test_program(), {"dialogs.html?cmd=" + row.cmd + "&args=" + url_encoded(row.args)},
              vars);
    // Answered while the dialog is still open.
    EXPECT_EQ(report(p, "while_open").substr(0, 6), R"({"ok":)") << p.err();
    unsigned long dialog = wait_for_dialog();
    ASSERT_NE(dialog, 0u) << p.err();
    row.user(dialog);
    EXPECT_EQ(report(p, "answer"), row.answer) << p.err();
    // "REPORT done" means the page has finished. The program should then quit with code 0 once its
    // main window, found by title, is closed.
    ASSERT_TRUE(p.wait_for_line("REPORT done", wait_time)) << p.err();
    unsigned long main_window = display_->wait_for_window("Dave Vozorar", wait_time);
    ASSERT_NE(main_window, 0u);
    display_->close_window(main_window);
    auto code = p.wait_exit(wait_time);
    ASSERT_TRUE(code) << p.err();
    EXPECT_EQ(*code, 0) << p.err();
  }
}

}  // namespace
}  // namespace dv::test
