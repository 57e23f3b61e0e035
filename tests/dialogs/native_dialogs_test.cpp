// The dialog commands with the desktop window's GTK dialogs, in this
// process, on a private Xvfb display: the command runs on a thread of its
// own as on the runtime, this thread runs the GTK main loop, looks at the
// dialog that opened and drives it with xdotool as a user would.
#include "window/native_dialogs.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "command/command_context.h"
#include "model/json/record.h"
#include "shell/command_catalog.h"
#include "x_display.h"
// Last: Xlib's macros (None, Status, Bool) clash with names above.
#include <gdk/gdkx.h>

extern char** environ;

namespace dv::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto wait_time = 20s;

class NullSink final : public EventSink {
 public:
  void emit(std::string_view, JsonText) override {}
};

// Runs this thread's GTK main loop until `done` holds; false on time-out.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = wait_time) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// One command call on a thread of its own, as the runtime runs a task.
class Call {
 public:
  Call(const CommandRegistry& registry, const AppHandle& app, std::string name, std::string args) {
    const auto* entry = registry.find(name);
    if (entry == nullptr) throw std::runtime_error("no command " + name);
    auto parsed = json::parse(args);
    if (!parsed) throw std::runtime_error(parsed.error());
    thread_ = std::thread([this, entry, &app, name, value = *parsed] {
      CommandContext ctx(name, app);
      CommandResult r = entry->handler(value, ctx);
      std::string text = r ? "ok " + r->text() : "err " + r.error();
      std::lock_guard lock(m_);
      answer_ = text;
    });
  }
  ~Call() {
    if (thread_.joinable()) thread_.join();
  }

  // "ok <json>" or "err <text>", once answered, the main loop running.
  std::string answer() {
    bool done = pump_until([&] { return answered(); });
    std::lock_guard lock(m_);
    return done ? *answer_ : "still waiting";
  }
  bool answered() {
    std::lock_guard lock(m_);
    return answer_.has_value();
  }

 private:
  std::mutex m_;
  std::optional<std::string> answer_;
  std::thread thread_;
};

// Names the file-type entries are tried on: case, several extensions,
// and a name without a dot.
const char* const sample_names[] = {"a.csv", "B.CSV", "c.xlsx", "d.XLS", "e.txt", "Makefile"};

// What the user sees of a file chooser.
struct Seen {
  std::string title;
  bool owned = false;                // tied to another window
  std::vector<std::string> filters;  // "name: the sample names it offers"
  std::string name_box;
  std::string folder;
};

Seen look_at(GtkWidget* dialog) {
  Seen s;
  const char* title = gtk_window_get_title(GTK_WINDOW(dialog));
  s.title = title != nullptr ? title : "";
  s.owned = gtk_window_get_transient_for(GTK_WINDOW(dialog)) != nullptr ||
            gtk_window_get_modal(GTK_WINDOW(dialog));
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  GSList* filters = gtk_file_chooser_list_filters(chooser);
  for (GSList* f = filters; f != nullptr; f = f->next) {
    auto* filter = GTK_FILE_FILTER(f->data);
    std::string line = std::string(gtk_file_filter_get_name(filter)) + ":";
    for (const char* name : sample_names) {
      GtkFileFilterInfo info{};
      info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
      info.display_name = name;
      if (gtk_file_filter_filter(filter, &info)) line += std::string(" ") + name;
    }
    s.filters.push_back(line);
  }
  g_slist_free(filters);
  if (gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_SAVE) {
    char* name = gtk_file_chooser_get_current_name(chooser);
    s.name_box = name != nullptr ? name : "";
    g_free(name);
  }
  char* folder = gtk_file_chooser_get_current_folder(chooser);
  s.folder = folder != nullptr ? folder : "";
  g_free(folder);
  return s;
}

std::string json_text(const std::string& s) { return json::to_string(json::Value(s)); }

class NativeDialogsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    display_ = std::make_unique<XvfbDisplay>();
    root_ = fs::temp_directory_path() / ("dv-dialogs-" + std::to_string(std::random_device{}()));
    fs::create_directories(root_ / "home");
    // Dialogs open in the working folder; an empty one leaves nothing for
    // the name box to complete on its own.
    fs::create_directories(root_ / "cwd");
    fs::current_path(root_ / "cwd");
    setenv("DISPLAY", display_->name().c_str(), 1);
    setenv("HOME", (root_ / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
    // No session bus, settings daemon or accessibility bus on the test display.
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    setenv("GIO_USE_VFS", "local", 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("GTK_USE_PORTAL");
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    registry_ = std::make_unique<CommandRegistry>(shell::build_command_registry());
    dialogs_ = std::make_unique<window::NativeDialogs>();
    app_ = std::make_unique<AppHandle>(config::AppPaths(root_), sink_, dialogs_.get());
  }
  static void TearDownTestSuite() {
    app_.reset();
    dialogs_.reset();
    registry_.reset();
    display_.reset();
    fs::current_path(fs::temp_directory_path());
    fs::remove_all(root_);
  }

  void TearDown() override {
    EXPECT_TRUE(pump_until([] { return open_dialogs().empty(); })) << "a dialog stayed open";
  }

  static std::unique_ptr<Call> call(const std::string& name, const std::string& args = "{}",
                                    const AppHandle* app = nullptr) {
    return std::make_unique<Call>(*registry_, app != nullptr ? *app : *app_, name, args);
  }

  static std::set<GtkWidget*> open_dialogs() {
    std::set<GtkWidget*> out;
    GList* all = gtk_window_list_toplevels();
    for (GList* w = all; w != nullptr; w = w->next) {
      auto* widget = GTK_WIDGET(w->data);
      if (GTK_IS_FILE_CHOOSER_DIALOG(widget) && gtk_widget_get_mapped(widget)) out.insert(widget);
    }
    g_list_free(all);
    return out;
  }

  // The next file chooser that shows, other than those in `known`.
  static GtkWidget* wait_for_dialog(const std::set<GtkWidget*>& known = {}) {
    GtkWidget* found = nullptr;
    pump_until([&] {
      for (GtkWidget* w : open_dialogs())
        if (!known.contains(w)) found = w;
      return found != nullptr;
    });
    return found;
  }

  // Runs xdotool with `args` while the main loop goes on.
  static void xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, "/usr/bin/xdotool", nullptr, nullptr, argv.data(), environ), 0);
    int status = 0;
    ASSERT_TRUE(pump_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << args[1];
  }

  // Keys pressed in the dialog; with no window manager, the keyboard goes
  // to it once it is given the focus.
  static void press(GtkWidget* dialog, const std::string& keys) {
    std::string xid = std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(dialog)));
    xdotool({"windowfocus", xid});
    ASSERT_TRUE(pump_until([&] { return gtk_window_has_toplevel_focus(GTK_WINDOW(dialog)); }));
    xdotool({"key", "--delay", "20", keys});
  }

  // Types `path` into the dialog's name box (the location box of an open
  // dialog, after `open_box`) and presses Return once the dialog takes it.
  static void choose(GtkWidget* dialog, const std::string& open_box, const fs::path& path) {
    press(dialog, open_box);
    xdotool({"type", "--delay", "5", path.string()});
    GtkWidget* accept = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    ASSERT_NE(accept, nullptr);
    ASSERT_TRUE(pump_until([&] { return gtk_widget_is_sensitive(accept); }));
    press(dialog, "Return");
  }

  static std::unique_ptr<XvfbDisplay> display_;
  static fs::path root_;
  static NullSink sink_;
  static std::unique_ptr<CommandRegistry> registry_;
  static std::unique_ptr<window::NativeDialogs> dialogs_;
  static std::unique_ptr<AppHandle> app_;
};

std::unique_ptr<XvfbDisplay> NativeDialogsTest::display_;
fs::path NativeDialogsTest::root_;
NullSink NativeDialogsTest::sink_;
std::unique_ptr<CommandRegistry> NativeDialogsTest::registry_;
std::unique_ptr<window::NativeDialogs> NativeDialogsTest::dialogs_;
std::unique_ptr<AppHandle> NativeDialogsTest::app_;

const char* const all_files = "All Files: a.csv B.CSV c.xlsx d.XLS e.txt Makefile";

TEST_F(NativeDialogsTest, SaveDialogShowsNameAndFiltersAndAddsTheDefaultExtension) {
  struct Row {
    const char* name;
    std::string args;
    std::vector<std::string> filters;
    std::string name_box;
    std::optional<std::string> typed;  // typed and saved; none: cancelled
    std::string answer;
  };
  const Row rows[] = {
      {"bare name, one filter",
       R"({"defaultPath":"report.csv","filters":[{"name":"CSV Files","extensions":["csv"]}]})",
       {"CSV Files: a.csv B.CSV"},
       "report.csv",
       "summary",
       "ok " + json_text((root_ / "summary.csv").string())},
      {"two filters in order, extension from the first",
       R"({"filters":[{"name":"Excel Files","extensions":["xlsx","xls"]},{"name":"CSV Files","extensions":["csv"]}]})",
       {"Excel Files: c.xlsx d.XLS", "CSV Files: a.csv B.CSV"},
       "",
       "book",
       "ok " + json_text((root_ / "book.xlsx").string())},
      {"a typed extension is kept",
       R"({"filters":[{"name":"CSV Files","extensions":["csv"]}]})",
       {"CSV Files: a.csv B.CSV"},
       "",
       "notes.txt",
       "ok " + json_text((root_ / "notes.txt").string())},
      {"full path kept whole, no filters",
       R"({"defaultPath":"/srv/out/data.csv"})",
       {all_files},
       "/srv/out/data.csv",
       std::nullopt,
       "ok null"},
      {"filters null", R"({"filters":null})", {all_files}, "", std::nullopt, "ok null"},
      {"filters empty", R"({"filters":[]})", {all_files}, "", std::nullopt, "ok null"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto c = call("save_file_dialog", row.args);
    GtkWidget* d = wait_for_dialog();
    ASSERT_NE(d, nullptr);
    Seen seen = look_at(d);
    EXPECT_EQ(seen.title, "");
    EXPECT_FALSE(seen.owned);
    EXPECT_EQ(seen.filters, row.filters);
    EXPECT_EQ(seen.name_box, row.name_box);
    if (row.typed)
      choose(d, "ctrl+a", root_ / *row.typed);
    else
      press(d, "Escape");
    EXPECT_EQ(c->answer(), row.answer);
    ASSERT_TRUE(pump_until([] { return open_dialogs().empty(); }));
  }
}

TEST_F(NativeDialogsTest, OpenDialogsOfferTheirFileTypesThenAllFiles) {
  fs::path picked = root_ / "pick" / "Sales 2024.csv";
  fs::create_directories(picked.parent_path());
  std::ofstream(picked) << "a,b\n";
  {
    SCOPED_TRACE("open_file_dialog, a file chosen");
    auto c = call("open_file_dialog");
    GtkWidget* d = wait_for_dialog();
    ASSERT_NE(d, nullptr);
    Seen seen = look_at(d);
    EXPECT_EQ(seen.title, "");
    EXPECT_FALSE(seen.owned);
    EXPECT_EQ(seen.filters, (std::vector<std::string>{"CSV Files: a.csv B.CSV", all_files}));
    choose(d, "ctrl+l", picked);
    EXPECT_EQ(c->answer(), "ok " + json_text(picked.string()));
  }
  ASSERT_TRUE(pump_until([] { return open_dialogs().empty(); }));
  {
    SCOPED_TRACE("open_excel_file_dialog, cancelled");
    auto c = call("open_excel_file_dialog");
    GtkWidget* d = wait_for_dialog();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(look_at(d).filters,
              (std::vector<std::string>{"Excel Files: c.xlsx d.XLS", all_files}));
    press(d, "Escape");
    EXPECT_EQ(c->answer(), "ok null");
  }
}

TEST_F(NativeDialogsTest, FolderDialogStartsWhereAskedIfItCan) {
  fs::path start = root_ / "start here";
  fs::create_directories(start);
  // Not valid UTF-8: the answer shows U+FFFD in its place.
  fs::path odd = root_ / "in\xff";
  fs::create_directories(odd);
  struct Row {
    const char* name;
    std::string args;
    // Where it opens; none: where GTK likes, which may be its list of
    // recent files (no folder) rather than a folder.
    std::optional<std::string> folder;
    bool choose;  // the folder shown is chosen, else cancelled
    std::string answer;
  };
  const Row rows[] = {
      {"existing folder", R"({"defaultPath":)" + json_text(start.string()) + "}", start.string(),
       true, "ok " + json_text(start.string())},
      {"missing folder", R"({"defaultPath":)" + json_text((root_ / "nowhere").string()) + "}",
       std::nullopt, false, "ok null"},
      {"empty text", R"({"defaultPath":""})", std::nullopt, false, "ok null"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto c = call("select_folder_dialog", row.args);
    GtkWidget* d = wait_for_dialog();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(look_at(d).title, "");
    EXPECT_TRUE(pump_until([&] {
      std::string shown = look_at(d).folder;
      return row.folder ? shown == *row.folder : shown.empty() || fs::is_directory(shown);
    })) << look_at(d).folder;
    press(d, row.choose ? "Return" : "Escape");
    EXPECT_EQ(c->answer(), row.answer);
    ASSERT_TRUE(pump_until([] { return open_dialogs().empty(); }));
  }
  {
    SCOPED_TRACE("a folder whose name is not UTF-8");
    auto c = call("select_folder_dialog");
    GtkWidget* d = wait_for_dialog();
    ASSERT_NE(d, nullptr);
    // The user goes there.
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(d), odd.c_str());
    ASSERT_TRUE(pump_until([&] { return look_at(d).folder == odd.string(); }));
    press(d, "Return");
    EXPECT_EQ(c->answer(), "ok " + json_text((root_ / "in\uFFFD").string()));
  }
}

TEST_F(NativeDialogsTest, DialogsOpenAtOnceKeepTheirOwnAnswers) {
  fs::path picked = root_ / "second.csv";
  std::ofstream(picked) << "x\n";
  auto first = call("open_file_dialog");
  GtkWidget* d1 = wait_for_dialog();
  ASSERT_NE(d1, nullptr);
  auto second = call("open_file_dialog");
  GtkWidget* d2 = wait_for_dialog({d1});
  ASSERT_NE(d2, nullptr);
  choose(d2, "ctrl+l", picked);
  EXPECT_EQ(second->answer(), "ok " + json_text(picked.string()));
  EXPECT_FALSE(first->answered());
  press(d1, "Escape");
  EXPECT_EQ(first->answer(), "ok null");
}

TEST_F(NativeDialogsTest, OnceTheLoopHasEndedCommandsFailInsteadOfWaiting) {
  window::NativeDialogs ended;
  // A dialog posted while the loop does not run, then the loop ends
  // before it shows: its callback is destroyed, never called.
  struct Probe {
    std::shared_ptr<bool> destroyed;
    Probe(std::shared_ptr<bool> d) : destroyed(std::move(d)) {}
    Probe(Probe&&) = default;
    ~Probe() {
      if (destroyed) *destroyed = true;
    }
  };
  auto destroyed = std::make_shared<bool>(false);
  auto called = std::make_shared<bool>(false);
  ended.start(dialogs::DialogKind::pick_file, {},
              dialogs::DialogCallback(
                  [probe = Probe(destroyed), called](dialogs::DialogAnswer) { *called = true; }));
  EXPECT_FALSE(*destroyed);
  ended.shut_down();
  EXPECT_TRUE(*destroyed);
  EXPECT_FALSE(*called);

  AppHandle app(config::AppPaths(root_), sink_, &ended);
  EXPECT_EQ(call("open_file_dialog", "{}", &app)->answer(),
            "err Failed to receive file dialog result");
  EXPECT_EQ(call("select_folder_dialog", "{}", &app)->answer(),
            "err Failed to receive folder dialog result");
}

}  // namespace
}  // namespace dv::test
