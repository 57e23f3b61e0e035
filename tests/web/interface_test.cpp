// The interface in the real window: the shipped program embeds the static
// build of nextjs-web-app and its page runs under the program's security
// policy. The tests look at the screen as a user would and press keys on
// it; what the page asks of the back end shows in the files it writes.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "model/json/record.h"
#include "model/json/writer.h"
#include "program.h"
#include "x_display.h"

extern char** environ;

namespace dv::test {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto wait_time = 60s;
constexpr const char* window_title = "Dave Vozorar";
// Colours of the interface's own classes: the sign-in pages' backdrop
// (gray-50) and the configuration-mismatch bar (amber-100).
constexpr std::uint32_t sign_in_backdrop = 0xf9fafb;
constexpr std::uint32_t banner_amber = 0xfef3c7;

fs::path shipped_program() { return fs::path(TEST_BINARY_DIR) / "bin" / "davevozorar"; }
fs::path web_build() { return fs::path(TEST_SOURCE_DIR) / "nextjs-web-app" / "out"; }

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

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Stands in for an HTTPS proxy on loopback: records the first line of each
// request (a CONNECT naming the host and port) and closes the connection.
// The program's own HTTP client goes through it, so nothing it asks for
// leaves the machine, and the test sees what it asked for.
class ProxyRecorder {
 public:
  ProxyRecorder() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 8) != 0)
      throw std::runtime_error("proxy recorder: cannot listen");
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~ProxyRecorder() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  std::uint16_t port() const { return port_; }
  std::vector<std::string> requests() {
    std::lock_guard lock(m_);
    return requests_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      std::string line;
      char ch = 0;
      pollfd r{c, POLLIN, 0};
      while (line.size() < 512 && poll(&r, 1, 2000) > 0 && recv(c, &ch, 1, 0) == 1 && ch != '\r' &&
             ch != '\n')
        line += ch;
      {
        std::lock_guard lock(m_);
        requests_.push_back(line);
      }
      close(c);
    }
  }

  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex m_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

class Interface : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (fs::exists(web_build() / "index.html")) display_ = std::make_unique<XvfbDisplay>();
  }
  static void TearDownTestSuite() { display_.reset(); }

  void SetUp() override {
    if (!display_)
      GTEST_SKIP()
          << "the interface is not built (nextjs-web-app/out); the program embeds the placeholder";
    root_ = fs::temp_directory_path() / ("dv-web-" + std::to_string(std::random_device{}()));
    fs::create_directories(root_);
    proxy_ = std::make_unique<ProxyRecorder>();
  }
  void TearDown() override {
    if (!root_.empty()) fs::remove_all(root_);
  }

  fs::path user_config() const {
    return root_ / "config" / "com.mosswickvtq.davevozorar" / "config.json";
  }

  std::map<std::string, std::string> env() const {
    return {{"PATH", "/usr/bin:/bin"},
            {"DISPLAY", display_->name()},
            {"HOME", (root_ / "home").string()},
            {"XDG_CONFIG_HOME", (root_ / "config").string()},
            {"XDG_DATA_HOME", (root_ / "data").string()},
            {"XDG_CACHE_HOME", (root_ / "cache").string()},
            // A port of its own: the page's storage starts empty.
            {"DAVEVOZORAR_TEST_ASSET_PORT", std::to_string(free_port())},
            // The page asks for updates at start; the request goes to the
            // recorder, the page's own origin stays direct.
            {"https_proxy", "http://127.0.0.1:" + std::to_string(proxy_->port())},
            {"no_proxy", "127.0.0.1,localhost"},
            {"NO_AT_BRIDGE", "1"}};
  }

  // Waits until `done` holds for a screenshot; the last one stays in `png`.
  bool wait_for_screen(std::uint32_t rgb, const fs::path& png,
                       const std::function<bool(std::size_t)>& done) const {
    auto deadline = std::chrono::steady_clock::now() + wait_time;
    do {
      if (done(display_->screenshot(rgb, png).matching)) return true;
      std::this_thread::sleep_for(250ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
  }

  void xdotool(std::vector<std::string> args) const {
    args.insert(args.begin(), "xdotool");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string display = "DISPLAY=" + display_->name();
    std::vector<char*> envp{display.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, "/usr/bin/xdotool", nullptr, nullptr, argv.data(), envp.data()), 0);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << args[1];
  }

  void close_and_expect_zero(Program& p, unsigned long window) const {
    display_->close_window(window);
    auto code = p.wait_exit(wait_time);
    ASSERT_TRUE(code) << "the program did not end when its window closed\n" << p.err();
    EXPECT_EQ(*code, 0) << p.err();
  }

  fs::path shot(const std::string& name) const {
    return fs::path(TEST_BINARY_DIR) / "tests" / ("web-" + name + ".png");
  }

  static std::unique_ptr<XvfbDisplay> display_;
  fs::path root_;
  std::unique_ptr<ProxyRecorder> proxy_;
};

std::unique_ptr<XvfbDisplay> Interface::display_;

// The pre-rendered page is a spinner only: the sign-in screen's backdrop
// appears once the scripts have run under the policy, the frame has
// set up identity and sign-in state, and the home route has sent the
// signed-out user on to "/auth/login". The frame's update check reaches
// the back end, whose updater asks for its manifest over HTTPS.
TEST_F(Interface, StartsAndSendsASignedOutUserToSignIn) {
  Program p(shipped_program(), {}, env());
  unsigned long w = display_->wait_for_window(window_title, wait_time);
  ASSERT_NE(w, 0u) << p.err();
  EXPECT_TRUE(
      wait_for_screen(sign_in_backdrop, shot("sign-in"), [](std::size_t n) { return n > 100000; }))
      << "see " << shot("sign-in") << "\n"
      << p.err();
  // No configuration of the user's own: load_config fails, so no bar.
  EXPECT_EQ(display_->screenshot(banner_amber, std::nullopt).matching, 0u);
  auto deadline = std::chrono::steady_clock::now() + wait_time;
  while (proxy_->requests().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(100ms);
  auto requests = proxy_->requests();
  ASSERT_FALSE(requests.empty()) << "no update check reached the back end\n" << p.err();
  EXPECT_EQ(requests[0].rfind("CONNECT ", 0), 0u) << requests[0];
  EXPECT_NE(requests[0].find(":443 "), std::string::npos) << requests[0];
  close_and_expect_zero(p, w);
}

// The page compares its embedded config.json with what load_config
// answers; a user whose file names another region gets the bar, and
// "Update Config" (the first control on the page) has save_config write
// the embedded identity settings into that file.
TEST_F(Interface, MismatchBarRewritesTheUserConfigurationThroughTheBridge) {
  std::string shipped = read_file(web_build() / "config.json");
  auto embedded = json::parse(shipped);
  ASSERT_TRUE(embedded) << shipped;
  write_file(
      user_config(),
      R"({"aws":{"region":"eu-north-1","cognito":{"userPoolId":)" +
          json::to_string(*embedded->find("aws")->find("cognito")->find("userPoolId")) +
          R"(,"userPoolClientId":)" +
          json::to_string(*embedded->find("aws")->find("cognito")->find("userPoolClientId")) +
          R"(},"kms":{"keyPurpose":"Other"}},"auth":{"loginWith":{"username":true,"email":false,)"
          R"("phone":false}},"financialYear":{"startMonth":4,"startDay":1}})");

  Program p(shipped_program(), {}, env());
  unsigned long w = display_->wait_for_window(window_title, wait_time);
  ASSERT_NE(w, 0u) << p.err();
  ASSERT_TRUE(
      wait_for_screen(banner_amber, shot("mismatch"), [](std::size_t n) { return n > 20000; }))
      << "no mismatch bar; see " << shot("mismatch") << "\n"
      << p.err();

  xdotool({"windowfocus", "--sync", std::to_string(w)});
  xdotool({"key", "--delay", "50", "Tab", "Return"});

  auto deadline = std::chrono::steady_clock::now() + wait_time;
  std::string saved;
  while (std::chrono::steady_clock::now() < deadline) {
    saved = read_file(user_config());
    if (saved.find("eu-west-2") != std::string::npos) break;
    std::this_thread::sleep_for(200ms);
  }
  auto written = json::parse(saved);
  ASSERT_TRUE(written) << saved << "\n" << p.err();
  for (const char* key : {"region", "cognito", "kms"}) {
    SCOPED_TRACE(key);
    const json::Value* got = written->find("aws")->find(key);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(json::to_string(*got), json::to_string(*embedded->find("aws")->find(key)));
  }
  EXPECT_EQ(json::to_string(*written->find("api")), json::to_string(*embedded->find("api")));
  EXPECT_TRUE(
      wait_for_screen(banner_amber, shot("after-update"), [](std::size_t n) { return n == 0; }))
      << "the bar stayed; see " << shot("after-update");
  close_and_expect_zero(p, w);
}

}  // namespace
}  // namespace dv::test
