/*
 * Finds the per-user configuration folder and the running executable's folder, and turns paths
 * into display text. user_config_dir takes an absolute XDG_CONFIG_HOME if one is set, and
 * otherwise the home folder from HOME or from the account database; user_config_file builds on it.
 * quoted_path builds on path_text, whose lossy conversion keeps path bytes that are not UTF-8 from
 * breaking the messages.
 */
#include "appconfig/app_paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <vector>

#include "appconfig/utf8_text.h"

namespace dv::config {
namespace {

std::optional<std::filesystem::path> home_dir() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return std::filesystem::path(home);
  // No HOME (a service environment): the account database still knows it.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when the system sets no limit, so a fixed 16384-byte buffer is used
  // instead.
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0')
    return std::filesystem::path(found->pw_dir);
  return std::nullopt;
}

}  // namespace

Result<std::filesystem::path> AppPaths::user_config_dir() const {
  // A relative or empty XDG_CONFIG_HOME is invalid and must be ignored.
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // Example: XDG_CONFIG_HOME=/x/cfg gives /x/cfg/<identifier>. An empty value fails this test
  // because its first byte is the terminator.
  if (xdg != nullptr && xdg[0] == '/') return std::filesystem::path(xdg) / identifier_;
  auto home = home_dir();
  if (!home) return fail("no home folder found (HOME is not set)");
  return *home / ".config" / identifier_;
}

Result<std::filesystem::path> AppPaths::user_config_file() const {
  auto dir = user_config_dir();
  if (!dir) return dir.take_error();
  return *dir / config_file_name;
}

std::optional<std::filesystem::path> executable_dir() {
  std::error_code ec;
  // /proc/self/exe is a link to the executable's path. If it cannot be read, the result is
  // nullopt.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

std::string path_text(const std::filesystem::path& p) { return utf8_lossy(p.native()); }

std::string quoted_path(const std::filesystem::path& p) {
  std::string out = "\"";
  for (char c : path_text(p)) {
    // Example: the text a"b\c becomes "a\"b\\c" once the surrounding quotes are added.
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace dv::config
