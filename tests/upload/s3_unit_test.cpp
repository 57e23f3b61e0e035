// The pure pieces of direct uploads: the request signer against AWS's
// published Signature Version 4 examples, object keys, and the speed and
// remaining time of progress events.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "upload/s3_client.h"
#include "upload/s3_keys.h"
#include "upload/s3_upload.h"
#include "upload/sigv4.h"

namespace dv::upload {
namespace {

constexpr const char* empty_sha256 =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// The examples of AWS's S3 documentation for header-signed requests with
// the documentation's example credentials, date and bucket.
TEST(SigV4, PublishedExamples) {
  struct Case {
    const char* name;
    sigv4::Request request;
    const char* signature;
  };
  const std::string host = "examplebucket.s3.amazonaws.com";
  const std::string date = "20130524T000000Z";
  const Case cases[] = {
      {"GET object with a range",
       {"GET",
        "/test.txt",
        "",
        {{"Host", host},
         {"Range", "bytes=0-9"},
         {"x-amz-content-sha256", empty_sha256},
         {"x-amz-date", date}},
        empty_sha256},
       "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"},
      {"PUT object: encoded path, payload hash, extra signed headers",
       {"PUT",
        sigv4::uri_encode("/test$file.text", true),
        "",
        {{"Host", host},
         {"Date", "Fri, 24 May 2013 00:00:00 GMT"},
         {"x-amz-date", date},
         {"x-amz-storage-class", "REDUCED_REDUNDANCY"},
         {"x-amz-content-sha256", sigv4::sha256_hex("Welcome to Amazon S3.")}},
        sigv4::sha256_hex("Welcome to Amazon S3.")},
       "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd"},
      {"sub-resource without a value",
       {"GET",
        "/",
        sigv4::canonical_query({{"lifecycle", ""}}),
        {{"Host", host}, {"x-amz-date", date}, {"x-amz-content-sha256", empty_sha256}},
        empty_sha256},
       "fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543"},
      {"query parameters sorted by name",
       {"GET",
        "/",
        sigv4::canonical_query({{"prefix", "J"}, {"max-keys", "2"}}),
        {{"Host", host}, {"x-amz-date", date}, {"x-amz-content-sha256", empty_sha256}},
        empty_sha256},
       "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7"},
  };
  Secret secret("wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY");
  sigv4::Credentials credentials{"AKIAIOSFODNN7EXAMPLE", &secret, "us-east-1"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string authorization = sigv4::sign(c.request, credentials, date);
    EXPECT_EQ(authorization,
              "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/"
              "aws4_request, SignedHeaders=" +
                  sigv4::signed_headers(c.request) + ", Signature=" + c.signature);
    EXPECT_EQ(authorization.find(secret.reveal()), std::string::npos);
  }
}

TEST(SigV4, UriEncodingKeepsOnlyUnreservedBytes) {
  EXPECT_EQ(sigv4::sha256_hex("Welcome to Amazon S3."),
            "44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072");
  EXPECT_EQ(sigv4::uri_encode("acme/uploads/Müller a+b~c_d.e-f.tgz", true),
            "acme/uploads/M%C3%BCller%20a%2Bb~c_d.e-f.tgz");
  EXPECT_EQ(sigv4::uri_encode("a/b", false), "a%2Fb");
  EXPECT_EQ(sigv4::canonical_query({{"uploadId", "x/y=z"}, {"partNumber", "2"}}),
            "partNumber=2&uploadId=x%2Fy%3Dz");
}

TEST(S3Address, HostAndPathOfEachRequest) {
  struct Case {
    const char* name;
    std::optional<std::string> endpoint;
    std::string region, bucket, key;
    std::string url;  // empty: refused as a request that cannot be made
    std::string host;
  };
  const Case cases[] = {
      {"bucket as host name", std::nullopt, "eu-west-2", "my-bucket", "acme/uploads/a b.tgz",
       "https://my-bucket.s3.eu-west-2.amazonaws.com/acme/uploads/a%20b.tgz",
       "my-bucket.s3.eu-west-2.amazonaws.com"},
      {"dotted bucket goes in the path", std::nullopt, "us-east-1", "my.bucket", "k",
       "https://s3.us-east-1.amazonaws.com/my.bucket/k", "s3.us-east-1.amazonaws.com"},
      {"upper-case bucket goes in the path", std::nullopt, "eu-west-2", "MyBucket", "k",
       "https://s3.eu-west-2.amazonaws.com/MyBucket/k", "s3.eu-west-2.amazonaws.com"},
      {"China regions", std::nullopt, "cn-north-1", "b-1", "k",
       "https://b-1.s3.cn-north-1.amazonaws.com.cn/k", "b-1.s3.cn-north-1.amazonaws.com.cn"},
      {"region that is no host label", std::nullopt, "eu west", "b-1", "k", "", ""},
      {"empty key", std::nullopt, "eu-west-2", "b-1", "", "", ""},
      {"endpoint setting: path form, port kept", "http://127.0.0.1:9000/", "eu-west-2", "b.1",
       "a/../b", "http://127.0.0.1:9000/b.1/a/../b", "127.0.0.1:9000"},
      {"endpoint setting over https", "https://storage.example:8443", "eu-west-2", "b", "k",
       "https://storage.example:8443/b/k", "storage.example:8443"},
      {"endpoint with a path of its own", "http://127.0.0.1:9000/base", "eu-west-2", "b", "k", "",
       ""},
      {"plain http off this machine", "http://storage.example", "eu-west-2", "b", "k", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto address = s3_address(S3Settings{c.endpoint}, c.region, c.bucket, c.key);
    if (c.url.empty()) {
      ASSERT_FALSE(address);
      EXPECT_EQ(address.error(), "failed to construct request");
      continue;
    }
    ASSERT_TRUE(address) << address.error();
    EXPECT_EQ(address->url, c.url);
    EXPECT_EQ(address->host, c.host);
    EXPECT_TRUE(c.url.ends_with(address->canonical_uri));
  }
}

TEST(ArchiveKey, SanitisesOneCharacterAtATime) {
  struct Case {
    const char* name;
    const char* input;
    const char* expected;
  };
  const Case cases[] = {
      {"ASCII punctuation and blanks", "Q3 report (final).csv", "Q3_report__final__csv"},
      {"underscore and slash", "a_b/c.d", "a_b_c_d"},
      {"non-ASCII letters stay", "Müller-Daten 2024", "Müller-Daten_2024"},
      {"letters without case", "日本語", "日本語"},
      {"alphabetic vowel sign stays", "कि", "कि"},
      {"a combining accent is no letter", "e\u0301", "e_"},
      {"decimal, letter and other numbers", "٣ Ⅻ ½", "٣_Ⅻ_½"},
      {"emoji and variation selector: two characters", "\U0001F600\uFE0F", "__"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = "kept:";
    sanitize_s3_key_part(c.input, out);
    EXPECT_EQ(out, std::string("kept:") + c.expected);
  }
}

TEST(ArchiveKey, ClientIdThenSanitisedNameThenOneUtcReading) {
  using namespace std::chrono;
  // 2025-03-07 14:05:09 UTC
  sys_seconds reading = sys_days{year{2025} / 3 / 7} + hours{14} + minutes{5} + seconds{9};
  EXPECT_EQ(build_archive_s3_key("acme", "Q3 report (final).csv", reading),
            "acme/uploads/Q3_report__final__csv_2025-03-07_14-05-09.tgz");
  EXPECT_EQ(build_archive_s3_key("org a/b", "", reading),
            "org a/b/uploads/_2025-03-07_14-05-09.tgz");
  // The last instant of a day keeps its own date with its time.
  auto late =
      sys_days{year{2024} / 12 / 31} + hours{23} + minutes{59} + seconds{59} + milliseconds{999};
  EXPECT_EQ(build_archive_s3_key("c", "d", time_point_cast<system_clock::duration>(late)),
            "c/uploads/d_2024-12-31_23-59-59.tgz");
}

TEST(DirectRate, SpeedAndRemainingTime) {
  struct Case {
    const char* name;
    std::uint64_t uploaded, total;
    double elapsed;
    std::uint64_t speed, eta;
  };
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  const Case cases[] = {
      {"whole seconds", 20971520, 52428800, 4.0, 5242880, 6},
      {"fraction of a second counts", 20971520, 26214400, 4.7, 4462025, 1},
      {"resumed counter over a short run", 31457280, 41943040, 2.0, 15728640, 0},
      {"no time elapsed", 100, 200, 0.0, 0, 0},
      {"speed beyond the integer range", 100, 200, 1e-300, max, 0},
      {"more counted than the archive holds", 300, 200, 1.0, 300, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DirectRate rate = direct_rate(c.uploaded, c.total, c.elapsed);
    EXPECT_EQ(rate.speed_bytes_per_sec, c.speed);
    EXPECT_EQ(rate.eta_seconds, c.eta);
  }
}

}  // namespace
}  // namespace dv::upload
