// Direct uploads end to end: the headless host's start_s3_upload,
// resume_s3_upload, abort_s3_upload and pause_s3_upload against the S3
// stand-in, which checks every request's signature and assembles the
// object, reached through the endpoint setting of S3 clients.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "model/json/writer.h"
#include "s3_support.h"

namespace dv::test {
namespace {

namespace fs = std::filesystem;
constexpr std::uint64_t mib = 1048576;
const std::string bucket = "direct-bucket";

std::string start_call(int id, const fs::path& archive, std::optional<std::uint64_t> part_mb,
                       const TestCredentials& credentials = {},
                       const std::string& dataset = "Q3 report (final).csv") {
  std::string config = R"({"archive_path":)" + json_quoted(archive.string()) +
                       R"(,"bucket_name":)" + json_quoted(bucket) +
                       R"(,"client_id":"acme","dataset_name":)" + json_quoted(dataset) +
                       R"(,"cognito_credentials":)" + credentials.json();
  if (part_mb) config += R"(,"part_size_mb":)" + std::to_string(*part_mb);
  return R"({"id":)" + std::to_string(id) + R"(,"cmd":"start_s3_upload","args":{"config":)" +
         config + "}}}";
}

std::string resume_call(int id, const std::string& state, const TestCredentials& credentials = {}) {
  return R"({"id":)" + std::to_string(id) +
         R"(,"cmd":"resume_s3_upload","args":{"uploadStateJson":)" + json_quoted(state) +
         R"(,"cognitoCredentials":)" + credentials.json() + "}}";
}

std::string abort_call(int id, const std::string& upload_id, const std::string& key) {
  return R"({"id":)" + std::to_string(id) + R"(,"cmd":"abort_s3_upload","args":{"uploadId":)" +
         json_quoted(upload_id) + R"(,"bucketName":)" + json_quoted(bucket) + R"(,"s3Key":)" +
         json_quoted(key) + R"(,"cognitoCredentials":)" + TestCredentials().json() + "}}";
}

std::string pause_call(int id, const std::string& upload_id) {
  return R"({"id":)" + std::to_string(id) + R"(,"cmd":"pause_s3_upload","args":{"uploadId":)" +
         json_quoted(upload_id) + "}}";
}

// The host, with S3 requests sent to the stand-in.
struct DirectHost {
  explicit DirectHost(const S3Peer& s3) {
    ::unsetenv("AWS_ENDPOINT_URL");
    ::setenv("AWS_ENDPOINT_URL_S3", s3.peer.url().c_str(), 1);
    session = std::make_unique<HostSession>();
  }
  HostSession& operator*() { return *session; }
  HostSession* operator->() { return session.get(); }
  std::unique_ptr<HostSession> session;
};

bool has_reply(json::Value& line, int id) {
  const json::Value* got = line.find("id");
  return got && got->kind() == json::Value::Kind::u64 &&
         got->as_u64() == static_cast<std::uint64_t>(id);
}

bool is_event(json::Value& line, const char* status) {
  const json::Value* name = line.find("event");
  return name && line["payload"]["status"].as_string() == status;
}

std::string err_of(HostSession& host, int id) {
  const json::Value* r = host.reply(id);
  if (!r) return "<no reply>";
  if (const json::Value* e = r->find("err")) return e->as_string();
  return "<ok> " + json::to_string(*r);
}

json::Value ok_of(HostSession& host, int id) {
  const json::Value* r = host.reply(id);
  if (!r || !r->find("ok")) {
    ADD_FAILURE() << "no success reply for " << id << ": " << err_of(host, id);
    return json::Value();
  }
  return *r->find("ok");
}

std::vector<std::string> statuses(HostSession& host) {
  std::vector<std::string> out;
  for (auto& e : host.events()) out.push_back(e["status"].as_string());
  return out;
}

std::vector<json::Value> of_method(std::vector<json::Value> requests, const char* method) {
  std::vector<json::Value> out;
  for (auto& r : requests)
    if (r["method"].as_string() == method) out.push_back(r);
  return out;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(DirectStart, UploadsTheArchiveInParts) {
  struct Case {
    const char* name;
    std::uint64_t size;
    std::optional<std::uint64_t> part_mb;
    std::vector<std::uint64_t> parts;
    bool session_token;
    std::vector<std::string> console;
  };
  const Case cases[] = {
      {"default part size",
       15 * mib,
       std::nullopt,
       {10 * mib, 5 * mib},
       true,
       {"   Size: 15728640 bytes (15.0 MB)", "   Parts: 2 x 10.0 MB",
        "   Part 1/2 uploaded (66.7%)"}},
      {"exactly one part", 5 * mib, 5, {5 * mib}, true, {"   Parts: 1 x 5.0 MB"}},
      {"one byte more, without a session token",
       5 * mib + 1,
       5,
       {5 * mib, 1},
       false,
       {"   Parts: 2 x 5.0 MB", "   Part 1/2 uploaded (100.0%)"}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    S3Peer s3({}, c.session_token ? peer_session_token : "");
    TestCredentials credentials;
    if (!c.session_token) credentials.session_token = "";
    fs::path archive = dir.path() / "sales.tgz";
    write_random_file(archive, c.size, static_cast<unsigned>(c.size));
    DirectHost host(s3);
    host->send(start_call(1, archive, c.part_mb, credentials));
    ASSERT_EQ(host->finish(), 0);

    json::Value ok = ok_of(*host, 1);
    EXPECT_TRUE(ok["success"].as_bool());
    EXPECT_TRUE(ok["error"].is_null());
    EXPECT_TRUE(ok["paused_state"].is_null());
    EXPECT_EQ(ok["total_bytes_uploaded"].as_u64(), c.size);
    std::string key = ok["s3_key"].as_string();
    EXPECT_TRUE(std::regex_match(
        key,
        std::regex(R"(acme/uploads/Q3_report__final__csv_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.tgz)")))
        << key;
    EXPECT_EQ(ok["s3_uri"].as_string(), "s3://" + bucket + "/" + key);
    EXPECT_EQ(s3.object(bucket, key), read_file(archive));

    auto requests = s3.signed_requests();
    ASSERT_EQ(requests.size(), c.parts.size() + 2);
    EXPECT_EQ(requests[0]["method"].as_string(), "POST");
    EXPECT_TRUE(requests[0]["query"].find("uploads"));
    EXPECT_EQ(requests[0]["headers"]["content-type"].as_string(), "application/gzip");
    EXPECT_EQ(requests[0]["path"].as_string(), "/" + bucket + "/" + key);
    auto puts = of_method(requests, "PUT");
    ASSERT_EQ(puts.size(), c.parts.size());
    for (std::size_t i = 0; i < puts.size(); ++i) {
      EXPECT_EQ(puts[i]["query"]["partNumber"].as_string(), std::to_string(i + 1));
      EXPECT_EQ(puts[i]["query"]["uploadId"].as_string(), ok["upload_id"].as_string());
      EXPECT_EQ(puts[i]["size"].as_u64(), c.parts[i]);
    }
    for (auto& r : requests) {
      EXPECT_EQ(r["auth"].as_string(), "ok");
      EXPECT_EQ(r["headers"].find("x-amz-security-token") != nullptr, c.session_token);
    }

    std::vector<std::string> want(c.parts.size(), "uploading");
    want.insert(want.end(), {"completing", "completed"});
    EXPECT_EQ(statuses(*host), want);
    auto events = host->events();
    EXPECT_EQ(events[0]["uploaded_bytes"].as_u64(), c.parts[0]);
    EXPECT_EQ(events[0]["current_part"].as_u64(), 1u);
    EXPECT_EQ(events[0]["total_parts"].as_u64(), c.parts.size());
    EXPECT_EQ(events[0]["percentage"].as_f64(), double(c.parts[0]) / double(c.size) * 100.0);
    EXPECT_EQ(events.back()["uploaded_bytes"].as_u64(), c.size);
    EXPECT_EQ(events.back()["upload_id"].as_string(), ok["upload_id"].as_string());

    std::string console = host->console();
    for (const std::string& line : c.console) EXPECT_TRUE(contains(console, line + "\n")) << line;
    EXPECT_TRUE(contains(console, "   Key: " + key + "\n"));
    EXPECT_TRUE(contains(console, "\u2705 S3 upload completed: s3://" + bucket + "/" + key + "\n"));
    EXPECT_FALSE(contains(console, peer_secret_key));
    EXPECT_FALSE(contains(console, peer_session_token));
  }
}

TEST(DirectStart, RefusalsBeforeAnyPart) {
  struct Case {
    const char* name;
    std::vector<std::string> peer_args;
    std::uint64_t size;  // of the archive; none written when ~0
    std::optional<std::uint64_t> part_mb;
    TestCredentials credentials;
    std::string expected;  // "{path}" stands for the archive's path
    bool reaches_peer;
  };
  TestCredentials wrong_secret;
  wrong_secret.secret_key = "not-the-secret";
  constexpr std::uint64_t none = ~std::uint64_t{0};
  const Case cases[] = {
      {"archive missing", {}, none, std::nullopt, {}, "Archive file not found: {path}", false},
      {"archive empty", {}, 0, std::nullopt, {}, "Archive file is empty", false},
      {"part size of 0 MiB",
       {},
       100,
       0,
       {},
       "part_size_mb 0 is outside S3's part sizes of 5 to 5120 MiB",
       false},
      {"storage service refuses",
       {"--fault", "create=500"},
       100,
       std::nullopt,
       {},
       "Failed to create multipart upload: service error",
       true},
      {"signature refused",
       {},
       100,
       std::nullopt,
       wrong_secret,
       "Failed to create multipart upload: service error",
       true},
      {"reply without an upload id",
       {"--fault", "create=no-upload-id"},
       100,
       std::nullopt,
       {},
       "No upload_id returned from S3",
       true},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    S3Peer s3(c.peer_args);
    fs::path archive = dir.path() / "refused.tgz";
    fs::remove(archive);
    if (c.size != none) write_random_file(archive, c.size, 1);
    DirectHost host(s3);
    host->send(start_call(1, archive, c.part_mb, c.credentials));
    ASSERT_EQ(host->finish(), 0);
    std::string expected =
        std::regex_replace(c.expected, std::regex(R"(\{path\})"), archive.string());
    EXPECT_EQ(err_of(*host, 1), expected);
    EXPECT_EQ(s3.peer.requests().size(), c.reaches_peer ? 1u : 0u);
    EXPECT_TRUE(host->events().empty());
  }
}

TEST(DirectStart, PartAttemptsAndCompletion) {
  struct Case {
    const char* name;
    std::vector<std::string> peer_args;
    std::string expected;  // empty: the upload completes
    std::size_t part_requests;
    std::string last_event;
    std::vector<std::string> console;
  };
  const Case cases[] = {
      {"part 2 fails twice, then goes through",
       {"--fault", "put@2=500*2"},
       "",
       4,
       "completed",
       {"   \u26A0\uFE0F Part 2 upload failed: service error\n   Retry 2/3 for part 2 after 2s\n"
        "   \u26A0\uFE0F Part 2 upload failed: service error\n   Retry 3/3 for part 2 after 4s\n"
        "   Part 2/2 uploaded (100.0%)\n"}},
      {"part 2 dropped three times",
       {"--fault", "put@2=drop*3"},
       "Failed to upload part 2 after 3 retries: Part 2 upload failed: dispatch failure",
       4,
       "uploading",
       {"   Retry 3/3 for part 2 after 4s\n   \u26A0\uFE0F Part 2 upload failed: dispatch "
        "failure\n"}},
      {"reply without an ETag: no second attempt",
       {"--fault", "put=no-etag"},
       "No ETag returned for part 1",
       1,
       "",
       {}},
      {"completion refused",
       {"--fault", "complete=500"},
       "Failed to complete multipart upload: service error",
       2,
       "completing",
       {"\u2705 All parts uploaded, completing multipart upload...\n"}},
      {"completion answered 200 with an error inside",
       {"--fault", "complete=error-200"},
       "Failed to complete multipart upload: service error",
       2,
       "completing",
       {}},
  };
  TempDir dir;
  fs::path archive = dir.path() / "two parts.tgz";
  write_random_file(archive, 5 * mib + 1000, 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    S3Peer s3(c.peer_args);
    DirectHost host(s3);
    auto started = std::chrono::steady_clock::now();
    host->send(start_call(1, archive, 5));
    ASSERT_TRUE(host->read_until([](json::Value& l) { return has_reply(l, 1); }));
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    if (c.part_requests == 4) {
      EXPECT_GE(took.count(), 6.0);
    }

    auto requests = s3.signed_requests();
    EXPECT_EQ(of_method(requests, "PUT").size(), c.part_requests);
    auto events = host->events();
    if (c.expected.empty()) {
      json::Value ok = ok_of(*host, 1);
      EXPECT_TRUE(ok["success"].as_bool());
      EXPECT_EQ(s3.object(bucket, ok["s3_key"].as_string()), read_file(archive));
      EXPECT_EQ(statuses(*host),
                (std::vector<std::string>{"uploading", "uploading", "completing", "completed"}));
    } else {
      EXPECT_EQ(err_of(*host, 1), c.expected);
      if (c.last_event.empty()) {
        EXPECT_TRUE(events.empty());
      } else {
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back()["status"].as_string(), c.last_event);
      }
      // The failed upload no longer answers to a pause.
      std::string upload_id =
          requests.size() > 1 ? requests[1]["query"]["uploadId"].as_string() : "";
      host->send(pause_call(2, upload_id));
      ASSERT_TRUE(host->read_until([](json::Value& l) { return has_reply(l, 2); }));
      EXPECT_EQ(err_of(*host, 2), "No active upload found with id: " + upload_id);
    }
    ASSERT_EQ(host->finish(), 0);
    std::string console = host->console();
    for (const std::string& text : c.console) EXPECT_TRUE(contains(console, text)) << console;
  }
}

TEST(DirectPause, PausedUploadResumesWithFreshCredentials) {
  TempDir dir;
  fs::path archive = dir.path() / "sales.tgz";
  write_random_file(archive, 15 * mib, 11);
  // Slow parts, so that the pause arrives while the upload still runs.
  S3Peer s3({"--delay", "put=0.8"});
  DirectHost host(s3);
  host->send(start_call(1, archive, 5));
  ASSERT_TRUE(host->read_until([](json::Value& l) { return is_event(l, "uploading"); }));
  std::string upload_id = host->events()[0]["upload_id"].as_string();
  host->send(pause_call(2, upload_id));
  ASSERT_TRUE(host->read_until([](json::Value& l) { return has_reply(l, 1); }));
  EXPECT_EQ(err_of(*host, 2), "<ok> {\"id\":2,\"ok\":null}");

  json::Value paused = ok_of(*host, 1);
  EXPECT_FALSE(paused["success"].as_bool());
  EXPECT_TRUE(paused["error"].is_null());
  auto state = deserialize_s3_upload_state(paused["paused_state"].as_string());
  ASSERT_TRUE(state) << state.error();
  // The pause lands before part 2 or, when part 2 was already under way,
  // before part 3.
  std::size_t done = state->completed_parts.size();
  ASSERT_TRUE(done == 1 || done == 2) << done;
  EXPECT_EQ(paused["total_bytes_uploaded"].as_u64(), done * 5 * mib);
  EXPECT_EQ(host->events().back()["status"].as_string(), "paused");
  EXPECT_EQ(host->events().back()["current_part"].as_u64(), done + 1);
  EXPECT_EQ(state->upload_id, upload_id);
  EXPECT_EQ(state->s3_key, paused["s3_key"].as_string());
  EXPECT_EQ(state->part_size, 5 * mib);
  EXPECT_EQ(state->total_parts, 3u);
  for (auto& part : state->completed_parts) EXPECT_EQ(part.e_tag.front(), '"');
  // Paused, the upload is no longer registered.
  host->send(pause_call(3, upload_id));
  ASSERT_TRUE(host->read_until([](json::Value& l) { return has_reply(l, 3); }));
  EXPECT_EQ(err_of(*host, 3), "No active upload found with id: " + upload_id);

  // A key the state does not know is ignored.
  std::string text = paused["paused_state"].as_string();
  text.insert(1, R"("written_by":"an older release",)");
  std::size_t events_before = host->events().size();
  host->send(resume_call(4, text));
  ASSERT_TRUE(host->read_until([](json::Value& l) { return has_reply(l, 4); }));
  json::Value resumed = ok_of(*host, 4);
  EXPECT_TRUE(resumed["success"].as_bool());
  EXPECT_EQ(resumed["upload_id"].as_string(), upload_id);
  EXPECT_EQ(resumed["total_bytes_uploaded"].as_u64(), 15 * mib);
  EXPECT_EQ(s3.object(bucket, state->s3_key), read_file(archive));

  auto events = host->events();
  ASSERT_GT(events.size(), events_before);
  // The first event of the resume already counts the earlier parts.
  EXPECT_EQ(events[events_before]["uploaded_bytes"].as_u64(), (done + 1) * 5 * mib);
  EXPECT_EQ(events[events_before]["current_part"].as_u64(), done + 1);
  EXPECT_EQ(events.back()["status"].as_string(), "completed");
  auto puts = of_method(s3.signed_requests(), "PUT");
  EXPECT_EQ(puts.size(), 3u);
  ASSERT_EQ(host->finish(), 0);
  EXPECT_TRUE(contains(host->console(), "   Completed parts: " + std::to_string(done) + "/3\n"));
}

TEST(DirectAbort, StopsARunningUploadEvenWhenRefused) {
  TempDir dir;
  fs::path archive = dir.path() / "sales.tgz";
  write_random_file(archive, 15 * mib, 13);
  S3Peer s3({"--delay", "put=0.8", "--fault", "abort=500*1"});
  DirectHost host(s3);
  host->send(start_call(1, archive, 5));
  ASSERT_TRUE(host->read_until([](json::Value& l) { return is_event(l, "uploading"); }));
  std::string upload_id = host->events()[0]["upload_id"].as_string();
  auto created = s3.signed_requests();
  ASSERT_FALSE(created.empty());
  std::string key = created[0]["path"].as_string().substr(bucket.size() + 2);

  // The refused abort still set the running upload's pause flag.
  host->send(abort_call(2, upload_id, key));
  ASSERT_TRUE(host->read_until([](json::Value& l) { return has_reply(l, 2); }));
  EXPECT_EQ(err_of(*host, 2), "Failed to abort multipart upload: service error");
  ASSERT_TRUE(host->read_until([](json::Value& l) { return has_reply(l, 1); }));
  json::Value paused = ok_of(*host, 1);
  EXPECT_FALSE(paused["success"].as_bool());
  EXPECT_FALSE(paused["paused_state"].is_null());

  // Paused and unregistered, it is aborted all the same.
  host->send(abort_call(3, upload_id, key));
  ASSERT_TRUE(host->read_until([](json::Value& l) { return has_reply(l, 3); }));
  EXPECT_EQ(err_of(*host, 3), "<ok> {\"id\":3,\"ok\":null}");
  ASSERT_EQ(host->finish(), 0);

  auto deletes = of_method(s3.signed_requests(), "DELETE");
  ASSERT_EQ(deletes.size(), 2u);
  EXPECT_EQ(deletes[0]["status"].as_u64(), 500u);
  EXPECT_EQ(deletes[1]["status"].as_u64(), 204u);
  EXPECT_EQ(deletes[1]["query"]["uploadId"].as_string(), upload_id);
  EXPECT_EQ(deletes[1]["path"].as_string(), "/" + bucket + "/" + key);
  std::string console = host->console();
  std::size_t success = console.find("\u2705 Multipart upload aborted successfully\n");
  ASSERT_NE(success, std::string::npos);
  EXPECT_EQ(console.find("\u2705 Multipart upload aborted successfully\n", success + 1),
            std::string::npos);
  EXPECT_TRUE(contains(console, "\U0001F5D1\uFE0F  abort_s3_upload called\n   Upload ID: " +
                                    upload_id + "\n   Bucket: " + bucket + "\n   Key: " + key));
}

TEST(DirectResume, RefusalsBeforeAnyRequest) {
  TempDir dir;
  fs::path archive = dir.path() / "paused.tgz";
  write_random_file(archive, 5 * mib + 1000, 5);
  S3UploadState good{"upload-1", bucket,         "acme/uploads/paused.tgz",  archive.string(),
                     5 * mib,    5 * mib + 1000, {{1, "\"e1\"", 5 * mib}},   2,
                     "acme",     "sales",        "2025-03-07T14:05:09+00:00"};
  auto with = [&](auto change) {
    S3UploadState s = good;
    change(s);
    return serialize_s3_upload_state(s);
  };
  std::string no_created_at = serialize_s3_upload_state(good);
  no_created_at.erase(no_created_at.find(",\"created_at\""));
  no_created_at += "}";
  struct Case {
    const char* name;
    std::string state;
    std::string expected;
  };
  const Case cases[] = {
      {"created_at missing", no_created_at,
       "Failed to parse upload state: missing field `created_at` at line 1 column " +
           std::to_string(no_created_at.size())},
      {"text after the state", serialize_s3_upload_state(good) + " x",
       "Failed to parse upload state: trailing characters at line 1 column " +
           std::to_string(serialize_s3_upload_state(good).size() + 2)},
      {"archive one byte longer than saved", with([](S3UploadState& s) { s.total_bytes -= 1; }),
       "Archive file size changed (expected 5243879 bytes, found 5243880 bytes). Please "
       "re-export the dataset."},
      {"archive gone", with([&](S3UploadState& s) { s.archive_path += ".gone"; }),
       "Archive file not accessible: " + archive.string() +
           ".gone - No such file or directory (os error 2)"},
      {"part count that does not fit the archive",
       with([](S3UploadState& s) { s.total_parts = 1; }),
       "Failed to parse upload state: total_parts 1 does not match 5243880 bytes in parts of "
       "5242880 bytes"},
      {"listed part beyond the plan", with([](S3UploadState& s) {
         s.completed_parts = {{3, "\"e3\"", 1000}};
       }),
       "Failed to parse upload state: completed part 3 is not one of the 2 parts"},
  };
  S3Peer s3;
  DirectHost host(s3);
  int id = 1;
  for (const Case& c : cases) host->send(resume_call(id++, c.state));
  ASSERT_EQ(host->finish(), 0);
  id = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(err_of(*host, id++), c.expected);
  }
  EXPECT_TRUE(s3.peer.requests().empty());
  EXPECT_TRUE(host->events().empty());
}

}  // namespace
}  // namespace dv::test
