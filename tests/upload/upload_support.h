// Test support for the upload suites: temporary folders, generated
// archives, the two stand-ins as child processes, and a headless host
// driven line by line (so that a pause can be sent while an upload runs).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "model/json/record.h"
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

std::string read_file(const std::filesystem::path& p);
// `size` bytes from a fixed-seed generator.
void write_random_file(const std::filesystem::path& p, std::uint64_t size, unsigned seed);
std::string json_quoted(const std::string& s);

// A Python stand-in on a free loopback port, stopped on destruction.
class Peer {
 public:
  Peer(const std::string& script, std::vector<std::string> args);
  ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<json::Value> requests() const;
  const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// S3 stand-in plus an upload service pointing at it, token "peer-token".
struct Peers {
  explicit Peers(std::vector<std::string> service_args = {}, std::vector<std::string> s3_args = {});
  TempDir store;  // where the S3 stand-in assembles objects
  Peer s3;
  Peer service;
  std::string token = "peer-token";
  // The bytes the S3 stand-in assembled under `location`'s path.
  std::string object_at(const std::string& location) const;
  static std::vector<std::string> with_secret(std::vector<std::string> args);
};

// The headless host with pipes on both ends.
class HostSession {
 public:
  HostSession();
  ~HostSession();
  HostSession(const HostSession&) = delete;
  HostSession& operator=(const HostSession&) = delete;

  void send(const std::string& line);
  // Reads protocol lines until `done` holds for one of them; false on a
  // time-out or end of output. Every line read is kept in lines().
  bool read_until(const std::function<bool(json::Value&)>& done,
                  std::chrono::seconds limit = std::chrono::seconds(60));
  // Closes the input and reads the rest; the exit code.
  int finish();

  const std::vector<json::Value>& lines() const { return lines_; }
  json::Value* reply(int id);
  std::vector<json::Value> events();
  std::string console() const;  // the host's console lines so far  // payloads of "upload-progress"

 private:
  TempDir home_;
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string pending_;
  std::vector<json::Value> lines_;
};

}  // namespace dv::test
