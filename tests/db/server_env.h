// Test helpers for the suites that need the private database servers:
// the DV_* variables the service scripts write, a silent TCP listener for
// time-out cases, and a scoped SSL_CERT_FILE.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace dv::db::testing {

inline std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

// Skips the test unless every named variable is set.
#define DV_REQUIRE_ENV(...)                                                            \
  for (const char* dv_name : {__VA_ARGS__}) {                                          \
    if (!::dv::db::testing::env(dv_name)) {                                            \
      GTEST_SKIP() << dv_name << " is not set: run through scripts/test, which starts " \
                   << "tests/peers/services/*.sh";                                     \
    }                                                                                  \
  }

inline std::string unique_suffix() { return std::to_string(::getpid()); }

// A loopback listener that accepts connections into its backlog and never
// answers: a server that does not respond.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// Sets SSL_CERT_FILE for one scope and restores the earlier value.
class ScopedCertFile {
 public:
  explicit ScopedCertFile(const std::string& path) {
    if (const char* old = std::getenv("SSL_CERT_FILE")) old_ = old;
    ::setenv("SSL_CERT_FILE", path.c_str(), 1);
  }
  ~ScopedCertFile() {
    if (old_) {
      ::setenv("SSL_CERT_FILE", old_->c_str(), 1);
    } else {
      ::unsetenv("SSL_CERT_FILE");
    }
  }

 private:
  std::optional<std::string> old_;
};

}  // namespace dv::db::testing
