/*
 * Starts the two Python peers and the headless host as child processes and talks to them over
 * pipes and files. Each peer reports its port on its first stdout line and writes every request it
 * gets as a JSON line to a requests.log, which requests() re-reads on each call. HostSession
 * writes protocol lines to the host's stdin and buffers its stdout into parsed lines, from which
 * reply() and events() select. finish() closes the input, so it belongs after the last send.
 * Temporary folders hold the peer logs, the S3 store and the host's config home and stderr, and
 * are removed on destruction.
 */
#include "upload_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "model/json/writer.h"

namespace dv::test {

namespace fs = std::filesystem;

// mkdtemp fills in the X's in place, so the pattern is a writable string and becomes the path only
// on success.
TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "dv-upload-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = pattern;
}

// Errors are swallowed so the destructor never throws; a folder that can't be removed stays
// behind.
TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Output depends only on seed and size: each 64 KiB block is refilled 8 bytes at a time and the
// last one is cut short, so equal arguments give equal files; size 0 leaves an empty file.
void write_random_file(const fs::path& p, std::uint64_t size, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::ofstream out(p, std::ios::binary);
  std::vector<char> block(1 << 16);
  for (std::uint64_t left = size; left > 0;) {
    for (std::size_t i = 0; i < block.size(); i += 8) {
      std::uint64_t v = gen();
      std::memcpy(block.data() + i, &v, 8);
    }
    // e.g. 70000 bytes write 65536 and then 4464.
    std::size_t n = left < block.size() ? static_cast<std::size_t>(left) : block.size();
    out.write(block.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
}

std::string json_quoted(const std::string& s) {
  std::string out;
  json::append_quoted(out, s);
  return out;
}

namespace {

// Forks and execs argv_text[0] with stdout on a pipe, stdin on another when in_fd is given, and
// stderr in err_path when named. argv points into argv_text's own strings, which live until execv;
// if execv returns, the child exits with 127.
pid_t spawn(std::vector<std::string> argv_text, int* in_fd, int* out_fd,
            const std::string& err_path = "") {
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  int in[2] = {-1, -1};
  int out[2];
  // The stdin pipe is made only when asked for.
  if ((in_fd && ::pipe(in) != 0) || ::pipe(out) != 0) throw std::runtime_error("pipe");
  pid_t pid = ::fork();
  if (pid == 0) {
    // A test that dies must not leave its peer or host running, holding
    // the pipes of whoever runs the suite.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (in_fd) {
      ::dup2(in[0], STDIN_FILENO);
      ::close(in[0]);
      ::close(in[1]);
    }
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    // If the file can't be opened, the child keeps the test's stderr.
    if (!err_path.empty()) {
      int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (err >= 0) ::dup2(err, STDERR_FILENO);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  // Closing the child's ends here lets a read on out_fd see end of output once the child exits.
  if (in_fd) {
    ::close(in[0]);
    *in_fd = in[1];
  }
  ::close(out[1]);
  *out_fd = out[0];
  return pid;
}

}  // namespace

Peer::Peer(const std::string& script, std::vector<std::string> args) {
  // Port 0 asks the peer for a free port, which it reports on its first line.
  std::vector<std::string> argv = {"/usr/bin/python3",
                                   std::string(TEST_SOURCE_DIR) + "/tests/peers/" + script,
                                   "--port",
                                   "0",
                                   "--log",
                                   (dir_.path() / "requests.log").string()};
  argv.insert(argv.end(), args.begin(), args.end());
  int out = -1;
  pid_ = spawn(argv, nullptr, &out);
  std::string first;
  char c;
  while (::read(out, &c, 1) == 1 && c != '\n') first.push_back(c);
  ::close(out);
  // Only the first line is read; anything but "LISTENING <port>" aborts with that line, and e.g.
  // "LISTENING 40123" gives port 40123.
  if (first.rfind("LISTENING ", 0) != 0) throw std::runtime_error("peer did not start: " + first);
  port_ = std::stoi(first.substr(10));
}

Peer::~Peer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

// Re-reads the whole log on each call, so it reflects requests up to now; lines that don't parse
// are skipped.
std::vector<json::Value> Peer::requests() const {
  std::vector<json::Value> out;
  std::istringstream lines(read_file(dir_.path() / "requests.log"));
  std::string line;
  while (std::getline(lines, line)) {
    auto v = json::parse(line);
    if (v) out.push_back(std::move(*v));
  }
  return out;
}

std::vector<std::string> Peers::with_secret(std::vector<std::string> args) {
  args.push_back("--secret");
  args.push_back("peer-presign-secret");
  return args;
}

// The lambdas read store and s3, which works because members are built in declaration order:
// store, then s3, then service, which needs s3's url.
Peers::Peers(std::vector<std::string> service_args, std::vector<std::string> s3_args)
    : s3("s3.py",
         [&] {
           auto a = with_secret(std::move(s3_args));
           a.push_back("--store");
           a.push_back(store.path().string());
           return a;
         }()),
      service("upload_service.py", [&] {
        auto a = with_secret(std::move(service_args));
        a.insert(a.end(), {"--token", "peer-token", "--s3-url", s3.url()});
        return a;
      }()) {}

std::string Peers::object_at(const std::string& location) const {
  // location: http://127.0.0.1:PORT/{bucket}/{key}
  std::size_t slash = location.find('/', std::string("http://").size());
  return read_file(store.path() / location.substr(slash + 1));
}

HostSession::HostSession() {
  // XDG_CONFIG_HOME is set in the test process itself, so the host inherits a private config
  // folder; each new session overwrites it for later children.
  std::string host = std::string(TEST_BINARY_DIR) + "/bin/davevozorar-host";
  ::setenv("XDG_CONFIG_HOME", home_.path().c_str(), 1);
  // The console lines go to a file; console() reads them.
  pid_ = spawn({host}, &in_, &out_, (home_.path() / "host.err").string());
}

HostSession::~HostSession() {
  if (in_ >= 0) ::close(in_);
  if (out_ >= 0) ::close(out_);
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

void HostSession::send(const std::string& line) {
  std::string text = line + "\n";
  if (::write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    throw std::runtime_error("write to host");
}

// pending_ keeps a partial line between reads; non-JSON lines are dropped, and each parsed line
// goes into lines_ before done sees it, so earlier lines stay there for reply() and events().
// Gives false when the deadline passes, poll fails or the host closes its output.
bool HostSession::read_until(const std::function<bool(json::Value&)>& done,
                             std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::size_t nl;
    while ((nl = pending_.find('\n')) != std::string::npos) {
      std::string line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      auto v = json::parse(line);
      if (!v) continue;
      lines_.push_back(std::move(*v));
      if (done(lines_.back())) return true;
    }
    // The poll waits only for what is left of the deadline, counted in milliseconds.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[4096];
    ssize_t n = ::read(out_, buffer, sizeof buffer);
    if (n <= 0) return false;
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
}

// Closing stdin tells the host no more requests come; a predicate that never holds drains the
// output to end of file or the 60-second limit, then the exit is awaited. A host ended by a signal
// gives -1.
int HostSession::finish() {
  ::close(in_);
  in_ = -1;
  read_until([](json::Value&) { return false; });
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Matches by the id's serialized form, so numeric id 1 matches "1"; null ids are skipped and the
// first match wins.
json::Value* HostSession::reply(int id) {
  for (auto& line : lines_) {
    const json::Value* got = line.find("id");
    if (got && !got->is_null() && json::to_string(*got) == std::to_string(id)) return &line;
  }
  return nullptr;
}

std::string HostSession::console() const { return read_file(home_.path() / "host.err"); }

// Only "upload-progress" events count, in the order they were read.
std::vector<json::Value> HostSession::events() {
  std::vector<json::Value> out;
  for (auto& line : lines_) {
    const json::Value* name = line.find("event");
    if (name && name->as_string() == "upload-progress") out.push_back(line["payload"]);
  }
  return out;
}

}  // namespace dv::test
