// Uploads through the upload service, end to end: the headless host
// against the upload-service and S3 stand-ins, as the uploads screen
// drives them (start, watch progress, pause, resume).
#include <gtest/gtest.h>

#include <set>

#include "model/json/writer.h"
#include "upload_support.h"

namespace dv::test {
namespace {

namespace fs = std::filesystem;
// Part size the uploads are expected to cut at, 10 MiB; the cases below derive their part lists
// from it, e.g. part_bytes + 1 bytes gives parts of 10485760 and 1.
constexpr std::uint64_t part_bytes = 10485760;

// Builds one protocol line for the host: a request object with a numeric id that the reply echoes,
// the command name and its args. Strings go through json_quoted, so paths with spaces stay valid
// JSON; client and dataset are fixed to "acme" and "sales", which the expected object keys and
// paused states below rely on.
std::string upload_call(int id, const std::string& api_url, const std::string& token,
                        const fs::path& archive) {
  return R"({"id":)" + std::to_string(id) +
         R"(,"cmd":"upload_to_s3_via_backend_api","args":{"apiUrl":)" + json_quoted(api_url) +
         R"(,"authToken":)" + json_quoted(token) + R"(,"archivePath":)" +
         json_quoted(archive.string()) + R"(,"clientId":"acme","datasetName":"sales"}})";
}

// The paused state is itself JSON text, so it is quoted again as a string argument rather than
// embedded as an object.
std::string resume_call(int id, const std::string& state, const std::string& token) {
  return R"({"id":)" + std::to_string(id) +
         R"(,"cmd":"resume_backend_api_upload_cmd","args":{"uploadStateJson":)" +
         json_quoted(state) + R"(,"authToken":)" + json_quoted(token) + "}}";
}

// The tests expect an "ok":null reply while the upload with this id runs and an error text once
// nothing is running.
std::string pause_call(int id, const std::string& upload_id) {
  return R"({"id":)" + std::to_string(id) + R"(,"cmd":"pause_s3_upload","args":{"uploadId":)" +
         json_quoted(upload_id) + "}}";
}

// Filters a peer's logged requests by path ending, in the order the peer logged them, e.g. "/part"
// picks every part-address request.
std::vector<json::Value> requests_to(const Peer& peer, const std::string& suffix) {
  std::vector<json::Value> out;
  for (auto& r : peer.requests())
    if (r["path"].as_string().ends_with(suffix)) out.push_back(r);
  return out;
}

// Gives a printable outcome for a reply, so error texts compare directly: the "err" string, a
// marker when no reply came, or the whole reply prefixed with "<ok>" on success, so a failed
// expectation shows what actually came back.
std::string err_of(HostSession& host, int id) {
  const json::Value* r = host.reply(id);
  if (!r) return "<no reply>";
  if (const json::Value* e = r->find("err")) return e->as_string();
  return "<ok> " + json::to_string(*r);
}

TEST(ServiceUpload, PartsAssembleIntoTheArchive) {
  struct Case {
    const char* name;
    std::uint64_t size;
    std::vector<std::uint64_t> parts;
  };
  // The cases sit on the edges of the cut: zero bytes gives no parts at all, exactly part_bytes
  // gives one, one byte over adds a 1-byte part, and 25 MiB + 7 gives 10 MiB, 10 MiB and 5 MiB +
  // 7.
  const Case cases[] = {
      {"empty archive: no part, empty part list", 0, {}},
      {"exactly one part", part_bytes, {part_bytes}},
      {"one byte more makes a second part", part_bytes + 1, {part_bytes, 1}},
      {"25 MiB and a bit", 25 * 1048576 + 7, {part_bytes, part_bytes, 5 * 1048576 + 7}},
  };
  // One folder serves all cases; each case overwrites the same archive, whose name has a space so
  // the filename is checked as sent unchanged.
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh peers per case, so request logs and counts start empty.
    Peers peers;
    fs::path archive = dir.path() / "sales archive.tar.gz";
    // The size doubles as the seed, so each case gets different bytes; the empty case writes an
    // empty file.
    write_random_file(archive, c.size, static_cast<unsigned>(c.size));
    HostSession host;
    // The token arrives with white space around it; only the trimmed token is sent.
    host.send(upload_call(1, peers.service.url(), "  " + peers.token + "\n", archive));
    // finish closes the host's input and reads to the end, so the whole upload has run and every
    // reply and event is in before the checks.
    ASSERT_EQ(host.finish(), 0);

    const json::Value* reply = host.reply(1);
    ASSERT_TRUE(reply && reply->find("ok")) << err_of(host, 1);
    json::Value ok = *reply->find("ok");
    EXPECT_TRUE(ok["success"].as_bool());
    EXPECT_EQ(ok["total_bytes"].as_u64(), c.size);
    EXPECT_TRUE(ok["error"].is_null());
    EXPECT_TRUE(ok["paused_state"].is_null());
    // The object the S3 peer assembled at the returned location must equal the archive byte for
    // byte, which shows every part landed in order.
    EXPECT_EQ(peers.object_at(ok["location"].as_string()), read_file(archive));
    // Neither the token nor a presigned address's signature reaches the console.
    EXPECT_EQ(host.console().find(peers.token), std::string::npos);
    EXPECT_EQ(host.console().find("Signature"), std::string::npos);

    // Every service request, initiate, part and complete alike, must carry the trimmed token as a
    // bearer header.
    auto service_log = peers.service.requests();
    for (auto& r : service_log)
      EXPECT_EQ(r["headers"]["authorization"].as_string(), "Bearer peer-token");
    auto initiate = requests_to(peers.service, "/initiate");
    ASSERT_EQ(initiate.size(), 1u);
    // The initiate body is compared as serialized text, so key order and the absence of extra keys
    // both matter.
    EXPECT_EQ(json::to_string(initiate[0]["body"]),
              R"({"client_id":"acme","filename":"sales archive.tar.gz","total_size":)" +
                  std::to_string(c.size) + "}");
    EXPECT_EQ(initiate[0]["headers"]["content-type"].as_string(), "application/json");

    // Part requests and PUTs follow the 10 MiB cut, one after another.
    auto part_requests = requests_to(peers.service, "/part");
    auto puts = peers.s3.requests();
    // Keeps only PUTs from the S3 log, dropping any other method the peer logged.
    std::erase_if(puts, [](json::Value& r) { return r["method"].as_string() != "PUT"; });
    ASSERT_EQ(part_requests.size(), c.parts.size());
    ASSERT_EQ(puts.size(), c.parts.size());
    std::string want_parts = "[";
    for (std::size_t i = 0; i < c.parts.size(); ++i) {
      // Part numbers start at 1, so index i maps to part i + 1.
      EXPECT_EQ(part_requests[i]["body"]["part_number"].as_u64(), i + 1);
      EXPECT_EQ(part_requests[i]["body"]["part_size"].as_u64(), c.parts[i]);
      EXPECT_EQ(puts[i]["size"].as_u64(), c.parts[i]);
      // The part goes out with no header of ours: no token, no content type.
      EXPECT_EQ(puts[i]["headers"].find("authorization"), nullptr);
      EXPECT_EQ(puts[i]["headers"].find("content-type"), nullptr);
      EXPECT_EQ(puts[i]["headers"].find("expect"), nullptr);
      // Commas go only between entries, e.g. two parts give "[{...},{...}]".
      if (i) want_parts += ",";
      // ETags are stored without the quotes S3 puts around them.
      want_parts += R"({"etag":")" + puts[i]["md5"].as_string() + R"(","part_number":)" +
                    std::to_string(i + 1) + "}";
    }
    want_parts += "]";
    // The complete call must list every part in order with the ETag the storage returned for it,
    // which the S3 peer logs as "md5".
    auto complete = requests_to(peers.service, "/complete");
    ASSERT_EQ(complete.size(), 1u);
    EXPECT_EQ(json::to_string(complete[0]["body"]["parts"]), want_parts);

    // Progress: initiating, one uploading per part with running totals, completed.
    auto events = host.events();
    // One initiating event, one per part and one completed, so the empty archive gets exactly two
    // events.
    ASSERT_EQ(events.size(), c.parts.size() + 2);
    std::uint32_t total_parts = static_cast<std::uint32_t>(c.parts.size());
    std::string upload_id = ok["upload_id"].as_string();
    // The first event is compared as full text: zero progress, but totals already known and the
    // same upload id as the final reply, so the id is fixed before any part goes out.
    EXPECT_EQ(json::to_string(events.front()),
              R"({"current_part":0,"eta_seconds":0,"percentage":0.0,"speed_bytes_per_sec":0,)"
              R"("status":"initiating","total_bytes":)" +
                  std::to_string(c.size) + R"(,"total_parts":)" + std::to_string(total_parts) +
                  R"(,"upload_id":")" + upload_id + R"(","uploaded_bytes":0})");
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < c.parts.size(); ++i) {
      json::Value& e = events[i + 1];
      sum += c.parts[i];
      EXPECT_EQ(e["status"].as_string(), "uploading");
      EXPECT_EQ(e["current_part"].as_u64(), i + 1);
      EXPECT_EQ(e["uploaded_bytes"].as_u64(), sum);
      // Percentages are running bytes over the total times 100, e.g. for part_bytes + 1 the first
      // uploading event shows 10485760 / 10485761 * 100; the empty case never enters this loop, so
      // no division by zero happens here.
      EXPECT_DOUBLE_EQ(e["percentage"].as_f64(), static_cast<double>(sum) / c.size * 100);
    }
    // The last event reports the final part number, 100 percent and all bytes; for the empty
    // archive current_part and total_parts are both 0.
    EXPECT_EQ(json::to_string(events.back()),
              R"({"current_part":)" + std::to_string(total_parts) +
                  R"(,"eta_seconds":0,"percentage":100.0,"speed_bytes_per_sec":0,)"
                  R"("status":"completed","total_bytes":)" +
                  std::to_string(c.size) + R"(,"total_parts":)" + std::to_string(total_parts) +
                  R"(,"upload_id":")" + upload_id + R"(","uploaded_bytes":)" +
                  std::to_string(c.size) + "}");
  }
}

TEST(ServiceUpload, PauseThenResumeFinishesTheUpload) {
  TempDir dir;
  // Slow parts, so that the pause lands while a part is in flight.
  Peers peers({}, {"--delay", "put=0.4"});
  fs::path archive = dir.path() / "a.tar.gz";
  // Four full parts plus 12345 bytes make a short fifth part.
  const std::uint64_t size = 4 * part_bytes + 12345;  // 5 parts
  write_random_file(archive, size, 7);

  HostSession host;
  host.send(upload_call(1, peers.service.url(), peers.token, archive));
  std::string upload_id;
  // Skips lines until the first uploading event, which carries the upload id the pause needs.
  ASSERT_TRUE(host.read_until([&](json::Value& line) {
    if (!line.find("payload")) return false;
    json::Value& payload = line["payload"];
    if (payload["status"].as_string() != "uploading") return false;
    upload_id = payload["upload_id"].as_string();
    return true;
  }));
  // Sent while the upload loop is still running, so this pause has something to stop.
  host.send(pause_call(2, upload_id));
  // The reply to the upload call, id 1, is what marks the loop as stopped.
  ASSERT_TRUE(host.read_until(
      [](json::Value& line) { return line.find("id") && json::to_string(line["id"]) == "1"; }));
  // A second pause after the loop stopped finds nothing to pause.
  host.send(pause_call(3, upload_id));
  ASSERT_EQ(host.finish(), 0);

  EXPECT_EQ(json::to_string(*host.reply(2)), R"({"id":2,"ok":null})");
  EXPECT_EQ(err_of(host, 3), "No active upload found with id: " + upload_id);
  // A paused upload still replies with ok, not err: success false, the pause message and the state
  // needed to resume.
  json::Value paused = (*host.reply(1))["ok"];
  ASSERT_FALSE(paused.is_null()) << err_of(host, 1);
  EXPECT_FALSE(paused["success"].as_bool());
  EXPECT_EQ(paused["error"].as_string(), "Upload paused by user");
  EXPECT_EQ(paused["location"].as_string(), "");
  std::string state = paused["paused_state"].as_string();
  // Compared as exact text, so key order matters; the object key is client id, upload id and file
  // name, and the api url and archive path let a later resume run without the first call's
  // arguments.
  EXPECT_EQ(state, R"({"upload_id":")" + upload_id +
                       R"(","bucket_name":"peer-uploads","object_key":"acme/)" + upload_id +
                       R"(/a.tar.gz","api_url":")" + peers.service.url() + R"(","archive_path":")" +
                       archive.string() + R"(","total_bytes":)" + std::to_string(size) +
                       R"(,"total_parts":5,"client_id":"acme","dataset_name":"sales"})");

  // The part in flight finished; the loop stopped before the next one.
  std::size_t sent = requests_to(peers.service, "/part").size();
  // At least one part went out and the fifth never did, which the slow PUTs are there to bring
  // about.
  ASSERT_GE(sent, 1u);
  ASSERT_LT(sent, 5u);
  auto events = host.events();
  ASSERT_EQ(events.back()["status"].as_string(), "paused");
  // The paused event points at the next part to send, one past those finished, and counts only
  // whole parts; since the stop came before part 5, each counted part is part_bytes long.
  EXPECT_EQ(events.back()["current_part"].as_u64(), sent + 1);
  EXPECT_EQ(events.back()["uploaded_bytes"].as_u64(), sent * part_bytes);
  EXPECT_EQ(events.back()["speed_bytes_per_sec"].as_u64(), 0u);
  EXPECT_TRUE(requests_to(peers.service, "/complete").empty());

  // The resume asks which parts the service holds, sends only the others
  // and completes with the full list; every chunk counts in the progress.
  HostSession again;
  again.send(resume_call(1, state, " " + peers.token + " "));
  ASSERT_EQ(again.finish(), 0);
  const json::Value* done = again.reply(1);
  ASSERT_TRUE(done && done->find("ok")) << err_of(again, 1);
  json::Value finished = *done;
  EXPECT_TRUE(finished["ok"]["success"].as_bool());
  EXPECT_EQ(finished["ok"]["upload_id"].as_string(), upload_id);
  EXPECT_EQ(peers.object_at(finished["ok"]["location"].as_string()), read_file(archive));
  // Exactly one status query, which tells the resume which parts the service already holds.
  ASSERT_EQ(requests_to(peers.service, "/status").size(), 1u);
  auto part_requests = requests_to(peers.service, "/part");
  // The part log counts both sessions, so exactly 5 in all means no held part was asked for again.
  ASSERT_EQ(part_requests.size(), 5u);
  // The resumed requests continue in order from part sent + 1.
  for (std::size_t i = sent; i < 5; ++i)
    EXPECT_EQ(part_requests[i]["body"]["part_number"].as_u64(), i + 1);
  auto resumed = again.events();
  // Five uploading events, held parts included, then completed.
  ASSERT_EQ(resumed.size(), 6u);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(resumed[i]["status"].as_string(), "uploading");
    EXPECT_EQ(resumed[i]["current_part"].as_u64(), i + 1);
    EXPECT_EQ(resumed[i]["uploaded_bytes"].as_u64(),
              std::min<std::uint64_t>((i + 1) * part_bytes, size));
  }
  // Held parts are only read, within the first second: whole seconds count
  // as one, so the speed is the bytes counted so far.
  for (std::size_t i = 0; i < sent; ++i)
    EXPECT_EQ(resumed[i]["speed_bytes_per_sec"].as_u64(), (i + 1) * part_bytes);
  EXPECT_EQ(resumed[5]["status"].as_string(), "completed");
}

TEST(ServiceUpload, FailuresGiveTheirTexts) {
  struct Case {
    const char* name;
    std::vector<std::string> service_args;
    std::vector<std::string> s3_args;
    std::string api_suffix;
    std::string token;
    std::string want;  // "{body}" stands for the fault body
  };
  // The body a fault makes the service answer with, spliced into the expected texts.
  const std::string body = R"({"error":"fault injected"})";
  // Texts expected for each failure, roughly in the order an upload meets them: token, initiate,
  // part address, PUT to storage and complete. The "@2" faults target the second request of that
  // kind, so part 1 goes through first.
  const Case cases[] = {
      {"wrong token",
       {},
       {},
       "",
       "other-token",
       R"(API request failed (401 Unauthorized): {"error": "invalid or missing token"})"},
      {"start refused",
       {"--fault", "initiate=503"},
       {},
       "",
       "peer-token",
       "API request failed (503 Service Unavailable): " + body},
      {"status without a reason phrase",
       {"--fault", "initiate=599"},
       {},
       "",
       "peer-token",
       "API request failed (599 <unknown status code>): " + body},
      {"start reply not JSON",
       {"--fault", "initiate=malformed"},
       {},
       "",
       "peer-token",
       "Failed to parse initiate response: key must be a string at line 1 column 2 | Response "
       "was: "
       "{not json"},
      {"part address missing",
       {"--fault", "part@2=404"},
       {},
       "",
       "peer-token",
       "Failed to get presigned URL (404 Not Found): " + body},
      {"part address without its address",
       {"--fault", "part=missing"},
       {},
       "",
       "peer-token",
       // The echoed reply holds a fresh address; the text up to it is fixed.
       "Failed to parse presigned URL response: missing field `upload_id` at line 1 column 258 "
       "| Response was: {\"part_number\": 1, \"presigned_url\": \"http://127.0.0.1:*"},
      {"storage refuses the part",
       {},
       {"--fault", "put@2=500"},
       "",
       "peer-token",
       "Failed to upload part 2: 500 Internal Server Error"},
      {"storage drops the part",
       {},
       {"--fault", "put=drop"},
       "",
       "peer-token",
       "Failed to upload part 1: Empty reply from server"},
      {"complete refused with a body that is no reply",
       {"--fault", "complete=500"},
       {},
       "",
       "peer-token",
       "Failed to parse complete response: missing field `location` at line 1 column 26"},
  };
  TempDir dir;
  fs::path archive = dir.path() / "a.tar.gz";
  // Two full parts and 5 bytes make three parts, enough for a fault at part 2 to strike after part
  // 1 went through.
  write_random_file(archive, 2 * part_bytes + 5, 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh peers per case, so faults and request logs don't carry over.
    Peers peers(c.service_args, c.s3_args);
    HostSession host;
    // api_suffix is empty in every case here, so the service url goes unchanged.
    host.send(upload_call(1, peers.service.url() + c.api_suffix, c.token, archive));
    // Waits for the upload's reply, so the pause below reaches a host whose upload already ended.
    ASSERT_TRUE(host.read_until([](json::Value& l) { return l.find("id") != nullptr; }));
    // A failed upload leaves nothing to pause.
    auto initiate = requests_to(peers.service, "/initiate");
    std::string id = "none";
    // The upload id is only known once a part address was requested; otherwise the pause names
    // "none".
    if (!initiate.empty() && !requests_to(peers.service, "/part").empty())
      id = requests_to(peers.service, "/part")[0]["path"].as_string().substr(13, 32);
    host.send(pause_call(2, id));
    ASSERT_EQ(host.finish(), 0);
    // A trailing '*' makes the wanted text a prefix, for replies that quote a fresh address.
    if (c.want.ends_with('*'))
      EXPECT_TRUE(err_of(host, 1).starts_with(c.want.substr(0, c.want.size() - 1)))
          << err_of(host, 1);
    else
      EXPECT_EQ(err_of(host, 1), c.want);
    // Even texts that quote a presigned address must not contain "Signature".
    EXPECT_EQ(err_of(host, 1).find("Signature"), std::string::npos);
    EXPECT_EQ(err_of(host, 2), "No active upload found with id: " + id);
    // No failure may report completed or paused progress.
    for (auto& e : host.events()) {
      EXPECT_NE(e["status"].as_string(), "completed");
      EXPECT_NE(e["status"].as_string(), "paused");
    }
  }
}

TEST(ServiceUpload, ArchiveCutShortWhileSendingIsNotCompleted) {
  TempDir dir;
  Peers peers({}, {"--delay", "put=0.3"});
  fs::path archive = dir.path() / "a.tar.gz";
  const std::uint64_t size = 2 * part_bytes + 7;
  write_random_file(archive, size, 9);
  HostSession host;
  host.send(upload_call(1, peers.service.url(), peers.token, archive));
  // Waits for the first progress event, so the upload is under way before the archive is cut.
  ASSERT_TRUE(host.read_until([](json::Value& l) { return l.find("payload") != nullptr; }));
  // While part 1 is on its way the archive loses its tail.
  fs::resize_file(archive, part_bytes + part_bytes / 2);
  ASSERT_EQ(host.finish(), 0);
  // The size read, one and a half parts, differs from the size at the start, 2 * part_bytes + 7,
  // and the host is expected to stop without completing.
  EXPECT_EQ(err_of(host, 1),
            "Archive file size changed during upload (was " + std::to_string(size) + ", read " +
                std::to_string(part_bytes + part_bytes / 2) + "). Cannot complete.");
  EXPECT_TRUE(requests_to(peers.service, "/complete").empty());
}

TEST(ServiceUpload, TokenNeverGoesOverPlainHttpToAnotherHost) {
  TempDir dir;
  fs::path archive = dir.path() / "a.tar.gz";
  write_random_file(archive, 10, 1);
  HostSession host;
  host.send(upload_call(1, "http://uploads.example.invalid", "peer-token", archive));
  // The expected text is the file error, not a connection error, so the missing archive is met
  // before anything is sent to port 1.
  host.send(upload_call(2, "http://127.0.0.1:1", "peer-token", dir.path() / "missing.tar.gz"));
  ASSERT_EQ(host.finish(), 0);
  EXPECT_EQ(err_of(host, 1),
            "Failed to initiate upload: refusing to send the identity token over plain http to "
            "uploads.example.invalid; the upload service must use https");
  EXPECT_EQ(err_of(host, 2), "Failed to read file: No such file or directory (os error 2)");
}

TEST(ServiceResume, RefusalsGiveTheirTexts) {
  TempDir dir;
  fs::path archive = dir.path() / "a.tar.gz";
  const std::uint64_t size = part_bytes + 3;
  write_random_file(archive, size, 5);
  Peers peers;
  // Builds a paused state for the peer's service and this archive; total lets the recorded size
  // differ from the file's, and extra_keys appends fields such as the client and dataset names.
  auto state_for = [&](const Peers& p, std::uint64_t total, const std::string& extra_keys) {
    return R"({"upload_id":"UPLOAD","bucket_name":"b","object_key":"k","api_url":")" +
           p.service.url() + R"(","archive_path":")" + archive.string() + R"(","total_bytes":)" +
           std::to_string(total) + R"(,"total_parts":2)" + extra_keys + "}";
  };
  const std::string named = R"(,"client_id":"acme","dataset_name":"sales")";
  struct Case {
    const char* name;
    std::string state;
    std::string token;
    std::string want;
  };
  // Ordered by which check is expected to fail first: a blank token is refused even though the
  // state isn't JSON, then parsing, then required fields, the missing client and dataset names,
  // the archive size and at last the service's status answer.
  const Case cases[] = {
      {"blank token comes first", "not json", " \n\t",
       "Cannot resume upload: no authentication token supplied."},
      {"state not JSON", "not json", "peer-token",
       "Failed to parse upload state: expected ident at line 1 column 2"},
      {"state missing a required key", R"({"upload_id":"u"})", "peer-token",
       "Failed to parse upload state: missing field `bucket_name` at line 1 column 17"},
      {"state of an older version", state_for(peers, size, ""), "peer-token",
       "This upload was paused with an older version of the application. Please start a new "
       "upload to continue. (Old paused state is missing required fields)"},
      {"archive grew", state_for(peers, size - 1, named), "peer-token",
       "Archive file size changed (was " + std::to_string(size - 1) + ", now " +
           std::to_string(size) + "). Cannot resume."},
      {"upload unknown to the service", state_for(peers, size, named), "peer-token",
       R"(Failed to check upload status (404 Not Found): {"error": "unknown upload UPLOAD"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostSession host;
    host.send(resume_call(1, c.state, c.token));
    ASSERT_EQ(host.finish(), 0);
    EXPECT_EQ(err_of(host, 1), c.want);
    // Every refusal comes before any progress event.
    EXPECT_TRUE(host.events().empty());
  }
}

TEST(ServiceResume, PartAddressRefusedLeavesNothingToPause) {
  TempDir dir;
  fs::path archive = dir.path() / "a.tar.gz";
  write_random_file(archive, part_bytes + 3, 5);
  // The first run sends part 1 and fails at part 2's address; the resume
  // skips the held part 1 and fails at part 2's address again.
  Peers peers({"--fault", "part@2=404", "--fault", "part@3=404"});
  HostSession first;
  first.send(upload_call(1, peers.service.url(), peers.token, archive));
  ASSERT_EQ(first.finish(), 0);
  ASSERT_EQ(err_of(first, 1),
            R"(Failed to get presigned URL (404 Not Found): {"error":"fault injected"})");
  // Reuses the path cut from above to get the upload id, then builds by hand the paused state for
  // this upload.
  std::string id = requests_to(peers.service, "/part")[0]["path"].as_string().substr(13, 32);
  std::string state = R"({"upload_id":")" + id +
                      R"(","bucket_name":"peer-uploads","object_key":"acme/)" + id +
                      R"(/a.tar.gz","api_url":")" + peers.service.url() + R"(","archive_path":")" +
                      archive.string() + R"(","total_bytes":)" + std::to_string(part_bytes + 3) +
                      R"(,"total_parts":2,"client_id":"acme","dataset_name":"sales"})";
  HostSession host;
  host.send(resume_call(1, state, peers.token));
  // Waits for the resume's reply before pausing, so the pause meets an upload that already ended.
  ASSERT_TRUE(host.read_until([](json::Value& l) { return l.find("id") != nullptr; }));
  host.send(pause_call(2, id));
  ASSERT_EQ(host.finish(), 0);
  // Part 1 is held and skipped; part 2's address is refused, quoting the body.
  EXPECT_EQ(err_of(host, 1), R"(Failed to get presigned URL: {"error":"fault injected"})");
  EXPECT_EQ(err_of(host, 2), "No active upload found with id: " + id);
  auto events = host.events();
  // Only the held part 1 shows up as progress, at part_bytes, before part 2 fails.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["current_part"].as_u64(), 1u);
  EXPECT_EQ(events[0]["uploaded_bytes"].as_u64(), part_bytes);
}

}  // namespace
}  // namespace dv::test
