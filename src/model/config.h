// AppConfig and its sections: the content of "config.json".
//
// Read from JSON text (the bundled and the user's copy) or from a command
// argument; written compact (the answer of load_config) or indented (the
// file save_config writes). Absent `api`, `s3` and `kmsEndpoint` are written
// as null; keys these records lack (such as `telemetry`) are dropped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "model/json/record.h"

namespace dv {

struct CognitoConfig {
  std::string user_pool_id;
  std::string user_pool_client_id;
};

struct KmsConfig {
  std::string key_purpose;
};

struct S3Config {
  std::string bucket_name;
};

// The region, cognito and kms sections must all be present for a read to succeed; s3 is the one
// optional part, so a config without a bucket still reads.
struct AwsConfig {
  std::string region;
  CognitoConfig cognito;
  KmsConfig kms;
  std::optional<S3Config> s3;
};

struct ApiConfig {
  std::string upload_endpoint;
  // Defaulted rather than optional, so the array form of ApiConfig may hold uploadEndpoint alone.
  std::optional<std::string> kms_endpoint;
};

// All three flags are required keys; the false initialisers apply only to a LoginWithConfig built
// in code, not to one read from JSON.
struct LoginWithConfig {
  bool username = false;
  bool email = false;
  bool phone = false;
};

struct AuthConfig {
  LoginWithConfig login_with;
};

struct FinancialYearConfig {
  // Read as std::uint8_t; this record applies no calendar check, so a month of 13 or a day of 0
  // passes here.
  std::uint8_t start_month = 0;
  std::uint8_t start_day = 0;
};

struct AppConfig {
  AwsConfig aws;
  AuthConfig auth;
  FinancialYearConfig financial_year;
  std::optional<ApiConfig> api;
};

// Each DV_JSON_RECORD pairs a camelCase JSON key with a snake_case member, so renaming a member
// changes no key, while changing a key string makes files that use the old key fail on a required
// field.
DV_JSON_RECORD(CognitoConfig,
               json::field::required("userPoolId", &CognitoConfig::user_pool_id),
               json::field::required("userPoolClientId", &CognitoConfig::user_pool_client_id))
DV_JSON_RECORD(KmsConfig, json::field::required("keyPurpose", &KmsConfig::key_purpose))
DV_JSON_RECORD(S3Config, json::field::required("bucketName", &S3Config::bucket_name))
DV_JSON_RECORD(AwsConfig, json::field::required("region", &AwsConfig::region),
               json::field::required("cognito", &AwsConfig::cognito),
               json::field::required("kms", &AwsConfig::kms),
               json::field::optional("s3", &AwsConfig::s3))
DV_JSON_RECORD(ApiConfig, json::field::required("uploadEndpoint", &ApiConfig::upload_endpoint),
               json::field::defaulted("kmsEndpoint", &ApiConfig::kms_endpoint))
DV_JSON_RECORD(LoginWithConfig, json::field::required("username", &LoginWithConfig::username),
               json::field::required("email", &LoginWithConfig::email),
               json::field::required("phone", &LoginWithConfig::phone))
DV_JSON_RECORD(AuthConfig, json::field::required("loginWith", &AuthConfig::login_with))
DV_JSON_RECORD(FinancialYearConfig,
               json::field::required("startMonth", &FinancialYearConfig::start_month),
               json::field::required("startDay", &FinancialYearConfig::start_day))
DV_JSON_RECORD(AppConfig, json::field::required("aws", &AppConfig::aws),
               json::field::required("auth", &AppConfig::auth),
               json::field::required("financialYear", &AppConfig::financial_year),
               json::field::optional("api", &AppConfig::api))

inline Result<AppConfig> deserialize_app_config(std::string_view text) {
  // Parses and maps the text in one step; a syntax error and a missing or mistyped key both come
  // back through the Result.
  return json::from_text<AppConfig>(text);
}
inline Result<AppConfig> deserialize_app_config(const json::Value& v) {
  return json::from_value<AppConfig>(v);
}
inline std::string serialize_app_config(const AppConfig& c) { return json::to_text(c); }
inline std::string serialize_app_config_pretty(const AppConfig& c) {
  return json::to_text_pretty(c);
}
// Takes the `config` member of a command's argument object; `command` names the command whose
// arguments these are.
inline Result<AppConfig> extract_app_config_arg(const json::Value& args,
                                                std::string_view command) {
  return json::extract_arg<AppConfig>(args, command, "config");
}

}  // namespace dv
