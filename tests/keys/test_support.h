// Test support for the keys suites: the key-service peer as a child
// process, temporary folders with a "config.json", identity tokens with
// chosen groups, environment variables set for one test, and a child
// process runner for the headless host.
#pragma once

#include <sys/types.h>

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

 private:
  std::filesystem::path path_;
};

void write_file(const std::filesystem::path& p, const std::string& content);
std::string read_file(const std::filesystem::path& p);

// tests/peers/key_service.py on a free loopback port, stopped on destruction.
class KeyServicePeer {
 public:
  explicit KeyServicePeer(std::vector<std::string> args = {});
  ~KeyServicePeer();
  KeyServicePeer(const KeyServicePeer&) = delete;
  KeyServicePeer& operator=(const KeyServicePeer&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Every request the peer has logged so far.
  std::vector<json::Value> requests() const;

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// A resource folder holding a "config.json" whose api.kmsEndpoint is
// `kms_endpoint` (no `api` section when nullopt), and an empty user folder
// that XDG_CONFIG_HOME points at while the object lives.
class ConfigDirs {
 public:
  explicit ConfigDirs(std::optional<std::string> kms_endpoint);
  ~ConfigDirs();
  const std::filesystem::path& resource_dir() const { return resources_.path(); }
  const std::filesystem::path& user_home() const { return user_.path(); }

 private:
  TempDir resources_;
  TempDir user_;
  std::optional<std::string> saved_xdg_;
};

// "header.payload.signature" with a base64url payload of `claims_json`.
std::string make_token(const std::string& claims_json);
std::string token_with_groups(const std::string& groups_json);

// Sets (or unsets, with nullopt) an environment variable until destroyed.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

struct ProgramRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs `program` with `args`, feeding `input` on standard input; `env`
// entries are set (or removed, nullopt) for the child only.
ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::string& input,
                       const std::map<std::string, std::optional<std::string>>& env = {});

std::vector<std::string> split_lines(const std::string& text);

}  // namespace dv::test
