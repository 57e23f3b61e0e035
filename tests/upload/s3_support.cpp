#include "s3_support.h"

#include "model/json/writer.h"

namespace dv::test {

S3Peer::S3Peer(std::vector<std::string> args, std::string session_token)
    : peer("s3.py", [&] {
        args.insert(args.end(), {"--store", store.path().string(), "--access-key", peer_access_key,
                                 "--secret-key", peer_secret_key, "--region", peer_region});
        if (!session_token.empty()) args.insert(args.end(), {"--session-token", session_token});
        return args;
      }()) {}

std::string S3Peer::object(const std::string& bucket, const std::string& key) const {
  return read_file(store.path() / bucket / key);
}

std::vector<json::Value> S3Peer::signed_requests() const {
  std::vector<json::Value> out;
  for (auto& r : peer.requests())
    if (r.find("headers")->find("authorization")) out.push_back(r);
  return out;
}

CognitoCredentials TestCredentials::record() const {
  CognitoCredentials c;
  c.access_token = Secret("access");
  c.id_token = Secret("id");
  c.refresh_token = Secret("refresh");
  c.aws_access_key_id = access_key;
  c.aws_secret_access_key = Secret(secret_key);
  c.aws_session_token = Secret(session_token);
  c.region = region;
  c.client_id = "acme";
  return c;
}

std::string TestCredentials::json() const {
  return R"({"access_token":"access","id_token":"id","refresh_token":"refresh",)"
         R"("aws_access_key_id":)" +
         json_quoted(access_key) + R"(,"aws_secret_access_key":)" + json_quoted(secret_key) +
         R"(,"aws_session_token":)" + json_quoted(session_token) + R"(,"region":)" +
         json_quoted(region) + R"(,"client_id":"acme"})";
}

}  // namespace dv::test
