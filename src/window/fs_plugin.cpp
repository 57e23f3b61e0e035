// The file-system plug-in: every path argument passes the page's file-
// system scope before anything is touched; file work runs as a task on
// the runtime so the window never waits on a disk.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>

#include "model/json/record.h"
#include "runtime/runtime.h"
#include "window/plugins.h"

namespace dv::window {
namespace {
namespace fs = std::filesystem;

using Body = std::function<CommandResult(const PluginEnv&, const PageCall&)>;

// Wraps a synchronous body so that the operation returns at once and the body runs as a runtime
// task; the call is copied into the task and the reply moved in, while env is captured by
// reference, so the environment must outlive every task.
OperationHandler on_runtime(Body body) {
  return [body = std::move(body)](const PluginEnv& env, const PageCall& call, PageReply reply) {
    runtime::spawn([body, &env, call, reply = std::move(reply)] { reply(body(env, call)); });
  };
}

// Reads the "path" argument and lets the file-system scope decide on it for the given kind of
// access; the path is returned unchanged, and only when allowed.
Result<fs::path> scoped_path(const PluginEnv& env, const PageCall& call, app::FsAccess access) {
  auto text = json::extract_arg<std::string>(call.args, call.cmd, "path");
  if (!text) return text.take_error();
  fs::path p(*text);
  auto allowed = app::check_fs_path(env.context.fs_scope, env.folders, p, access);
  if (!allowed) return allowed.take_error();
  return p;
}

// Reads the whole file in binary mode; the text for a failed open comes from errno.
Result<std::string> read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return fail_step("read file " + p.string(), std::strerror(errno));
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return fail_step("read file " + p.string(), "read error");
  return buf.str();
}

// Checks strict UTF-8: the lead byte gives the length n (0xxxxxxx 1, 110xxxxx 2, 1110xxxx 3,
// 11110xxx 4, anything else invalid) and each further byte must be 10xxxxxx. Example E2 82 AC:
// E2>>4 is 14 so n is 3, E2 & 0x0F gives 2, then (2<<6)|0x02 is 0x82 and (0x82<<6)|0x2C is 0x20AC,
// at least 0x800, so it is accepted.
bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    // 0x7f>>n keeps the lead byte's payload bits: 5, 4 or 3 of them for n of 2, 3 or 4.
    std::uint32_t cp = n == 1 ? c : c & (0x7f >> n);
    for (std::size_t k = 1; k < n; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d >> 6) != 2) return false;
      cp = (cp << 6) | (d & 0x3f);
    }
    // Overlong forms, surrogates and values beyond U+10FFFF.
    static constexpr std::uint32_t min_of[] = {0, 0, 0x80, 0x800, 0x10000};
    // min_of[n] is the smallest value that needs n bytes; C0 80, for example, decodes to 0 with n
    // of 2 and is refused.
    if (cp < min_of[n] || (cp >= 0xd800 && cp <= 0xdfff) || cp > 0x10ffff) return false;
    i += n;
  }
  return true;
}

// All or nothing: the bytes go to a fresh file beside the target, which is
// renamed over it only once everything is written.
Status write_whole_file(const fs::path& p, const std::vector<std::uint8_t>& data) {
  // The temporary name joins a random number and the process id to make clashes with other
  // temporary files unlikely; on any failure the partial file is removed and the target is left as
  // it was.
  std::random_device rd;
  fs::path tmp = p;
  tmp += ".part-" + std::to_string(rd()) + std::to_string(::getpid());
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return fail_step("write file " + p.string(), std::strerror(errno));
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    // Flushing inside the block lets the stream's state report a failed write before the file is
    // closed.
    out.flush();
    if (!out) {
      std::error_code ignore;
      fs::remove(tmp, ignore);
      return fail_step("write file " + p.string(), "write error");
    }
  }
  std::error_code ec;
  // tmp sits in the target's own folder, so the rename stays on one file system and replaces any
  // existing target in one step.
  fs::rename(tmp, p, ec);
  if (ec) {
    std::error_code ignore;
    fs::remove(tmp, ignore);
    return fail_step("write file " + p.string(), ec.message());
  }
  return ok();
}

// A failure to check is folded into false, since the error code is never read.
CommandResult exists(const PluginEnv& env, const PageCall& call) {
  auto p = scoped_path(env, call, app::FsAccess::read);
  if (!p) return p.take_error();
  std::error_code ec;
  return JsonText(json::Value(fs::exists(*p, ec)));
}

// Lists a folder's entries with their kinds, sorted by name so the order does not depend on the
// file system; an error while stepping through fails the whole call.
CommandResult read_dir(const PluginEnv& env, const PageCall& call) {
  auto p = scoped_path(env, call, app::FsAccess::read);
  if (!p) return p.take_error();
  std::error_code ec;
  fs::directory_iterator it(*p, ec);
  if (ec) return fail_step("read folder " + p->string(), ec.message());
  json::Array entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail_step("read folder " + p->string(), ec.message());
    std::error_code kind_ec;
    json::Object e;
    e["name"] = json::Value(it->path().filename().string());
    e["isDirectory"] = json::Value(it->is_directory(kind_ec));
    e["isFile"] = json::Value(it->is_regular_file(kind_ec));
    e["isSymlink"] = json::Value(it->is_symlink(kind_ec));
    entries.emplace_back(std::move(e));
  }
  // Every entry got a string "name" just above, so find never returns null here.
  std::sort(entries.begin(), entries.end(), [](const json::Value& a, const json::Value& b) {
    return a.find("name")->as_string() < b.find("name")->as_string();
  });
  return JsonText(json::Value(std::move(entries)));
}

// Answers the bytes as a JSON array of numbers from 0 to 255, one per byte; an empty file gives an
// empty array.
CommandResult read_file(const PluginEnv& env, const PageCall& call) {
  auto p = scoped_path(env, call, app::FsAccess::read);
  if (!p) return p.take_error();
  auto bytes = read_bytes(*p);
  if (!bytes) return bytes.take_error();
  json::Array out;
  out.reserve(bytes->size());
  for (unsigned char c : *bytes) out.emplace_back(json::Value(static_cast<std::uint64_t>(c)));
  return JsonText(json::Value(std::move(out)));
}

// The text is answered only when all of it is valid UTF-8; otherwise the call fails rather than
// replacing characters.
CommandResult read_text_file(const PluginEnv& env, const PageCall& call) {
  auto p = scoped_path(env, call, app::FsAccess::read);
  if (!p) return p.take_error();
  auto bytes = read_bytes(*p);
  if (!bytes) return bytes.take_error();
  if (!valid_utf8(*bytes)) return fail("read text file " + p->string() + ": not valid UTF-8");
  return JsonText(json::Value(std::move(*bytes)));
}

CommandResult mkdir(const PluginEnv& env, const PageCall& call) {
  auto p = scoped_path(env, call, app::FsAccess::write);
  if (!p) return p.take_error();
  // recursive is optional; when absent only the last folder is created, which fails if its parent
  // is missing.
  auto recursive = json::extract_arg<std::optional<bool>>(call.args, call.cmd, "recursive");
  if (!recursive) return recursive.take_error();
  std::error_code ec;
  if (recursive->value_or(false)) fs::create_directories(*p, ec);
  else fs::create_directory(*p, ec);
  if (ec) return fail_step("create folder " + p->string(), ec.message());
  return nullptr;
}

CommandResult write_file(const PluginEnv& env, const PageCall& call) {
  auto p = scoped_path(env, call, app::FsAccess::write);
  if (!p) return p.take_error();
  // data arrives as an array of byte values, the same shape read_file answers with.
  auto data = json::extract_arg<std::vector<std::uint8_t>>(call.args, call.cmd, "data");
  if (!data) return data.take_error();
  auto written = write_whole_file(*p, *data);
  if (!written) return written.take_error();
  return nullptr;
}

// Answers at once, on the calling thread, with a not-available error.
OperationHandler unavailable() {
  return [](const PluginEnv&, const PageCall& call, PageReply reply) {
    reply(fail(not_available(call.cmd)));
  };
}

}  // namespace

// The six implemented operations run on the runtime; every other listed name is registered too, so
// it answers not available rather than being unknown.
Plugin fs_plugin() {
  Plugin p{"fs", "", {}};
  p.operations["exists"] = on_runtime(exists);
  p.operations["read_dir"] = on_runtime(read_dir);
  p.operations["read_file"] = on_runtime(read_file);
  p.operations["read_text_file"] = on_runtime(read_text_file);
  p.operations["mkdir"] = on_runtime(mkdir);
  p.operations["write_file"] = on_runtime(write_file);
  // Operations on opened files need file handles held across calls; the
  // interface uses none of them.
  for (const char* op : {"open", "write", "read_text_file_lines", "read_text_file_lines_next",
                         "copy_file", "create", "lstat", "stat", "fstat", "remove", "rename",
                         "seek", "truncate", "ftruncate", "read", "watch", "unwatch",
                         "write_text_file"})
    p.operations[op] = unavailable();
  return p;
}

}  // namespace dv::window
