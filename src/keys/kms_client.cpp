/*
 * Talks to the key service on three paths. generate_data_key, unwrap_data_key and
 * request_pseudonymisation_key each check the client's credentials and post through exchange,
 * using the path and failure texts of their Request. Each then parses the JSON reply with
 * parse_reply and turns the base64 key into wiped bytes with decode_secret. exchange adds the
 * bearer token and the optional client-id header, wipes the token text once the post returns, and
 * formats any non-2xx reply with the Request's refusal function. unwrap_data_key also reports,
 * through refuses_key, whether the service refused the key outright, while decrypt_data_key drops
 * that flag.
 */
#include "keys/kms_client.h"

#include <openssl/crypto.h>

#include "keys/console.h"
#include "keys/http_exchange.h"
#include "keys/text_rules.h"
#include "model/json/writer.h"
#include "model/keys.h"
#include "protect/base64.h"

namespace dv::keys {
namespace {

using detail::HttpHeader;

constexpr std::string_view unauthorized_suffix = ": Unauthorized — ID token is missing or expired";

// There is one instance per endpoint, so exchange and parse_reply can word their failures by
// endpoint without knowing which call they serve.
struct Request {
  std::string_view path;
  std::string_view no_answer;   // step of "no reply at all"
  std::string_view unreadable;  // step of "reply is not the expected JSON"
  std::string (*refused)(long status, const std::string& body);
};

// For example, a 404 gives "KMS API: No KMS key configured for this client". A 500 gives "KMS API
// error ", then status_text(500), a colon and the reply text.
std::string generate_refused(long status, const std::string& body) {
  if (status == 401) return "KMS API" + std::string(unauthorized_suffix);
  if (status == 403) return "KMS API: Forbidden — " + body;
  if (status == 404) return "KMS API: No KMS key configured for this client";
  return "KMS API error " + detail::status_text(status) + ": " + body;
}

// Unlike generate_refused, this gives a 404 the general decrypt error text.
std::string decrypt_refused(long status, const std::string& body) {
  if (status == 401) return "KMS API" + std::string(unauthorized_suffix);
  if (status == 403) return "KMS API: Forbidden — " + body;
  return "KMS API decrypt error " + detail::status_text(status) + ": " + body;
}

std::string pseudonymisation_refused(long status, const std::string& body) {
  if (status == 401) return "Pseudonymisation key API" + std::string(unauthorized_suffix);
  if (status == 403) return "Pseudonymisation key API: Forbidden — " + body;
  if (status == 404)
    return "Pseudonymisation key API: No pseudonymisation key configured for this client";
  return "Pseudonymisation key API error " + detail::status_text(status) + ": " + body;
}

constexpr Request generate_request{"/api/kms/generate-data-key", "Failed to reach KMS proxy API",
                                   "Failed to parse KMS generate-data-key response",
                                   generate_refused};
constexpr Request decrypt_request{"/api/kms/decrypt-data-key", "Failed to reach KMS decrypt API",
                                  "Failed to parse KMS decrypt response", decrypt_refused};
constexpr Request pseudonymisation_request{
    "/api/kms/pseudonymisation-key", "Failed to reach pseudonymisation-key API",
    "Failed to parse pseudonymisation-key response", pseudonymisation_refused};

// The service answered that it will not unwrap this key, as opposed to a
// token, proxy, throttling or server problem that may pass.
bool refuses_key(long status) {
  // A 400 or 404 counts as a refusal. A 401 (token), 407 (proxy), 408 (time-out), 429
  // (throttling), any 5xx, and the 0 of an unanswered request do not.
  return status >= 400 && status < 500 && status != 401 && status != 407 && status != 408 &&
         status != 429;
}

// Either body is set or error holds the failure text. refused_status is non-zero only for a
// non-2xx reply.
struct Exchanged {
  std::optional<std::string> body;  // a 2xx reply's body
  std::string error;
  long refused_status = 0;  // the status of a refused reply

  // A success body holds key material.
  ~Exchanged() {
    if (body && !body->empty()) OPENSSL_cleanse(body->data(), body->size());
  }
};

Exchanged exchange(const KmsCredentials& credentials, const Request& request,
                   std::string_view body) {
  // The header list holds views into authorization and into the credentials, so both must stay
  // alive until post returns; only then is the token copy wiped.
  std::string authorization = "Bearer " + credentials.id_token.reveal();
  std::vector<HttpHeader> headers = {{"Authorization", authorization},
                                     {"Content-Type", "application/json"}};
  if (credentials.client_id) headers.push_back({"client-id", *credentials.client_id});
  auto reply = detail::post(credentials.kms_endpoint + std::string(request.path), headers, body);
  OPENSSL_cleanse(authorization.data(), authorization.size());
  // A post that got no reply leaves refused_status at 0, so unwrap_data_key never treats it as a
  // refusal.
  if (!reply) return {std::nullopt, fail_step(request.no_answer, reply.error()).text, 0};

  if (reply->status >= 200 && reply->status <= 299) {
    // A 2xx reply whose body was cut off is reported as unreadable, not as a refusal.
    if (reply->body_error) {
      return {
          std::nullopt,
          fail_step(request.unreadable, "error decoding response body: " + *reply->body_error).text,
          0};
    }
    return {std::move(reply->body), {}, 0};
  }
  // A body cut off by a fault counts as the empty text.
  std::string text = reply->body_error ? std::string() : detail::reply_text(*reply);
  std::string message = request.refused(reply->status, text);
  // A refusal is printed through print_err as well as returned, and its text may include the
  // service's reply body.
  print_err("❌ " + message);
  return {std::nullopt, std::move(message), reply->status};
}

// A reply body parsed as `T`, or the unreadable-reply failure.
template <class T>
Result<T> parse_reply(const Request& request, const std::string& body,
                      Result<T> (*deserialize)(std::string_view)) {
  // deserialize is one of the reply parsers, and any error it gives is wrapped in the Request's
  // unreadable step.
  auto parsed = deserialize(body);
  if (!parsed)
    return fail_step(request.unreadable, "error decoding response body: " + parsed.error());
  return parsed;
}

Result<protect::SecretBytes> decode_secret(std::string_view text) {
  std::vector<std::uint8_t> bytes;
  auto decoded = protect::base64_decode_into(text, bytes);
  // The bytes are copied into the wiped holder and the scratch vector is cleansed before the
  // decode result is checked, so a failing decode leaves no partial key in it.
  protect::SecretBytes key(bytes);
  if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
  if (!decoded) return decoded.take_error();
  return key;
}

}  // namespace

Result<GeneratedDataKey> generate_data_key(const KmsClient& client) {
  if (!client.credentials) return fail(std::string(credentials_missing));
  const KmsCredentials& credentials = *client.credentials;
  print_out("🔑 Requesting data key from KMS proxy: " + credentials.kms_endpoint +
            std::string(generate_request.path));
  // The generate request is sent with an empty body.
  auto exchanged = exchange(credentials, generate_request, {});
  if (!exchanged.body) return fail(std::move(exchanged.error));
  auto reply = parse_reply(generate_request, *exchanged.body, &deserialize_generate_key_response);
  if (!reply) return reply.take_error();

  auto plaintext = decode_secret(reply->plaintext_key.reveal());
  if (!plaintext) return fail_step("Failed to decode plaintextKey", plaintext.error());
  // The wrapped key is decoded into an ordinary vector rather than a wiped holder.
  auto wrapped = protect::base64_decode(reply->encrypted_key);
  if (!wrapped) return fail_step("Failed to decode encryptedKey", wrapped.error());
  print_out("✅ Data key received from KMS proxy (key: " + reply->key_id + ")");
  return GeneratedDataKey{std::move(*plaintext), std::move(*wrapped), std::move(reply->key_id)};
}

UnwrapOutcome unwrap_data_key(const KmsClient& client, std::string_view encrypted_key) {
  if (!client.credentials) return {std::nullopt, {std::string(credentials_missing), false}};
  print_out("🔓 Requesting data key decryption from KMS proxy");
  // append_quoted writes the key text as an escaped JSON string, so the body is a JSON object with
  // the single field encryptedKey.
  std::string body = "{\"encryptedKey\":";
  json::append_quoted(body, encrypted_key);
  body.push_back('}');
  auto exchanged = exchange(*client.credentials, decrypt_request, body);
  if (!exchanged.body) {
    return {std::nullopt, {std::move(exchanged.error), refuses_key(exchanged.refused_status)}};
  }
  auto reply = parse_reply(decrypt_request, *exchanged.body, &deserialize_decrypt_key_response);
  // A reply that cannot be parsed never counts as a refusal, so the caller does not replace the
  // dataset key because of it.
  if (!reply) return {std::nullopt, {reply.error(), false}};
  auto key = decode_secret(reply->plaintext_key.reveal());
  if (!key) return {std::nullopt, {fail_step("Failed to decode decrypted key", key.error()).text}};
  print_out("✅ Data key decrypted via KMS proxy");
  return {std::move(*key), {}};
}

Result<protect::SecretBytes> decrypt_data_key(const KmsClient& client,
                                              std::string_view encrypted_key) {
  auto outcome = unwrap_data_key(client, encrypted_key);
  // Keeps only the failure text and loses the key_refused flag.
  if (!outcome.key) return fail(std::move(outcome.failure.text));
  return std::move(*outcome.key);
}

Result<protect::SecretBytes> decode_pseudonymisation_key(std::string_view key) {
  // Surrounding white space is trimmed first, so a key text ending in a newline still decodes. The
  // result must then be exactly 32 bytes; for example, 16 bytes fails with "got 16".
  auto decoded = decode_secret(trim_white_space(key));
  if (!decoded) return fail_step("Failed to decode pseudonymisation key", decoded.error());
  if (decoded->size() != 32) {
    return fail("Pseudonymisation key must be 32 bytes (256-bit), got " +
                std::to_string(decoded->size()));
  }
  return decoded;
}

Result<protect::SecretBytes> request_pseudonymisation_key(const KmsClient& client) {
  if (!client.credentials) return fail(std::string(credentials_missing));
  const KmsCredentials& credentials = *client.credentials;
  print_out("🔑 Requesting pseudonymisation key: " + credentials.kms_endpoint +
            std::string(pseudonymisation_request.path));
  auto exchanged = exchange(credentials, pseudonymisation_request, {});
  if (!exchanged.body) return fail(std::move(exchanged.error));
  auto reply = parse_reply(pseudonymisation_request, *exchanged.body,
                           &deserialize_pseudonymisation_key_response);
  if (!reply) return reply.take_error();
  auto key = decode_pseudonymisation_key(reply->key.reveal());
  if (!key) return key.take_error();
  // Only the key's length is printed.
  print_out("✅ Pseudonymisation key received (" + std::to_string(key->size()) + " bytes)");
  return key;
}

}  // namespace dv::keys
