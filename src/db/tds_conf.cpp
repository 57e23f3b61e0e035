#include "db/tds_conf.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace dv::db {
namespace {

std::string random_hex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  std::size_t got = 0;
  while (got < bytes) {
    ssize_t n = ::getrandom(raw.data() + got, bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string base_folder() {
  for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && v[0] == '/') return v;
  }
  return "/tmp";
}

struct Paths {
  std::string folder;
  std::string file;
};

// Runs during static initialisation, before main starts any thread: setenv
// is not safe once other threads may read the environment.
const Paths& paths() {
  static const Paths p = [] {
    Paths out;
    out.folder =
        base_folder() + "/davevozorar-tds-" + std::to_string(::getpid()) + "-" + random_hex(12);
    out.file = out.folder + "/freetds.conf";
    ::setenv("FREETDSCONF", out.file.c_str(), 1);
    return out;
  }();
  return p;
}
[[maybe_unused]] const Paths& paths_at_start_up = paths();

struct Entry {
  std::string name;      // as the first lease spelled it
  std::string settings;  // the section's lines below its name
  int users = 0;
};

std::mutex table_mutex;
std::map<std::string, Entry> table;  // by lower-cased section name

std::string lower_ascii(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

std::string section_settings(const TdsSection& s) {
  std::string t = "\thost = " + s.host + "\n";
  t += "\tport = " + std::to_string(s.port) + "\n";
  t += "\ttds version = 7.4\n";
  // "require" (not the man page's "required", which FreeTDS refuses).
  t += "\tencryption = require\n";
  if (s.ca_file) t += "\tca file = " + *s.ca_file + "\n";
  // One-second ticks: every tick asks the connection's error handler,
  // which holds the real deadline (FreeTDS counts whole seconds only).
  t += "\tconnect timeout = 1\n";
  t += "\ttimeout = 1\n";
  t += "\tclient charset = UTF-8\n";
  return t;
}

// Makes the private folder, refusing one that is not ours.
Status ensure_folder(const std::string& folder) {
  if (::mkdir(folder.c_str(), 0700) == 0) return ok();
  if (errno != EEXIST) return fail("cannot create '" + folder + "': " + std::strerror(errno));
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 0077) != 0) {
    return fail("'" + folder + "' exists and is not this program's private folder");
  }
  return ok();
}

// Rewrites the file from the table; called with table_mutex held.
Status write_file() {
  const Paths& p = paths();
  if (table.empty()) {
    ::unlink(p.file.c_str());
    ::rmdir(p.folder.c_str());
    return ok();
  }
  if (auto made = ensure_folder(p.folder); !made) return made;
  std::string text;
  for (const auto& [key, entry] : table) text += "[" + entry.name + "]\n" + entry.settings;
  const std::string temp = p.file + ".new";
  ::unlink(temp.c_str());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail("cannot write '" + temp + "': " + std::strerror(errno));
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int e = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      return fail("cannot write '" + temp + "': " + std::strerror(e));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0 || ::rename(temp.c_str(), p.file.c_str()) != 0) {
    int e = errno;
    ::unlink(temp.c_str());
    return fail("cannot write '" + p.file + "': " + std::strerror(e));
  }
  return ok();
}

}  // namespace

const std::string& tds_conf_path() { return paths().file; }

bool is_safe_tds_conf_value(std::string_view value) {
  if (value.empty() || value.front() == ' ' || value.back() == ' ') return false;
  for (char c : value) {
    auto u = static_cast<unsigned char>(c);
    // Line breaks and control characters end a line; "[" and "]" mark a
    // section; ";" and "#" start a comment; "=" splits a setting.
    if (u < 0x20 || u == 0x7F || c == '[' || c == ']' || c == ';' || c == '#' || c == '=') {
      return false;
    }
  }
  return true;
}

Result<TdsSectionLease> lease_tds_section(const TdsSection& section) {
  if (!is_safe_tds_conf_value(section.name) || !is_safe_tds_conf_value(section.host) ||
      (section.ca_file && !is_safe_tds_conf_value(*section.ca_file))) {
    return fail(
        std::string("the server name or the CA file path holds characters that the "
                    "client configuration cannot carry"));
  }
  const std::string settings = section_settings(section);
  std::lock_guard lock(table_mutex);
  for (int n = 1;; ++n) {
    std::string name = n == 1 ? section.name : section.name + "~" + std::to_string(n);
    // FreeTDS finds sections whatever their letter case.
    std::string key = lower_ascii(name);
    auto it = table.find(key);
    if (it != table.end() && it->second.settings != settings) continue;
    Entry& entry = table[key];
    if (entry.users++ == 0) {
      entry.name = name;
      entry.settings = settings;
      if (auto written = write_file(); !written) {
        table.erase(key);
        return fail("cannot write the client configuration: " + written.error());
      }
    }
    return TdsSectionLease(std::move(key), entry.name);
  }
}

TdsSectionLease::~TdsSectionLease() {
  if (!key_) return;
  std::lock_guard lock(table_mutex);
  auto it = table.find(*key_);
  if (it != table.end() && --it->second.users == 0) {
    table.erase(it);
    // A failed rewrite leaves a stale section that no dbopen asks for.
    (void)write_file();
  }
}

}  // namespace dv::db
