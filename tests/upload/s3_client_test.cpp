// The S3 client and the part loop against the S3 stand-in, which checks
// every request's signature itself: how refusals and broken replies are
// told apart, and the loop's handling of parts uploaded before a resume.
#include "upload/s3_client.h"

#include <gtest/gtest.h>

#include <atomic>

#include "s3_support.h"
#include "upload/s3_upload.h"

namespace dv::test {
namespace {

namespace fs = std::filesystem;
using upload::S3Client;
using upload::S3Settings;

// 5 × 1048576 = 5242880 bytes, which is 5 MiB per part.
constexpr std::uint64_t part_bytes = 5 * 1048576;
const std::string bucket = "direct-bucket";

// Every client here talks to the local peer. The failure test overrides the endpoint and
// stall_seconds per case.
S3Settings at(const Peer& peer) { return S3Settings{peer.url(), 30, 120}; }

// Each failure of create_multipart_upload comes back as a short error kind. The peer's log shows
// whether a request arrived and how the peer judged its signature.
TEST(S3Client, FailuresAreToldApartByKind) {
  struct Case {
    const char* name;
    std::vector<std::string> peer_args;
    TestCredentials credentials;
    std::string endpoint;  // empty: the peer's; "{port}" at the end: the peer's port
    long stall_seconds;
    const char* expected;
    // What the peer logged: its check of the signature, "" for no check
    // (the peer logs a stalled reply only after the client gave up), or
    // null when nothing may arrive.
    const char* refusal;
  };
  // Each credential set below differs from the good one in exactly one field.
  TestCredentials good;
  TestCredentials wrong_secret = good;
  wrong_secret.secret_key = "not-the-secret";
  TestCredentials wrong_region = good;
  wrong_region.region = "us-east-1";
  TestCredentials no_token = good;
  no_token.session_token = "";
  TestCredentials no_region = good;
  no_region.region = "";
  const Case cases[] = {
      {"signature under another secret",
       {},
       wrong_secret,
       "",
       120,
       "service error",
       "SignatureDoesNotMatch"},
      {"scope of another region",
       {},
       wrong_region,
       "",
       120,
       "service error",
       "AuthorizationHeaderMalformed"},
      {"session token left out", {}, no_token, "", 120, "service error", "InvalidToken"},
      {"service refuses", {"--fault", "create=503"}, good, "", 120, "service error", "ok"},
      {"success reply that is not XML",
       {"--fault", "create=garbage"},
       good,
       "",
       120,
       "response error",
       "ok"},
      {"reply stalls past the limit",
       {"--delay", "create=3"},
       good,
       "",
       1,
       "request has timed out",
       ""},
      {"nobody listening", {}, good, "http://127.0.0.1:1", 120, "dispatch failure", nullptr},
      {"no region to sign for", {}, no_region, "", 120, "failed to construct request", nullptr},
      // The session token would cross the network in the clear.
      // A v4-mapped address is not taken for loopback, though it reaches the peer.
      {"plain http to another host",
       {},
       good,
       "http://[::ffff:127.0.0.1]:{port}",
       120,
       "failed to construct request",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    S3Peer s3(c.peer_args);
    S3Settings settings = at(s3.peer);
    if (!c.endpoint.empty()) {
      // The port is the text after the last ':' of the peer URL, so the URL must end at its port.
      std::string port = s3.peer.url().substr(s3.peer.url().rfind(':') + 1);
      settings.endpoint = c.endpoint;
      if (auto at = c.endpoint.find("{port}"); at != std::string::npos)
        settings.endpoint = c.endpoint.substr(0, at) + port;
    }
    settings.stall_seconds = c.stall_seconds;
    S3Client client(c.credentials.record(), settings);
    auto created = client.create_multipart_upload(bucket, "acme/uploads/a.tgz", "application/gzip");
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error(), c.expected);
    auto logged = s3.signed_requests();
    // A null refusal means no request may arrive at all. An empty refusal skips the log check.
    // Otherwise exactly one request must be logged, with that verdict.
    if (c.refusal == nullptr) {
      EXPECT_TRUE(logged.empty());
    } else if (*c.refusal != '\0') {
      ASSERT_EQ(logged.size(), 1u);
      EXPECT_EQ(logged[0]["auth"].as_string(), c.refusal);
    }
  }
}

// A key with spaces, dot segments, non-ASCII letters, '+', parentheses and a literal "%2F" must
// arrive as exactly the path that was signed. A minimum part size of 1 lets a ten-byte part be
// completed.
TEST(S3Client, KeysWithAwkwardCharactersAreSignedAsSent) {
  S3Peer s3({"--min-part-size", "1"}, "");
  TestCredentials credentials;
  credentials.session_token = "";  // none: no x-amz-security-token at all
  S3Client client(credentials.record(), at(s3.peer));
  const std::string key = "org a/./uploads/../Müller+Daten (1)%2F.tgz";
  auto id = client.create_multipart_upload(bucket, key, "application/gzip");
  // id is a result holding an optional upload id, so the message is either the error or "no id".
  ASSERT_TRUE(id && *id) << (id ? "no id" : id.error());
  std::string body = "part bytes";
  auto etag = client.upload_part(bucket, key, **id, 1, std::span(body.data(), body.size()));
  ASSERT_TRUE(etag && *etag) << (etag ? "no etag" : etag.error());
  // The returned ETag keeps the surrounding quotes from the reply.
  EXPECT_EQ(etag->value().front(), '"');
  auto done = client.complete_multipart_upload(bucket, key, **id, {{**etag, 1}});
  ASSERT_TRUE(done) << done.error();
  for (auto& r : s3.signed_requests()) {
    EXPECT_EQ(r["auth"].as_string(), "ok");
    EXPECT_EQ(r["path"].as_string(), "/" + bucket + "/" + key);
    // With an empty token, no token header is sent at all.
    EXPECT_EQ(r["headers"].find("x-amz-security-token"), nullptr);
  }
}

// A 20 MiB archive in four 5 MiB parts whose upload is open at the peer
// with parts 1 and 3 already there, listed in the order 3, 1.
struct ResumedUpload {
  TempDir dir;
  S3Peer s3;
  // This is initialized after s3 because members are initialized in declaration order. Moving this
  // line above s3 would read s3.peer before the peer exists.
  S3Client client{TestCredentials().record(), at(s3.peer)};
  upload::DirectUpload plan;
  std::vector<CompletedPartInfo> listed;
  std::vector<UploadProgress> events;
  upload::PauseFlag pause = upload::make_pause_flag();

  // Writes a 20 MiB archive and opens the upload at the peer. The upload id is filled in after
  // creation; the client and dataset names come back in the paused state.
  ResumedUpload() {
    fs::path archive = dir.path() / "archive.tgz";
    write_random_file(archive, 4 * part_bytes, 7);
    plan = {bucket,
            "acme/uploads/sales.tgz",
            "",
            archive.string(),
            4 * part_bytes,
            part_bytes,
            4,
            "acme",
            "sales"};
    auto id = client.create_multipart_upload(plan.bucket_name, plan.s3_key, "application/gzip");
    plan.upload_id = **id;
    std::string bytes = read_file(archive);
    // Parts go up in the order 3 then 1, so listed is not sorted by part number. Part n starts at
    // byte (n−1) × 5 MiB, so part 3 starts at 10 MiB.
    for (int n : {3, 1}) {
      auto etag = client.upload_part(plan.bucket_name, plan.s3_key, plan.upload_id, n,
                                     std::span(bytes.data() + (n - 1) * part_bytes, part_bytes));
      listed.push_back({n, **etag, part_bytes});
    }
  }
  Result<S3UploadResult> run() {
    return upload::upload_parts(client, plan, listed, pause,
                                [this](const UploadProgress& p) { events.push_back(p); });
  }
  // Returns this run's part uploads only. It keeps PUTs and drops the two sent by the constructor.
  std::vector<json::Value> puts_of_run() const {
    std::vector<json::Value> out;
    for (auto& r : s3.signed_requests())
      if (r["method"].as_string() == "PUT") out.push_back(r);
    out.erase(out.begin(), out.begin() + 2);  // the two set up above
    return out;
  }
};

// The loop sends only parts 2 and 4, in ascending order. It then completes with all four parts
// sorted by number, reusing the ETags saved for parts 1 and 3.
TEST(PartLoop, ResumeSendsOnlyTheMissingPartsAndCompletesInOrder) {
  ResumedUpload up;
  auto result = up.run();
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->success);
  EXPECT_EQ(result->total_bytes_uploaded, 4 * part_bytes);
  EXPECT_EQ(up.s3.object(bucket, up.plan.s3_key), read_file(up.plan.archive_path));

  auto puts = up.puts_of_run();
  ASSERT_EQ(puts.size(), 2u);
  EXPECT_EQ(puts[0]["query"]["partNumber"].as_string(), "2");
  EXPECT_EQ(puts[1]["query"]["partNumber"].as_string(), "4");
  json::Value complete = up.s3.signed_requests().back();
  ASSERT_EQ(complete["method"].as_string(), "POST");
  const auto& parts = complete["parts"].as_array();
  ASSERT_EQ(parts.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(parts[i].as_array()[0].as_u64(), i + 1);
  // listed[1] holds part 1, because the constructor listed part 3 first.
  EXPECT_EQ(parts[0].as_array()[1].as_string(), up.listed[1].e_tag);  // saved ETag of part 1
  EXPECT_EQ(parts[2].as_array()[1].as_string(), up.listed[0].e_tag);  // and of part 3

  // The counter starts with the listed parts; no event for them.
  ASSERT_EQ(up.events.size(), 4u);
  EXPECT_EQ(up.events[0].status, "uploading");
  EXPECT_EQ(up.events[0].current_part, 2u);
  // After part 2 the count is 15 of 20 MiB (parts 1, 2 and 3), which is the 75 percent checked
  // next.
  EXPECT_EQ(up.events[0].uploaded_bytes, 3 * part_bytes);
  EXPECT_EQ(up.events[0].percentage, 75.0);
  EXPECT_EQ(up.events[1].current_part, 4u);
  EXPECT_EQ(up.events[2].status, "completing");
  EXPECT_EQ(up.events[3].status, "completed");
  EXPECT_EQ(up.events[3].uploaded_bytes, 4 * part_bytes);
}

// The callback raises the flag on the first "uploading" event. Part 2 is done by then, so the loop
// stops before part 4, and the saved order is the handed-in 3, 1 followed by this run's 2.
TEST(PartLoop, PauseKeepsTheHandedInOrderThenThisRunsParts) {
  ResumedUpload up;
  upload::PauseFlag pause = up.pause;
  auto result =
      upload::upload_parts(up.client, up.plan, up.listed, pause, [&](const UploadProgress& p) {
        up.events.push_back(p);
        if (p.status == "uploading") pause->store(true);
      });
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(result->success);
  // A pause is neither a success nor an error.
  EXPECT_FALSE(result->error);
  EXPECT_EQ(result->s3_uri, "s3://" + bucket + "/" + up.plan.s3_key);
  EXPECT_EQ(result->total_bytes_uploaded, 3 * part_bytes);
  ASSERT_EQ(up.events.size(), 2u);
  EXPECT_EQ(up.events[1].status, "paused");
  // The paused event names part 4, the part that was not sent, and reports zero speed.
  EXPECT_EQ(up.events[1].current_part, 4u);
  EXPECT_EQ(up.events[1].speed_bytes_per_sec, 0u);

  auto state = deserialize_s3_upload_state(*result->paused_state);
  ASSERT_TRUE(state) << state.error();
  std::vector<std::int32_t> order;
  for (auto& p : state->completed_parts) order.push_back(p.part_number);
  EXPECT_EQ(order, (std::vector<std::int32_t>{3, 1, 2}));
  EXPECT_EQ(state->client_id, "acme");
  EXPECT_EQ(state->dataset_name, "sales");
  EXPECT_EQ(state->part_size, part_bytes);
  // The timestamp is written with an explicit +00:00 offset.
  EXPECT_TRUE(state->created_at.ends_with("+00:00")) << state->created_at;
}

TEST(PartLoop, FlagAndListEdgeCases) {
  {
    SCOPED_TRACE("flag set before the loop: nothing sent, paused at the first unlisted part");
    ResumedUpload up;
    up.pause->store(true);
    auto result = up.run();
    ASSERT_TRUE(result) << result.error();
    EXPECT_FALSE(result->success);
    // Only the two listed parts count, which is 10 MiB.
    EXPECT_EQ(result->total_bytes_uploaded, 2 * part_bytes);
    ASSERT_EQ(up.events.size(), 1u);
    EXPECT_EQ(up.events[0].status, "paused");
    EXPECT_EQ(up.events[0].current_part, 2u);
    EXPECT_EQ(up.events[0].uploaded_bytes, 2 * part_bytes);
    EXPECT_TRUE(up.puts_of_run().empty());
    auto state = deserialize_s3_upload_state(*result->paused_state);
    ASSERT_TRUE(state);
    // The saved state holds the listed parts unchanged and in their original order.
    EXPECT_EQ(state->completed_parts, up.listed);
  }
  {
    SCOPED_TRACE("flag set and the archive gone: the open comes first");
    ResumedUpload up;
    up.pause->store(true);
    // The archive is opened before the flag is read, so a missing file is an error even though the
    // upload is paused.
    up.plan.archive_path += ".gone";
    auto result = up.run();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Failed to open archive: No such file or directory (os error 2)");
  }
  {
    SCOPED_TRACE("every part listed: the flag is not looked at, the upload completes");
    ResumedUpload up;
    // The plan shrinks to three parts, and part 2 is uploaded here, so every part is already
    // listed.
    up.plan.total_parts = 3;
    up.plan.total_bytes = 3 * part_bytes;
    std::string bytes = read_file(up.plan.archive_path);
    auto etag = up.client.upload_part(bucket, up.plan.s3_key, up.plan.upload_id, 2,
                                      std::span(bytes.data() + part_bytes, part_bytes));
    up.listed.push_back({2, **etag, part_bytes});
    up.pause->store(true);
    auto result = up.run();
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->success);
    EXPECT_EQ(up.s3.object(bucket, up.plan.s3_key), bytes.substr(0, 3 * part_bytes));
    // With nothing to send, only the completing and completed events occur.
    ASSERT_EQ(up.events.size(), 2u);
    EXPECT_EQ(up.events[0].status, "completing");
  }
  {
    SCOPED_TRACE("archive shorter than the plan: the part reaching past its end fails");
    ResumedUpload up;
    // The archive now holds 5 MiB + 100 bytes. Part 2 spans 5 to 10 MiB, so reading it runs out
    // after 100 bytes, before any PUT is sent.
    fs::resize_file(up.plan.archive_path, part_bytes + 100);
    auto result = up.run();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Failed to read part 2 from archive: failed to fill whole buffer");
    EXPECT_TRUE(up.puts_of_run().empty());
  }
}

}  // namespace
}  // namespace dv::test
