// Key records: the data key an export used (EncryptionKeyInfo), the request
// of decrypt_csv (DecryptCsvConfig), the key service's three replies and the
// telemetry event (LogEvent).
//
// EncryptionKeyInfo is written compact inside an export result. The
// decryption request is read from the parsed `config` argument; the replies
// are read from the reply body text (failures carry " at line L column C").
// Identity tokens, password keys and plaintext keys are held as Secret, so
// these records have no JSON, stream or log form. serialize_log_event builds
// a JSON value, which writes its keys in ascending byte order (code, fields,
// level, ts). Stateless and thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "model/json/record.h"
#include "model/secret.h"

namespace dv {

struct EncryptionKeyInfo {
  std::string encrypted_key_base64;  // the wrapped data key
  std::string key_id;                // "local-dev-key" for the development key
  bool encryption_enabled = false;
  std::string provider;  // "aws-kms" or "local-dev"
};

DV_JSON_RECORD(EncryptionKeyInfo,
               json::field::required("encrypted_key_base64",
                                     &EncryptionKeyInfo::encrypted_key_base64),
               json::field::required("key_id", &EncryptionKeyInfo::key_id),
               json::field::required("encryption_enabled", &EncryptionKeyInfo::encryption_enabled),
               json::field::required("provider", &EncryptionKeyInfo::provider))

inline std::string serialize_encryption_key_info(const EncryptionKeyInfo& k) {
  return json::to_text(k);
}

// ---- decrypt_csv request ---------------------------------------------------

struct DecryptCsvConfig {
  std::string input_file_path;
  std::string output_file_path;
  std::string delimiter;
  bool has_headers = false;
  std::vector<std::string> columns_to_decrypt;
  std::optional<Secret> id_token;
  std::optional<std::string> client_id;  // none: from the token's groups
  std::optional<Secret> password_hash;   // lowercase hex
  std::string encrypted_data_key;        // base64 of the wrapped key
};

DV_JSON_RECORD(DecryptCsvConfig,
               json::field::required("input_file_path", &DecryptCsvConfig::input_file_path),
               json::field::required("output_file_path", &DecryptCsvConfig::output_file_path),
               json::field::required("delimiter", &DecryptCsvConfig::delimiter),
               json::field::required("has_headers", &DecryptCsvConfig::has_headers),
               json::field::required("columns_to_decrypt", &DecryptCsvConfig::columns_to_decrypt),
               json::field::optional("id_token", &DecryptCsvConfig::id_token),
               json::field::defaulted("client_id", &DecryptCsvConfig::client_id),
               json::field::optional("password_hash", &DecryptCsvConfig::password_hash),
               json::field::required("encrypted_data_key", &DecryptCsvConfig::encrypted_data_key))

inline Result<DecryptCsvConfig> deserialize_decrypt_csv_config(const json::Value& v) {
  return json::from_value<DecryptCsvConfig>(v);
}
inline Result<DecryptCsvConfig> extract_decrypt_csv_config_arg(const json::Value& args) {
  return json::extract_arg<DecryptCsvConfig>(args, "decrypt_csv", "config");
}

// ---- Key service replies ---------------------------------------------------

struct GenerateKeyResponse {
  std::string key_id;
  Secret plaintext_key;       // base64
  std::string encrypted_key;  // base64 of the wrapped key
};

struct DecryptKeyResponse {
  Secret plaintext_key;  // base64
};

struct PseudonymisationKeyResponse {
  Secret key;  // base64 of 32 bytes
};

DV_JSON_RECORD(GenerateKeyResponse, json::field::required("keyId", &GenerateKeyResponse::key_id),
               json::field::required("plaintextKey", &GenerateKeyResponse::plaintext_key),
               json::field::required("encryptedKey", &GenerateKeyResponse::encrypted_key))
DV_JSON_RECORD(DecryptKeyResponse,
               json::field::required("plaintextKey", &DecryptKeyResponse::plaintext_key))
DV_JSON_RECORD(PseudonymisationKeyResponse,
               json::field::required("key", &PseudonymisationKeyResponse::key))

inline Result<GenerateKeyResponse> deserialize_generate_key_response(std::string_view body) {
  return json::from_text<GenerateKeyResponse>(body);
}
inline Result<DecryptKeyResponse> deserialize_decrypt_key_response(std::string_view body) {
  return json::from_text<DecryptKeyResponse>(body);
}
inline Result<PseudonymisationKeyResponse> deserialize_pseudonymisation_key_response(
    std::string_view body) {
  return json::from_text<PseudonymisationKeyResponse>(body);
}

// ---- Telemetry event -------------------------------------------------------

struct LogEvent {
  std::string level;  // "info", "warn", "debug" or "error"
  std::string code;
  std::uint64_t ts = 0;  // milliseconds since the Unix epoch
  // std::string orders by unsigned bytes, the order the event is sent in.
  std::map<std::string, std::string> fields;
};

// The event as a JSON object value (keys then in ascending byte order).
json::Value serialize_log_event(const LogEvent& e);

}  // namespace dv
