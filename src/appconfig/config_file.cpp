/*
 * Reads and writes the configuration file with POSIX calls. load_config tries the bundled copy
 * under the resource folder and falls back to the per-user copy. Each read goes through
 * read_text_file, which takes the whole file and rejects text that is not UTF-8. save_config
 * creates the per-user folder and hands the indented text to replace_file. replace_file writes a
 * uniquely named temporary file beside the target, syncs and closes it, then renames it over the
 * target. Fd closes descriptors on early returns, and print_line reports progress on standard
 * output.
 */
#include "appconfig/config_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "appconfig/utf8_text.h"

namespace dv::config {
namespace {

std::string errno_text(int err) { return std::generic_category().message(err); }

// Each line is flushed at once, so progress shows even when standard output is buffered by a pipe.
void print_line(const std::string& line) {
  std::string out = line + "\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

// Closes a descriptor; used where a close failure has already been
// checked or does not matter.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and reports the failure (a deferred write error shows here).
  int close() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// stat follows symbolic links, so a link to a missing file counts as absent.
bool path_exists(const std::filesystem::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0;
}

// Returns 0 on success or the errno of the failed write. Partial writes continue from where they
// stopped, and interrupted ones are retried.
int write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace

Result<std::string> read_text_file(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail(errno_text(errno));
  std::string text;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  // UTF-8 is checked once on the whole text, so a multi-byte character split across two reads is
  // not rejected.
  if (!is_valid_utf8(text)) return fail("stream did not contain valid UTF-8");
  return text;
}

Status replace_file(const std::filesystem::path& path, std::string_view content) {
  // Shared by every call in the process, so concurrent saves pick different temporary names.
  static std::atomic<unsigned> counter{0};
  const auto dir = path.parent_path();
  std::filesystem::path tmp;
  int fd_raw = -1;
  // O_EXCL makes the name ours; the creation mode goes through the umask
  // as an ordinary file's would.
  for (int attempt = 0; attempt < 100 && fd_raw < 0; ++attempt) {
    // Example: for config.json in process 4242, the first name tried is .config.json.4242.0.tmp.
    // The temporary file stays in the target's folder so that the rename never crosses file
    // systems.
    tmp = dir / ("." + path.filename().string() + "." + std::to_string(::getpid()) + "." +
                 std::to_string(counter++) + ".tmp");
    fd_raw = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_raw < 0 && errno != EEXIST) return fail(errno_text(errno));
  }
  // Every one of the 100 names tried already existed.
  if (fd_raw < 0) return fail(errno_text(EEXIST));
  Fd fd(fd_raw);
  auto abandon = [&](int err) {
    ::unlink(tmp.c_str());
    return fail(errno_text(err));
  };
  // Keep the permissions a user gave the existing file.
  struct stat old{};
  if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode))
    (void)::fchmod(fd.get(), old.st_mode & 07777);
  if (int err = write_all(fd.get(), content)) return abandon(err);
  // Syncing before the rename ensures the target name never points at data that is not yet on
  // disk.
  if (::fsync(fd.get()) != 0) return abandon(errno);
  if (int err = fd.close()) return abandon(err);
  // rename replaces the target in one step, so a reader sees either the old file or the new one.
  if (::rename(tmp.c_str(), path.c_str()) != 0) return abandon(errno);
  return ok();
}

Result<AppConfig> load_config(const AppPaths& paths) {
  // If the bundled copy is unreadable or unparsable, only a line is printed; its error text is
  // dropped and the user copy is tried.
  if (const auto& res = paths.resource_dir()) {
    auto bundled = *res / config_file_name;
    if (path_exists(bundled)) {
      auto text = read_text_file(bundled);
      if (!text) {
        print_line("Failed to read bundled config, trying user config");
      } else if (auto cfg = deserialize_app_config(*text); !cfg) {
        print_line("Failed to parse bundled config, trying user config");
      } else {
        print_line("Loaded bundled config from: " + quoted_path(bundled));
        return cfg;
      }
    }
  }
  auto dir = paths.user_config_dir();
  if (!dir) return fail_step("Failed to get app config directory", dir.error());
  auto file = *dir / config_file_name;
  // This text is returned whenever the user copy is absent, whether or not a bundled copy existed.
  if (!path_exists(file))
    return fail(
        "No config file found. Please ensure config.json exists in the application resources.");
  auto text = read_text_file(file);
  if (!text) return fail_step("Failed to read config at " + quoted_path(file), text.error());
  auto cfg = deserialize_app_config(*text);
  if (!cfg) return fail_step("Failed to parse config at " + quoted_path(file), cfg.error());
  print_line("Loaded user config from: " + quoted_path(file));
  return cfg;
}

Result<std::filesystem::path> save_config(const AppPaths& paths, const AppConfig& config) {
  auto dir = paths.user_config_dir();
  if (!dir) return fail_step("Failed to get app config directory", dir.error());
  std::error_code ec;
  // create_directories also succeeds when the folder already exists. It is needed before the first
  // save, when the folder is not there yet.
  std::filesystem::create_directories(*dir, ec);
  if (ec) return fail_step("Failed to create config directory", ec.message());
  // The writer cannot fail, so there is no serialisation failure to report.
  std::string text = serialize_app_config_pretty(config);
  auto file = *dir / config_file_name;
  if (auto st = replace_file(file, text); !st)
    return fail_step("Failed to write config file", st.error());
  print_line("Saved config to: " + quoted_path(file));
  return file;
}

}  // namespace dv::config
