/*
 * Builds, signs and sends S3 multipart requests over one libcurl handle and reads their replies.
 * Each public operation calls send. send finds the address through s3_address, which uses
 * endpoint_target for a configured endpoint and aws_target otherwise. It then signs the headers
 * with sigv4, sets the curl options, performs the request and resets the handle. The operation
 * then checks the status and body_cut and, where a body matters, parses it with read_xml. Every
 * failure becomes one of the header's fixed texts through kind. Credentials and settings are
 * copied in at construction, and the handle keeps its connections from one call to the next.
 */
#include "upload/s3_client.h"

#include <expat.h>
#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "net/loopback.h"
#include "upload/sigv4.h"

namespace dv::upload {
namespace {

using CurlHeaders = Handle<curl_slist, &curl_slist_free_all>;
using CurlUrl = Handle<CURLU, &curl_url_cleanup>;
using CurlText = Handle<char, &curl_free>;
using XmlParser = Handle<std::remove_pointer_t<XML_Parser>, &XML_ParserFree>;

// curl_global_init must run once per process before any handle is made, and it is not thread-safe
// itself. call_once gives that however many clients are built.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Wraps one of the fixed failure texts as an Error, so no status or service text reaches the
// message.
Error kind(std::string_view text) { return fail(std::string(text)); }

// The root element of an S3 reply and the texts of its direct children,
// which is all that the multipart replies carry that matters here.
struct XmlReply {
  std::string root;
  std::map<std::string, std::string> children;
};

// State shared by the expat callbacks. depth counts open elements, so 1 is the root and 2 its
// direct children; child and text hold the child being read.
struct XmlWalk {
  XmlReply reply;
  int depth = 0;
  std::string child;
  std::string text;
};

Result<XmlReply> read_xml(std::string_view body) {
  XmlParser parser(XML_ParserCreate("UTF-8"));
  if (!parser) return fail("out of memory");
  XmlWalk walk;
  XML_SetUserData(parser.get(), &walk);
  // The start handler records the root name at depth 1 and begins a fresh text at each depth-2
  // element, and the end handler stores it. Deeper elements only move depth, so their text is not
  // collected. A repeated child name keeps its first text, because emplace does not overwrite.
  XML_SetElementHandler(
      parser.get(),
      [](void* user, const XML_Char* name, const XML_Char**) {
        auto* w = static_cast<XmlWalk*>(user);
        ++w->depth;
        if (w->depth == 1) w->reply.root = name;
        if (w->depth == 2) {
          w->child = name;
          w->text.clear();
        }
      },
      [](void* user, const XML_Char*) {
        auto* w = static_cast<XmlWalk*>(user);
        if (w->depth == 2) w->reply.children.emplace(w->child, w->text);
        --w->depth;
      });
  // One element's text may arrive in several pieces, hence append.
  XML_SetCharacterDataHandler(parser.get(), [](void* user, const XML_Char* s, int len) {
    auto* w = static_cast<XmlWalk*>(user);
    if (w->depth == 2) w->text.append(s, static_cast<std::size_t>(len));
  });
  // The whole body is parsed in one final call. Malformed or truncated XML fails with expat's own
  // error text, which names the fault but quotes no content.
  if (XML_Parse(parser.get(), body.data(), static_cast<int>(body.size()), XML_TRUE) !=
      XML_STATUS_OK)
    return fail(XML_ErrorString(XML_GetErrorCode(parser.get())));
  return walk.reply;
}

// Escapes the five XML special characters, so an ETag "abc" with its quotes enters the
// CompleteMultipartUpload body as &quot;abc&quot;.
std::string xml_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// One DNS label: 1 to 63 ASCII letters, digits or hyphens, with no hyphen at either end. The
// region must pass, so it cannot add dots, slashes or a port to the host built from it.
bool is_host_label(std::string_view s) {
  if (s.empty() || s.size() > 63) return false;
  for (char c : s) {
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return s.front() != '-' && s.back() != '-';
}

// A bucket that can stand as the first label of an https host name: no
// dots, which the storage service's wildcard certificate would not cover.
bool is_virtual_host_bucket(std::string_view bucket) {
  // Lowercase only and 3 to 63 characters. Anything else, such as "my.bucket" or "MyBucket", falls
  // back to the path form.
  if (bucket.size() < 3 || bucket.size() > 63) return false;
  for (char c : bucket) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return bucket.front() != '-' && bucket.back() != '-';
}

using Target = S3Address;

Result<Target> endpoint_target(const std::string& endpoint, const std::string& bucket,
                               const std::string& key) {
  CurlUrl handle(curl_url());
  if (!handle) return kind(s3_construction_failure);
  if (curl_url_set(handle.get(), CURLUPART_URL, endpoint.c_str(), 0) != CURLUE_OK)
    return kind(s3_construction_failure);
  // Gives none when the part is absent. libcurl's copy is freed by CurlText once it is copied into
  // a std::string.
  auto part = [&](CURLUPart which) -> std::optional<std::string> {
    char* raw = nullptr;
    if (curl_url_get(handle.get(), which, &raw, 0) != CURLUE_OK) return std::nullopt;
    CurlText text(raw);
    return std::string(text.get());
  };
  auto scheme = part(CURLUPART_SCHEME);
  auto host = part(CURLUPART_HOST);
  auto port = part(CURLUPART_PORT);
  auto path = part(CURLUPART_PATH);
  if (!scheme || !host || host->empty()) return kind(s3_construction_failure);
  std::string scheme_text = net::ascii_lower(*scheme);
  bool loopback = net::is_loopback_host(*host);
  // The session token goes in a header: in the clear only to this machine.
  if (scheme_text != "https" && !(scheme_text == "http" && loopback))
    return kind(s3_construction_failure);
  // A base path would have to be part of the signed path, so only "" or "/" is allowed and
  // canonical_uri stays exactly what is sent.
  if (path && *path != "/" && !path->empty()) return kind(s3_construction_failure);
  // Any query, fragment or user info in the endpoint would not be part of the signed request, so
  // its presence refuses the endpoint.
  if (part(CURLUPART_QUERY) || part(CURLUPART_FRAGMENT) || part(CURLUPART_USER))
    return kind(s3_construction_failure);
  Target t;
  t.host = *host + (port ? ":" + *port : "");
  t.canonical_uri = "/" + sigv4::uri_encode(bucket, false) + "/" + sigv4::uri_encode(key, true);
  t.url = scheme_text + "://" + t.host + t.canonical_uri;
  t.loopback = loopback;
  return t;
}

// For region "eu-west-1", bucket "logs" and key "a.txt", this gives host
// "logs.s3.eu-west-1.amazonaws.com" and canonical_uri "/a.txt". A "cn-" region uses the
// ".amazonaws.com.cn" suffix.
Result<Target> aws_target(const std::string& region, const std::string& bucket,
                          const std::string& key) {
  if (!is_host_label(region)) return kind(s3_construction_failure);
  std::string suffix = region.starts_with("cn-") ? ".amazonaws.com.cn" : ".amazonaws.com";
  Target t;
  if (is_virtual_host_bucket(bucket)) {
    t.host = bucket + ".s3." + region + suffix;
    t.canonical_uri = "/" + sigv4::uri_encode(key, true);
  } else {
    t.host = "s3." + region + suffix;
    t.canonical_uri = "/" + sigv4::uri_encode(bucket, false) + "/" + sigv4::uri_encode(key, true);
  }
  t.url = "https://" + t.host + t.canonical_uri;
  return t;
}

// Appends each received chunk. Returning the full count tells libcurl the chunk was taken; any
// other value would abort the transfer.
size_t collect_body(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// Called once per header line, status lines included. Only the last ETag of the final header block
// is kept, with surrounding blanks and the line end trimmed and the quotes left in place.
size_t collect_header(char* data, size_t size, size_t count, void* user) {
  std::string_view line(data, size * count);
  auto* etag = static_cast<std::optional<std::string>*>(user);
  // A new status line (after "100 Continue") starts a new header block.
  if (line.starts_with("HTTP/")) etag->reset();
  std::size_t colon = line.find(':');
  if (colon != std::string_view::npos && net::ascii_lower(line.substr(0, colon)) == "etag") {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' ||
                              value.back() == '\t'))
      value.remove_suffix(1);
    *etag = std::string(value);
  }
  return size * count;
}

// Read cursor over a PUT body; sent counts the bytes already handed to libcurl.
struct BodySource {
  std::span<const char> data;
  std::size_t sent = 0;
};

// Copies as much as the buffer holds from where the last call stopped, and returns 0 after the
// last byte to end the upload. A 10-byte body read through a 4-byte buffer goes 4, 4, 2, then 0.
size_t read_body(char* buffer, size_t size, size_t count, void* user) {
  auto* src = static_cast<BodySource*>(user);
  std::size_t n = std::min(size * count, src->data.size() - src->sent);
  std::memcpy(buffer, src->data.data() + src->sent, n);
  src->sent += n;
  return n;
}

// curl_slist_append copies the line and returns the list head, which for a non-empty list is the
// node already owned. The handle therefore lets go before taking the head back, so nothing is
// freed. On failure the list is untouched and still owned.
Result<void> append_header(CurlHeaders& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) return kind(s3_construction_failure);
  (void)list.release();
  list.reset(grown);
  return {};
}

// Tab is allowed; any other C0 control or DEL could end a header line early.
bool has_control_character(std::string_view value) {
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return true;
  return false;
}

// A failed reply's kind: the service refused it, or it could not be read.
Error reply_failure(long status) {
  // With a 2xx status, the failure lies in the reply itself (cut off or unreadable), so it counts
  // as a response error rather than a refusal.
  return kind(status >= 200 && status <= 299 ? s3_response_error : s3_service_error);
}

}  // namespace

// Refuses an empty bucket, key or region before choosing between a configured endpoint and the AWS
// address.
Result<S3Address> s3_address(const S3Settings& settings, const std::string& region,
                             const std::string& bucket, const std::string& key) {
  if (bucket.empty() || key.empty() || region.empty()) return kind(s3_construction_failure);
  return settings.endpoint ? endpoint_target(*settings.endpoint, bucket, key)
                           : aws_target(region, bucket, key);
}

// AWS_ENDPOINT_URL_S3 is tried first. An unset or empty variable is skipped, so an empty
// AWS_ENDPOINT_URL_S3 lets AWS_ENDPOINT_URL apply.
S3Settings s3_settings_from_environment() {
  S3Settings settings;
  for (const char* name : {"AWS_ENDPOINT_URL_S3", "AWS_ENDPOINT_URL"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') {
      settings.endpoint = value;
      break;
    }
  }
  return settings;
}

S3Client::S3Client(const CognitoCredentials& credentials, S3Settings settings)
    : access_key_id_(credentials.aws_access_key_id),
      secret_access_key_(credentials.aws_secret_access_key),
      session_token_(credentials.aws_session_token),
      region_(credentials.region),
      settings_(std::move(settings)) {
  global_init();
  // curl_easy_init may return null. The constructor still succeeds, and every send then fails with
  // the construction failure.
  curl_.reset(curl_easy_init());
}

S3Client build_s3_client(const CognitoCredentials& credentials) {
  return S3Client(credentials, s3_settings_from_environment());
}

Result<S3Client::Reply> S3Client::send(const std::string& method, const std::string& bucket,
                                       const std::string& key,
                                       std::vector<std::pair<std::string, std::string>> query,
                                       std::vector<std::pair<std::string, std::string>> headers,
                                       std::span<const char> body) {
  if (!curl_) return kind(s3_construction_failure);
  auto target = s3_address(settings_, region_, bucket, key);
  if (!target) return target.take_error();

  sigv4::Request request;
  request.method = method;
  request.canonical_uri = target->canonical_uri;
  request.canonical_query = sigv4::canonical_query(std::move(query));
  // The hash covers exactly the bytes sent and also goes out as x-amz-content-sha256; an empty
  // body is hashed as empty.
  request.payload_sha256 = sigv4::sha256_hex(
      std::span(reinterpret_cast<const unsigned char*>(body.data()), body.size()));
  // One timestamp serves both the x-amz-date header and the signature, which must agree.
  std::string amz_date = sigv4::amz_date_now();
  request.headers = std::move(headers);
  // host, the content hash, the date and the session token are added before signing, so all of
  // them are signed headers.
  request.headers.emplace_back("host", target->host);
  request.headers.emplace_back("x-amz-content-sha256", request.payload_sha256);
  request.headers.emplace_back("x-amz-date", amz_date);
  if (!session_token_.empty())
    request.headers.emplace_back("x-amz-security-token", session_token_.reveal());
  // Checked once every header is in place, the session token included, so no value that could
  // break its header line is signed or sent.
  for (const auto& [name, value] : request.headers)
    if (has_control_character(value)) return kind(s3_construction_failure);
  // These go to the signer for the Authorization value, which is not in request.headers and so
  // needs its own check.
  if (has_control_character(access_key_id_) || has_control_character(region_))
    return kind(s3_construction_failure);
  sigv4::Credentials signer{access_key_id_, &secret_access_key_, region_};
  std::string authorization = sigv4::sign(request, signer, amz_date);

  CurlHeaders list;
  // What goes on the wire is exactly what was signed; libcurl's own extras
  // (a form Content-Type on POST, the 100-continue handshake) are removed.
  for (const auto& [name, value] : request.headers)
    if (auto r = append_header(list, name + ": " + value); !r) return r.take_error();
  for (const char* line : {"Expect:", "Accept:"})
    if (auto r = append_header(list, line); !r) return r.take_error();
  if (auto r = append_header(list, "Authorization: " + authorization); !r) return r.take_error();
  // The header list holds its own copy, so this local string is wiped.
  OPENSSL_cleanse(authorization.data(), authorization.size());

  std::string url = target->url;
  // Uses the same canonical query that was signed, so the URL matches the signature.
  if (!request.canonical_query.empty()) url += "?" + request.canonical_query;

  CURL* c = curl_.get();
  Reply reply;
  BodySource source{body};
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // The path was signed as it stands: libcurl must not squash "/./" or
  // "/../" segments that are part of an object key.
  curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);
  // A 3xx answer comes back as a reply and counts as a service error.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // libcurl then installs no signal handlers and raises no signals for its timeouts.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, settings_.connect_timeout_seconds);
  // Below 1 byte per second for stall_seconds, the transfer fails with a timeout; a slow transfer
  // that keeps moving continues.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, settings_.stall_seconds);
  // No proxy for a loopback endpoint, so the request stays on this machine.
  if (target->loopback) curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, collect_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &reply.etag);
  // PUT streams through read_body with its size given up front, so no chunked encoding is used.
  // POST hands libcurl the buffer, which must stay alive until perform returns. DELETE sends no
  // body.
  if (method == "PUT") {
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(c, CURLOPT_READFUNCTION, read_body);
    curl_easy_setopt(c, CURLOPT_READDATA, &source);
  } else if (method == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  } else {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  CURLcode rc = curl_easy_perform(c);
  // The status stays 0 when no status line arrived; the checks below use this to tell a dispatch
  // failure from a reply that broke off.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
  // Options point at this call's locals: clear them while the handle keeps
  // its connections for the next request.
  curl_easy_reset(c);
  if (rc == CURLE_OK) return reply;
  // Covers both the connect limit and the stall limit.
  if (rc == CURLE_OPERATION_TIMEDOUT) return kind(s3_timeout);
  if (rc == CURLE_URL_MALFORMAT || rc == CURLE_UNSUPPORTED_PROTOCOL) {
    return kind(s3_construction_failure);
  }
  // Any other error means nothing came back if there is no status. With a status, the reply broke
  // off after its status line, and body_cut lets the caller treat it as unreadable.
  if (reply.status == 0) return kind(s3_dispatch_failure);
  reply.body_cut = true;
  return reply;
}

Result<std::optional<std::string>> S3Client::create_multipart_upload(
    const std::string& bucket, const std::string& key, const std::string& content_type) {
  // The empty "uploads" query marks CreateMultipartUpload, and the content type is signed as the
  // object's type.
  auto reply = send("POST", bucket, key, {{"uploads", ""}}, {{"content-type", content_type}}, {});
  if (!reply) return reply.take_error();
  if (!(reply->status >= 200 && reply->status <= 299) || reply->body_cut)
    return reply_failure(reply->status);
  auto xml = read_xml(reply->body);
  if (!xml) return kind(s3_response_error);
  // An Error root is a refusal even under a 2xx status.
  if (xml->root == "Error") return kind(s3_service_error);
  auto id = xml->children.find("UploadId");
  // A missing or empty UploadId yields none rather than a failure, and the caller decides what to
  // do.
  if (id == xml->children.end() || id->second.empty()) return std::optional<std::string>();
  return std::optional<std::string>(id->second);
}

Result<std::optional<std::string>> S3Client::upload_part(const std::string& bucket,
                                                         const std::string& key,
                                                         const std::string& upload_id,
                                                         std::int32_t part_number,
                                                         std::span<const char> body) {
  auto reply =
      send("PUT", bucket, key,
           {{"partNumber", std::to_string(part_number)}, {"uploadId", upload_id}}, {}, body);
  if (!reply) return reply.take_error();
  if (!(reply->status >= 200 && reply->status <= 299) || reply->body_cut)
    return reply_failure(reply->status);
  // A reply without an ETag yields none, not a failure.
  if (!reply->etag) return std::optional<std::string>();
  // A header value must be text: bytes outside visible ASCII make the
  // reply unreadable rather than an ETag that no JSON state could carry.
  for (unsigned char ch : *reply->etag)
    if ((ch < 0x20 && ch != '\t') || ch > 0x7E) return kind(s3_response_error);
  return reply->etag;
}

Result<void> S3Client::complete_multipart_upload(const std::string& bucket, const std::string& key,
                                                 const std::string& upload_id,
                                                 const std::vector<S3CompletedPart>& parts) {
  std::string xml = R"(<CompleteMultipartUpload xmlns="http://s3.amazonaws.com/doc/2006-03-01/">)";
  // Parts are listed in the order given; escaping keeps quoted ETags well-formed in the XML.
  for (const S3CompletedPart& part : parts)
    xml += "<Part><ETag>" + xml_escape(part.e_tag) + "</ETag><PartNumber>" +
           std::to_string(part.part_number) + "</PartNumber></Part>";
  xml += "</CompleteMultipartUpload>";
  auto reply = send("POST", bucket, key, {{"uploadId", upload_id}},
                    {{"content-type", "application/xml"}}, std::span(xml.data(), xml.size()));
  if (!reply) return reply.take_error();
  if (!(reply->status >= 200 && reply->status <= 299) || reply->body_cut)
    return reply_failure(reply->status);
  // S3 may answer 200 and still report the failure in the body, as the
  // connection is held open while the parts are joined.
  auto answer = read_xml(reply->body);
  if (!answer) return kind(s3_response_error);
  if (answer->root == "Error") return kind(s3_service_error);
  return {};
}

Result<void> S3Client::abort_multipart_upload(const std::string& bucket, const std::string& key,
                                              const std::string& upload_id) {
  // DELETE with the uploadId query aborts the upload. The reply body is not read.
  auto reply = send("DELETE", bucket, key, {{"uploadId", upload_id}}, {}, {});
  if (!reply) return reply.take_error();
  if (!(reply->status >= 200 && reply->status <= 299) || reply->body_cut)
    return reply_failure(reply->status);
  return {};
}

}  // namespace dv::upload
