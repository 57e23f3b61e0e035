/*
 * Checks the records exchanged with the upload service and those kept for direct S3 multipart
 * uploads. These cover request bodies written with a fixed key order, reply bodies read in object
 * or positional array form, and progress and result output. They also cover saved upload state
 * that must read back equal, and the S3 limits on part size and part count. Readers built on
 * read_text give positioned errors and read_value ones do not. Range checks made after the fields
 * are read give messages with no position at all.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "model/uploads.h"
#include "record_test_util.h"

namespace dv {
namespace {

using testing::Case;

TEST(UploadServiceMessages, BodiesAndReplies) {
  // total_size is written only when set: empty omits the key, while 0 is written.
  EXPECT_EQ(serialize_initiate_upload_request({"acme", "ds.tgz", {}}),
            R"({"client_id":"acme","filename":"ds.tgz"})");
  EXPECT_EQ(serialize_initiate_upload_request({"acme", "ds.tgz", 0}),
            R"({"client_id":"acme","filename":"ds.tgz","total_size":0})");
  EXPECT_EQ(serialize_part_url_request({1, 10485760}), R"({"part_number":1,"part_size":10485760})");
  // Quotes inside an etag are escaped, and the parts keep the given order.
  EXPECT_EQ(
      serialize_complete_upload_request({"u1", "k/ds.tgz", {{1, "\"e1\""}, {2, "e2"}}}),
      R"({"upload_id":"u1","object_key":"k/ds.tgz","parts":[{"part_number":1,"etag":"\"e1\""},{"part_number":2,"etag":"e2"}]})");
  EXPECT_EQ(serialize_complete_upload_request({"u1", "k", {}}),
            R"({"upload_id":"u1","object_key":"k","parts":[]})");

  // The array form takes url, part number and upload id in that order. part_number is a u32, so
  // 4294967295 reads and 4294967296 does not.
  auto presigned = [](std::string_view t) {
    return testing::read_text<PresignedUrlResponse>(t, [](const auto& r) {
      return r.presigned_url + "|" + std::to_string(r.part_number) + "|" + r.upload_id;
    });
  };
  Case presigned_cases[] = {
      {"keys in any order",
       R"({"upload_id":"u","part_number":4294967295,"presigned_url":"https://s/p?x=1"})",
       "https://s/p?x=1|4294967295|u"},
      {"array, address first", R"(["https://s/p",2,"u"])", "https://s/p|2|u"},
      {"array of four", R"(["https://s/p",2,"u",1])",
       "ERR trailing characters at line 1 column 22"},
      {"part number beyond u32", R"({"part_number":4294967296})",
       "ERR invalid value: integer `4294967296`, expected u32 at line 1 column 25"},
      {"part number -1", R"({"part_number":-1})",
       "ERR invalid value: integer `-1`, expected u32 at line 1 column 17"},
      {"part number 1.0", R"({"part_number":1.0})",
       "ERR invalid type: floating point `1.0`, expected u32 at line 1 column 18"},
  };
  for (const auto& c : presigned_cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(presigned(c.in), c.out);
  }

  // Parts may be objects or three-element arrays within one list, and size is a u64 up to
  // 18446744073709551615.
  auto status = [](std::string_view t) {
    return testing::read_text<StatusResponse>(t, [](const auto& r) {
      std::string s = r.upload_id;
      for (const auto& p : r.uploaded_parts)
        s += "|" + std::to_string(p.part_number) + ":" + p.etag + ":" + std::to_string(p.size);
      return s;
    });
  };
  Case status_cases[] = {
      {"no parts", R"({"upload_id":"u","uploaded_parts":[]})", "u"},
      {"parts",
       R"({"uploaded_parts":[{"part_number":1,"etag":"e","size":18446744073709551615},[2,"f",3]],"upload_id":"u"})",
       "u|1:e:18446744073709551615|2:f:3"},
      {"parts null", R"({"upload_id":"u","uploaded_parts":null})",
       "ERR invalid type: null, expected a sequence at line 1 column 38"},
      {"part without size", R"({"upload_id":"u","uploaded_parts":[{"part_number":1,"etag":"e"}]})",
       "ERR missing field `size` at line 1 column 63"},
  };
  for (const auto& c : status_cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(status(c.in), c.out);
  }

  // Unknown keys such as extra are ignored. A missing field is reported once the object closes, so
  // its column, 52, is the closing brace.
  auto complete = deserialize_complete_upload_response(
      R"({"location":"https://b/k","bucket_name":"b","object_key":"k","upload_id":"u","extra":[1]})");
  ASSERT_TRUE(complete);
  EXPECT_EQ(complete->location, "https://b/k");
  EXPECT_EQ(deserialize_complete_upload_response(
                R"({"bucket_name":"b","object_key":"k","upload_id":"u"})")
                .error(),
            "missing field `location` at line 1 column 52");
  EXPECT_EQ(deserialize_initiate_upload_response(R"(["u","b"])").error(),
            "invalid length 2, expected struct InitiateUploadResponse with 3 elements at line 1 "
            "column 9");
}

TEST(UploadProgress, Writing) {
  // Fields by position: upload id, total and uploaded bytes, current and total parts, status,
  // percentage, speed, eta. percentage is a double written as 50.0, and a NaN percentage is
  // written as null.
  UploadProgress p{"u1", 100, 50, 1, 2, "uploading", 50, 0, 0};
  EXPECT_EQ(
      serialize_backend_upload_progress(p),
      R"({"upload_id":"u1","total_bytes":100,"uploaded_bytes":50,"current_part":1,"total_parts":2,"status":"uploading","percentage":50.0,"speed_bytes_per_sec":0,"eta_seconds":0})");
  p.percentage = std::nan("");
  p.status = "completing";
  // The S3 variant puts the same payload text in an event named upload-progress.
  auto event = serialize_s3_upload_progress(p);
  EXPECT_EQ(event.name, "upload-progress");
  EXPECT_EQ(
      event.payload,
      R"({"upload_id":"u1","total_bytes":100,"uploaded_bytes":50,"current_part":1,"total_parts":2,"status":"completing","percentage":null,"speed_bytes_per_sec":0,"eta_seconds":0})");
}

TEST(BackendUploadState, RoundTripDefaultsAndLimits) {
  BackendUploadState state{"u1",     "b", "c/d/ds.tgz", "https://api", "C:\\a\\ds.tgz",
                           25000000, 3,   "acme",       "ds"};
  const std::string text = serialize_backend_upload_state(state);
  EXPECT_EQ(
      text,
      R"({"upload_id":"u1","bucket_name":"b","object_key":"c/d/ds.tgz","api_url":"https://api","archive_path":"C:\\a\\ds.tgz","total_bytes":25000000,"total_parts":3,"client_id":"acme","dataset_name":"ds"})");
  // Reading the written text must give back a state equal to the original.
  auto back = deserialize_backend_upload_state(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, state);
  // Keys may come in any order, and unknown ones such as s3_key are ignored.
  auto reordered = deserialize_backend_upload_state(
      R"({"dataset_name":"ds","client_id":"acme","total_parts":3,"total_bytes":25000000,"archive_path":"C:\\a\\ds.tgz","api_url":"https://api","object_key":"c/d/ds.tgz","bucket_name":"b","upload_id":"u1","s3_key":null})");
  ASSERT_TRUE(reordered);
  EXPECT_EQ(*reordered, state);

  auto read = [](std::string_view t) {
    auto r = deserialize_backend_upload_state(t);
    // Brackets make the two defaulted fields visible even when they read as empty.
    return r ? "[" + r->client_id + "][" + r->dataset_name + "]" : "ERR " + r.error();
  };
  // Seven elements cover the required fields. client_id and dataset_name, the last two, default to
  // empty, so seven or eight elements read while six fail. The limit of 10000 on total_parts is
  // reported without a position, unlike the u32 range error from the reader.
  const std::string seven = R"(["u","b","k","a","p",1,1)";
  Case cases[] = {
      {"older state without client and dataset",
       R"({"upload_id":"u","bucket_name":"b","object_key":"k","api_url":"a","archive_path":"p","total_bytes":1,"total_parts":1})",
       "[][]"},
      {"seven elements", seven + "]", "[][]"},
      {"eight elements", seven + R"(,"c"])", "[c][]"},
      {"six elements", R"(["u","b","k","a","p",1])",
       "ERR invalid length 6, expected struct BackendUploadState with 9 elements at line 1 column "
       "23"},
      {"ten elements", seven + R"(,"c","d",1])", "ERR trailing characters at line 1 column 34"},
      {"client null", seven + ",null]",
       "ERR invalid type: null, expected a string at line 1 column 29"},
      {"without api_url",
       R"({"upload_id":"u","bucket_name":"b","object_key":"k","archive_path":"p","total_bytes":1,"total_parts":1})",
       "ERR missing field `api_url` at line 1 column 103"},
      {"total_parts beyond u32", R"({"total_parts":4294967296})",
       "ERR invalid value: integer `4294967296`, expected u32 at line 1 column 25"},
      {"more parts than S3 takes", R"(["u","b","k","a","p",1,10001])",
       "ERR total_parts 10001 exceeds S3's limit of 10000 parts"},
      {"a string", R"("x")",
       "ERR invalid type: string \"x\", expected struct BackendUploadState at line 1 column 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read(c.in), c.out);
  }
  // Gives the 0-based index of a field name, dataset_name being the ninth, and nullopt for names
  // not in the record.
  EXPECT_EQ(match_backend_upload_state_field("dataset_name"), 8u);
  EXPECT_EQ(match_backend_upload_state_field("s3_key"), std::nullopt);
}

TEST(BackendUploadResult, Writing) {
  BackendUploadState state{"u1", "b", "k", "https://api", "p", 1, 1, "acme", "ds"};
  // error and paused_state are written as null when empty. A paused_state holds saved state as
  // JSON text, so it appears as one escaped string.
  EXPECT_EQ(
      serialize_backend_upload_result({true, "u1", "https://b/k", 10, {}, {}}),
      R"({"success":true,"upload_id":"u1","location":"https://b/k","total_bytes":10,"error":null,"paused_state":null})");
  EXPECT_EQ(
      serialize_backend_upload_result(
          {false, "u1", "", 10, "Upload paused by user", serialize_backend_upload_state(state)}),
      R"({"success":false,"upload_id":"u1","location":"","total_bytes":10,"error":"Upload paused by user","paused_state":"{\"upload_id\":\"u1\",\"bucket_name\":\"b\",\"object_key\":\"k\",\"api_url\":\"https://api\",\"archive_path\":\"p\",\"total_bytes\":1,\"total_parts\":1,\"client_id\":\"acme\",\"dataset_name\":\"ds\"}"})");
}

// Credentials in object form with all eight keys; refresh_token is present but empty.
const std::string creds =
    R"({"access_token":"a","id_token":"i","refresh_token":"","aws_access_key_id":"AKIA","aws_secret_access_key":"s","aws_session_token":"t","region":"eu-west-2","client_id":"acme"})";

TEST(DirectUploadRecords, ConfigAndCredentials) {
  auto read = [](std::string_view t) {
    return testing::read_value<S3UploadConfig>(t, [](const S3UploadConfig& c) {
      const auto& k = c.cognito_credentials;
      return c.archive_path + "|" + c.bucket_name + "|" + c.client_id + "|" + c.dataset_name + "|" +
             testing::opt(c.part_size_mb) + "|" + k.access_token.reveal() + "," +
             k.id_token.reveal() + "," + k.refresh_token.reveal() + "," + k.aws_access_key_id +
             "," + k.aws_secret_access_key.reveal() + "," + k.aws_session_token.reveal() + "," +
             k.region + "," + k.client_id;
    });
  };
  const std::string head =
      R"({"archive_path":"p.tgz","bucket_name":"b","client_id":"acme","dataset_name":"ds","cognito_credentials":)";
  // The four required text fields and the credentials by position, left open for the optional
  // part_size_mb.
  const std::string five = R"(["p.tgz","b","acme","ds",)" + creds;
  // part_size_mb is an optional u64 read without a range check, so 0 is accepted here and only
  // refused by s3_part_size_bytes, while -1 fails as u64. The array form needs all six elements,
  // the last possibly null. Credentials also read as an eight-element array.
  Case cases[] = {
      {"without part size", head + creds + "}", "p.tgz|b|acme|ds|-|a,i,,AKIA,s,t,eu-west-2,acme"},
      {"part size null", head + creds + R"(,"part_size_mb":null})",
       "p.tgz|b|acme|ds|-|a,i,,AKIA,s,t,eu-west-2,acme"},
      {"part size 5", head + creds + R"(,"part_size_mb":5})",
       "p.tgz|b|acme|ds|5|a,i,,AKIA,s,t,eu-west-2,acme"},
      {"part size zero is read", head + creds + R"(,"part_size_mb":0})",
       "p.tgz|b|acme|ds|0|a,i,,AKIA,s,t,eu-west-2,acme"},
      {"part size -1", head + creds + R"(,"part_size_mb":-1})",
       "ERR invalid value: integer `-1`, expected u64"},
      {"five elements", five + "]",
       "ERR invalid length 5, expected struct S3UploadConfig with 6 elements"},
      {"six elements, last null", five + ",null]",
       "p.tgz|b|acme|ds|-|a,i,,AKIA,s,t,eu-west-2,acme"},
      {"seven elements", five + ",null,1]",
       "ERR invalid length 7, expected fewer elements in array"},
      {"empty credentials", head + R"(["","","","","","","",""]})", "p.tgz|b|acme|ds|-|,,,,,,,"},
      {"credentials without refresh token",
       head +
           R"({"access_token":"a","id_token":"i","aws_access_key_id":"k","aws_secret_access_key":"s","aws_session_token":"t","region":"r","client_id":"c"}})",
       "ERR missing field `refresh_token`"},
      {"credentials in camelCase", head + R"({"accessToken":"a","idToken":"i"}})",
       "ERR missing field `access_token`"},
      {"credentials a number", head + "7}",
       "ERR invalid type: integer `7`, expected struct CognitoCredentials"},
      {"credentials null", head + "null}",
       "ERR invalid type: null, expected struct CognitoCredentials"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read(c.in), c.out);
  }
  // extract_s3_upload_config_arg reads key config for command start_s3_upload and wraps the field
  // error.
  EXPECT_EQ(extract_s3_upload_config_arg(testing::val(R"({"config":"x"})")).error(),
            "invalid args `config` for command `start_s3_upload`: invalid type: string \"x\", "
            "expected struct S3UploadConfig");
  EXPECT_EQ(json::extract_arg<CognitoCredentials>(testing::val(R"({"cognitoCredentials":[]})"),
                                                  "abort_s3_upload", "cognitoCredentials")
                .error(),
            "invalid args `cognitoCredentials` for command `abort_s3_upload`: invalid length 0, "
            "expected struct CognitoCredentials with 8 elements");
}

// s3_part_size_bytes turns an optional MiB count into bytes: none gives the default 10485760, and
// 5 gives 5 × 1048576 = 5242880. Counts outside 5 to 5120 are refused. 17592186044416 is 2^44,
// whose byte count 2^64 would not fit a u64, and it gets the same range message.
TEST(DirectUploadRecords, PartSizesAndCounts) {
  struct {
    const char* name;
    std::optional<std::uint64_t> mb;
    std::string out;
  } sizes[] = {
      {"none", std::nullopt, "10485760"},
      {"5 MiB", 5, "5242880"},
      {"5 GiB", 5120, "5368709120"},
      {"zero", 0, "ERR part_size_mb 0 is outside S3's part sizes of 5 to 5120 MiB"},
      {"4 MiB", 4, "ERR part_size_mb 4 is outside S3's part sizes of 5 to 5120 MiB"},
      {"over 5 GiB", 5121, "ERR part_size_mb 5121 is outside S3's part sizes of 5 to 5120 MiB"},
      {"bytes would overflow", 17592186044416u,
       "ERR part_size_mb 17592186044416 is outside S3's part sizes of 5 to 5120 MiB"},
  };
  for (const auto& s : sizes) {
    SCOPED_TRACE(s.name);
    auto r = s3_part_size_bytes(s.mb);
    EXPECT_EQ(r ? std::to_string(*r) : "ERR " + r.error(), s.out);
  }
  // s3_part_count rounds up and gives at least one part: 10485761 bytes in 5242880-byte parts need
  // 3, and an empty archive still needs 1. 52428800000 bytes is exactly 10000 parts, and one more
  // byte needs 10001, which is refused. A part size outside the byte range, 0 here, is refused
  // instead of divided by.
  struct {
    const char* name;
    std::uint64_t total, part;
    std::string out;
  } counts[] = {
      {"empty archive", 0, 5242880, "1"},
      {"exact parts", 10485760, 5242880, "2"},
      {"one byte over", 10485761, 5242880, "3"},
      {"ten thousand parts", 52428800000, 5242880, "10000"},
      {"one part too many", 52428800001, 5242880,
       "ERR an archive of 52428800001 bytes needs 10001 parts of 5242880 bytes, beyond S3's "
       "limit of 10000 parts"},
      {"part size zero", 10, 0,
       "ERR part_size 0 is outside S3's part sizes of 5242880 to 5368709120 bytes"},
  };
  for (const auto& c : counts) {
    SCOPED_TRACE(c.name);
    auto r = s3_part_count(c.total, c.part);
    EXPECT_EQ(r ? std::to_string(*r) : "ERR " + r.error(), c.out);
  }
}

TEST(DirectUploadRecords, StateRoundTripAndLimits) {
  // Eleven fields by position. Completed parts hold number, etag and size, and created_at is kept
  // as plain text.
  S3UploadState state{"mpu-1",
                      "b",
                      "acme/ds/2025.tgz",
                      "/tmp/ds.tgz",
                      10485760,
                      25000000,
                      {{1, "\"etag-1\"", 10485760}, {2, "\"etag-2\"", 10485760}},
                      3,
                      "acme",
                      "ds",
                      "2025-03-04T10:15:30.123+00:00"};
  const std::string text = serialize_s3_upload_state(state);
  // Written in field order, with the etag key spelt e_tag.
  EXPECT_EQ(
      text,
      R"({"upload_id":"mpu-1","bucket_name":"b","s3_key":"acme/ds/2025.tgz","archive_path":"/tmp/ds.tgz","part_size":10485760,"total_bytes":25000000,"completed_parts":[{"part_number":1,"e_tag":"\"etag-1\"","size":10485760},{"part_number":2,"e_tag":"\"etag-2\"","size":10485760}],"total_parts":3,"client_id":"acme","dataset_name":"ds","created_at":"2025-03-04T10:15:30.123+00:00"})");
  auto back = deserialize_s3_upload_state(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, state);
  // An unknown key appended before the closing brace is ignored.
  auto extra = deserialize_s3_upload_state(text.substr(0, text.size() - 1) + R"(,"api_url":1})");
  ASSERT_TRUE(extra);
  EXPECT_EQ(*extra, state);
  state.completed_parts.clear();
  // An empty parts list is written as [] rather than left out, and still reads back equal.
  EXPECT_NE(serialize_s3_upload_state(state).find(R"("completed_parts":[])"), std::string::npos);
  back = deserialize_s3_upload_state(serialize_s3_upload_state(state));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, state);

  // A state with every key, `parts` standing in for the completed_parts list.
  auto with = [](std::string_view part_size, std::string_view parts, std::string_view total,
                 std::string_view created = R"("created_at":"not a time")") {
    // Builds a full object around the three values under test. created defaults to text that is
    // not a time, and passing another key instead drops created_at.
    return R"({"upload_id":"u","bucket_name":"b","s3_key":"k","archive_path":"p","part_size":)" +
           std::string(part_size) + R"(,"total_bytes":1,"completed_parts":)" + std::string(parts) +
           R"(,"total_parts":)" + std::string(total) + R"(,"client_id":"c","dataset_name":"d",)" +
           std::string(created) + "}";
  };
  auto read = [](std::string_view t) {
    auto r = deserialize_s3_upload_state(t);
    return r ? "ok " + r->created_at : "ERR " + r.error();
  };
  const std::string no_created = with("5242880", "[]", "1", R"("x":0)");
  // created_at accepts any text. After reading, part numbers in completed_parts must lie in 1 to
  // 10000, part_size in 5242880 to 5368709120 bytes, and total_parts at most 10000, each reported
  // without position. Reader errors such as a part number beyond i32 keep line and column. A
  // missing created_at is noticed at the closing brace, the text's last column.
  Case cases[] = {
      {"any created_at text", with("5242880", R"([[10000,"e",1]])", "10000"), "ok not a time"},
      {"without created_at", no_created,
       "ERR missing field `created_at` at line 1 column " + std::to_string(no_created.size())},
      {"part number 0", with("5242880", R"([[1,"e",1],[0,"e",1]])", "2"),
       "ERR part number 0 in completed_parts is outside 1 to 10000"},
      {"part number -1", with("5242880", R"([{"part_number":-1,"e_tag":"e","size":1}])", "2"),
       "ERR part number -1 in completed_parts is outside 1 to 10000"},
      {"part number 10001", with("5242880", R"([[10001,"e",1]])", "2"),
       "ERR part number 10001 in completed_parts is outside 1 to 10000"},
      {"part number beyond i32", with("5242880", R"([[2147483648,"e",1]])", "2"),
       "ERR invalid value: integer `2147483648`, expected i32 at line 1 column 133"},
      {"part size -1", with("5242880", R"([[1,"e",-1]])", "2"),
       "ERR invalid value: integer `-1`, expected u64 at line 1 column 131"},
      {"part size zero", with("0", "[]", "1"),
       "ERR part_size 0 is outside S3's part sizes of 5242880 to 5368709120 bytes"},
      {"part size over 5 GiB", with("5368709121", "[]", "1"),
       "ERR part_size 5368709121 is outside S3's part sizes of 5242880 to 5368709120 bytes"},
      {"more parts than S3 takes", with("5242880", "[]", "10001"),
       "ERR total_parts 10001 exceeds S3's limit of 10000 parts"},
      {"eleven-element array", R"(["u","b","k","p",5242880,1,[],1,"c","d","t"])", "ok t"},
      {"ten-element array", R"(["u","b","k","p",5242880,1,[],1,"c","d"])",
       "ERR invalid length 10, expected struct S3UploadState with 11 elements at line 1 column 40"},
      {"twelve-element array", R"(["u","b","k","p",5242880,1,[],1,"c","d","t",1])",
       "ERR trailing characters at line 1 column 45"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read(c.in), c.out);
  }
  // A single part record keeps the plain i32 rule.
  auto part = deserialize_completed_part_info(R"([-1,"e",0])");
  ASSERT_TRUE(part);
  // Read on its own, the part keeps -1, and writing it back uses object form with the key e_tag.
  EXPECT_EQ(part->part_number, -1);
  EXPECT_EQ(serialize_completed_part_info(*part), R"({"part_number":-1,"e_tag":"e","size":0})");
}

TEST(DirectUploadRecords, ResultWriting) {
  // error is written as null when empty, and paused_state, given as raw state text, is written as
  // one escaped string.
  EXPECT_EQ(
      serialize_s3_upload_result({true, "k", "s3://b/k", "u", {}, 25, {}}),
      R"({"success":true,"s3_key":"k","s3_uri":"s3://b/k","upload_id":"u","error":null,"total_bytes_uploaded":25,"paused_state":null})");
  EXPECT_EQ(
      serialize_s3_upload_result({false, "k", "s3://b/k", "u", {}, 5, R"({"s3_key":"k"})"}),
      R"({"success":false,"s3_key":"k","s3_uri":"s3://b/k","upload_id":"u","error":null,"total_bytes_uploaded":5,"paused_state":"{\"s3_key\":\"k\"}"})");
}

}  // namespace
}  // namespace dv
