// Test support for the export suites: temporary folders, files, the
// headless host as a child process (optionally with a file-size limit, so
// that its writes fail part way), the key-service peer, and the protocol
// lines the host answers with.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "model/json/value.h"

namespace dv::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

void write_file(const std::filesystem::path& p, const std::string& content);
std::string read_file(const std::filesystem::path& p);
std::vector<std::string> split_lines(const std::string& text);

struct HostOptions {
  std::optional<std::string> resource_dir;
  // Environment variables set (a value) or removed (nullopt) for the child.
  std::map<std::string, std::optional<std::string>> env;
  // RLIMIT_FSIZE for the child, with SIGXFSZ ignored: writes beyond it fail.
  std::optional<std::uint64_t> file_size_limit;
};

struct HostRun {
  int exit_code = -1;
  std::vector<json::Value> replies;  // lines with an "id"
  // Payloads of "export-progress" as the host wrote them (declared key order).
  std::vector<std::string> events;
  std::string err;
};

// Runs the host on `requests` (one JSON line each) and parses its output.
HostRun run_host(const std::vector<std::string>& requests, const HostOptions& options = {});

// One request line: {"id": id, "cmd": cmd, "args": {"config": config}}.
std::string export_request(int id, const std::string& cmd, const json::Value& config);

// The reply to `id`; fails the test when there is none.
const json::Value& reply(const HostRun& run, int id);

// tests/peers/key_service.py on a free loopback port, stopped on destruction.
class KeyServicePeer {
 public:
  explicit KeyServicePeer(std::vector<std::string> args = {});
  ~KeyServicePeer();
  KeyServicePeer(const KeyServicePeer&) = delete;
  KeyServicePeer& operator=(const KeyServicePeer&) = delete;
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// A resource folder with a "config.json" naming `kms_endpoint` (no `api`
// section when nullopt).
void write_app_config(const std::filesystem::path& dir, std::optional<std::string> kms_endpoint);

struct ProgramRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

ProgramRun run_program(const std::vector<std::string>& argv, const std::string& input = {});

}  // namespace dv::test
