// Test support for the direct-upload suites: the S3 stand-in with signed
// requests checked against one set of test credentials, and those
// credentials in the forms the client and the commands take them.
#pragma once

#include <string>
#include <vector>

#include "model/json/value.h"
#include "model/uploads.h"
#include "upload_support.h"

namespace dv::test {

inline constexpr const char* peer_access_key = "AKIDPEERTEST";
inline constexpr const char* peer_secret_key = "peer-secret-key";
inline constexpr const char* peer_session_token = "peer-session-token";
inline constexpr const char* peer_region = "eu-west-2";

// s3.py with --session-token (unless `session_token` is empty) and its
// store folder.
struct S3Peer {
  explicit S3Peer(std::vector<std::string> args = {},
                  std::string session_token = peer_session_token);
  TempDir store;
  Peer peer;
  std::string object(const std::string& bucket, const std::string& key) const;
  // Logged requests that carried a signature (the direct path's).
  std::vector<json::Value> signed_requests() const;
};

struct TestCredentials {
  std::string access_key = peer_access_key;
  std::string secret_key = peer_secret_key;
  std::string session_token = peer_session_token;
  std::string region = peer_region;
  CognitoCredentials record() const;
  std::string json() const;  // the CognitoCredentials argument object
};

}  // namespace dv::test
