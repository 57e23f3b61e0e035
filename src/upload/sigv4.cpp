/*
 * Signs S3 requests with AWS Signature Version 4 as a chain of steps. canonical_request joins the
 * method, path, query, lowercased and sorted headers and the payload hash. string_to_sign puts the
 * date and the scope in front of that text's SHA-256. sign derives the signing key by HMAC from
 * the secret through the date, region, service and "aws4_request", then HMACs the string to sign
 * with it. Each derived key sits in a WipedDigest so that it is cleansed on every exit.
 */
#include "upload/sigv4.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>

namespace dv::upload::sigv4 {
namespace {

using Digest = std::array<unsigned char, SHA256_DIGEST_LENGTH>;

// Holds key bytes and wipes them when it goes out of scope.
struct WipedDigest {
  Digest bytes{};
  ~WipedDigest() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// HMAC-SHA256 writes 32 bytes to out; the returned length is not used.
void hmac(std::span<const unsigned char> key, std::string_view data, Digest& out) {
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data(), &length);
}

// Two lowercase hex digits per byte, high nibble first: 0xA5 becomes "a5".
std::string hex(std::span<const unsigned char> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0x0F]);
  }
  return out;
}

// Only ASCII A-Z change; all other bytes pass through as they are.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Header values are signed trimmed, with runs of blanks inside made one.
std::string canonical_value(std::string_view value) {
  std::string out;
  bool blank = false;
  // A blank sets the pending space only after some output exists, and the space is written only
  // before a later non-blank. Example: "  a \t b  " becomes "a b".
  for (char c : value) {
    if (c == ' ' || c == '\t') {
      blank = !out.empty();
      continue;
    }
    if (blank) out.push_back(' ');
    blank = false;
    out.push_back(c);
  }
  return out;
}

// Sorting the pairs orders them by lowercased name, then by value.
std::vector<std::pair<std::string, std::string>> sorted_headers(const Request& request) {
  std::vector<std::pair<std::string, std::string>> headers;
  for (const auto& [name, value] : request.headers)
    headers.emplace_back(lower(name), canonical_value(value));
  std::sort(headers.begin(), headers.end());
  return headers;
}

// The first 8 characters of the date are YYYYMMDD, e.g. "20130524T000000Z" with region us-east-1
// gives "20130524/us-east-1/s3/aws4_request".
std::string scope(std::string_view amz_date, const Credentials& credentials) {
  return std::string(amz_date.substr(0, 8)) + "/" + credentials.region + "/" + credentials.service +
         "/aws4_request";
}

}  // namespace

// Works per byte, so each byte of a multi-byte UTF-8 character is encoded on its own, e.g. "é"
// becomes "%C3%A9", and a space becomes "%20".
std::string uri_encode(std::string_view text, bool keep_slash) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved || (keep_slash && c == '/')) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 0x0F]);
    }
  }
  return out;
}

// Names and values are encoded before sorting, so the order is that of the encoded text.
std::string canonical_query(std::vector<std::pair<std::string, std::string>> params) {
  for (auto& [name, value] : params) {
    name = uri_encode(name, false);
    value = uri_encode(value, false);
  }
  std::sort(params.begin(), params.end());
  std::string out;
  for (const auto& [name, value] : params) {
    if (!out.empty()) out.push_back('&');
    out += name + "=" + value;
  }
  return out;
}

std::string sha256_hex(std::span<const unsigned char> data) {
  Digest digest{};
  SHA256(data.data(), data.size(), digest.data());
  return hex(digest);
}

// gmtime_r converts to UTC.
std::string amz_date_now() {
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y%m%dT%H%M%SZ", &utc);
  return buffer;
}

// Uses the same sorted, lowercased names as canonical_request, so the two lists always agree.
std::string signed_headers(const Request& request) {
  std::string out;
  for (const auto& [name, value] : sorted_headers(request)) {
    if (!out.empty()) out.push_back(';');
    out += name;
  }
  return out;
}

// The header lines each end in "\n" and one more "\n" follows them. The payload hash ends the text
// with no trailing newline.
std::string canonical_request(const Request& request) {
  std::string out = request.method + "\n";
  out += (request.canonical_uri.empty() ? std::string("/") : request.canonical_uri) + "\n";
  out += request.canonical_query + "\n";
  for (const auto& [name, value] : sorted_headers(request)) out += name + ":" + value + "\n";
  out += "\n" + signed_headers(request) + "\n" + request.payload_sha256;
  return out;
}

std::string string_to_sign(const Request& request, const Credentials& credentials,
                           std::string_view amz_date) {
  return "AWS4-HMAC-SHA256\n" + std::string(amz_date) + "\n" + scope(amz_date, credentials) + "\n" +
         sha256_hex(canonical_request(request));
}

std::string sign(const Request& request, const Credentials& credentials,
                 std::string_view amz_date) {
  const std::string& secret = credentials.secret_access_key->reveal();
  // The first key of the chain holds the secret itself: build it in place
  // and wipe it as soon as the date key is derived.
  std::string first_key = "AWS4" + secret;
  // Each derived key is wiped by its destructor, including the final signing key after it is used.
  WipedDigest date_key, region_key, service_key, signing_key;
  hmac(std::span(reinterpret_cast<const unsigned char*>(first_key.data()), first_key.size()),
       amz_date.substr(0, 8), date_key.bytes);
  // The copy holding the secret is cleansed as soon as the date key no longer needs it.
  OPENSSL_cleanse(first_key.data(), first_key.size());
  hmac(date_key.bytes, credentials.region, region_key.bytes);
  hmac(region_key.bytes, credentials.service, service_key.bytes);
  hmac(service_key.bytes, "aws4_request", signing_key.bytes);
  Digest signature{};
  hmac(signing_key.bytes, string_to_sign(request, credentials, amz_date), signature);
  return "AWS4-HMAC-SHA256 Credential=" + credentials.access_key_id + "/" +
         scope(amz_date, credentials) + ", SignedHeaders=" + signed_headers(request) +
         ", Signature=" + hex(signature);
}

}  // namespace dv::upload::sigv4
