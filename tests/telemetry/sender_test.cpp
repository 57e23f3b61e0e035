/*
 * Exercises the telemetry sender against a live intake peer. Events queued by emit are posted in
 * batches on a background cycle, either signed with a key or sent with a bearer token, and the
 * peer's log is checked for paths, headers, bodies and timing. The fixture sets a short send
 * interval and request timeout before each test. queue enables sending without a key so events
 * pile up, and a later configure call releases them. The tests cover batch order, cleaning of
 * emitted values, requeueing of failed batches within the queue bound, timeouts, unsafe
 * credentials and cycles that lack settings.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "intake_peer.h"
#include "model/json/record.h"
#include "model/json/writer.h"
#include "telemetry/telemetry.h"

namespace dv::telemetry {
namespace {

using namespace std::chrono_literals;
using dv::testing::IntakePeer;
using Fields = std::map<std::string, std::string>;

// A short cycle keeps each test quick. The spacing check in the batch test compares gaps against
// this value.
constexpr auto interval = 100ms;

// Yields nullptr when the request or its headers lack the name, so tests can assert a header's
// absence.
const json::Value* header(const json::Value& request, std::string_view name) {
  const json::Value* headers = request.find("headers");
  return headers ? headers->find(name) : nullptr;
}

// A body that fails to parse gives a null value, which codes_of treats as having no events.
json::Value body_of(const json::Value& request) {
  auto parsed = json::parse(request.find("body")->as_string());
  return parsed ? *parsed : json::Value();
}

std::vector<std::string> codes_of(const json::Value& request) {
  std::vector<std::string> codes;
  const json::Value body = body_of(request);
  if (const json::Value* events = body.find("events"))
    for (const auto& e : events->as_array()) codes.push_back(e.find("code")->as_string());
  return codes;
}

// The end is excluded, so names("e", 0, 3) gives e0, e1 and e2.
std::vector<std::string> names(const char* prefix, int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i < to; ++i) out.push_back(prefix + std::to_string(i));
  return out;
}

// Each event carries its own code in field n, so a body's fields can be matched to its codes.
void emit_all(Telemetry& t, const std::vector<std::string>& codes) {
  for (const auto& c : codes) t.emit("info", c, {{"n", c}});
}

// Waits until the sender has taken everything queued, i.e. a request is out.
bool wait_until_taken(const Telemetry& t) {
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (!t.queued_events().empty() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(2ms);
  return t.queued_events().empty();
}

struct Sender : ::testing::Test {
  Sender() {
    t.set_send_interval(interval);
    t.set_request_timeout(5s);
  }
  // Enabled without credentials, so events queue up until the real settings.
  void queue(const IntakePeer& peer, const std::vector<std::string>& codes) {
    // With no key and only a client id, no cycle sends, as the first phase of the last test shows,
    // so events stay queued.
    t.configure(peer.url(), std::nullopt, true);
    emit_all(t, codes);
  }
  Telemetry t;
};

TEST_F(Sender, SignedBatchesOfFiftyInQueueOrder) {
  IntakePeer peer({"--hmac-key", "k3y-\xc3\xa9"});
  t.set_token(std::nullopt, "client-7");
  // 120 events released at once must leave as 50, 50 and 20, in emit order.
  queue(peer, names("e", 0, 120));
  t.configure(peer.url(), "k3y-\xc3\xa9", true);

  const auto requests = peer.wait_for(3);
  ASSERT_EQ(requests.size(), 3u);
  const std::vector<std::vector<std::string>> batches = {names("e", 0, 50), names("e", 50, 100),
                                                         names("e", 100, 120)};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const auto& r = requests[i];
    EXPECT_EQ(r.find("path")->as_string(), "/api/logs");
    EXPECT_EQ(r.find("auth")->as_string(), "hmac");
    EXPECT_TRUE(r.find("verified")->as_bool());
    EXPECT_EQ(r.find("status")->as_u64(), 200u);
    EXPECT_EQ(header(r, "content-type")->as_string(), "application/json");
    // Only the signature's length is checked. The peer's verified flag covers its value.
    EXPECT_EQ(header(r, "x-log-signature")->as_string().size(), 64u);
    // With the key in use, neither the client id nor a Bearer header goes out.
    EXPECT_EQ(header(r, "client-id"), nullptr);
    EXPECT_EQ(header(r, "authorization"), nullptr);
    EXPECT_EQ(codes_of(r), batches[i]);
    // Compact, with every object's keys in byte order.
    const std::string& body = r.find("body")->as_string();
    EXPECT_EQ(json::to_string(body_of(r)), body);
  }
  // Each cycle waits the whole interval after the previous one ended.
  for (std::size_t i = 1; i < 3; ++i)
    EXPECT_GE(
        requests[i].find("received_ms")->as_u64() - requests[i - 1].find("received_ms")->as_u64(),
        static_cast<std::uint64_t>(interval.count()));
  // The first event keeps its keys in byte order, and ts varies, so only the prefix is compared.
  EXPECT_EQ(requests[0].find("body")->as_string().rfind(
                R"({"events":[{"code":"e0","fields":{"n":"e0"},"level":"info","ts":)", 0),
            0u);
}

TEST_F(Sender, TokenWinsOverKeyAndEventArrivesCleaned) {
  IntakePeer peer({"--token", "tok-1", "--hmac-key", "k"});
  t.set_token("tok-1", "client-7");
  // The trailing slashes are dropped before "/api/logs" is added. With both a token and a key, the
  // token is used and the client id is sent.
  t.configure(peer.url() + "//", "k", true);
  t.emit(
      "INFO", "user login/ok",
      {{"user name", "call 0123456789 now"}, {"nhs", "943 476 5919"}, {"contact", "jo@nhs.net"}});

  const auto requests = peer.wait_for(1);
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.find("path")->as_string(), "/api/logs");
  EXPECT_EQ(r.find("auth")->as_string(), "bearer");
  EXPECT_TRUE(r.find("verified")->as_bool());
  EXPECT_EQ(header(r, "authorization")->as_string(), "Bearer tok-1");
  EXPECT_EQ(header(r, "client-id")->as_string(), "client-7");
  EXPECT_EQ(header(r, "x-log-timestamp"), nullptr);
  EXPECT_EQ(header(r, "x-log-signature"), nullptr);

  // Level is lower-cased, the code and field names are sanitised ("user name" becomes user_name),
  // and field values are redacted.
  const json::Value& event = body_of(r).find("events")->as_array().at(0);
  json::Object want_fields;
  want_fields.emplace("contact", json::Value("[redacted-email]"));
  want_fields.emplace("nhs", json::Value("[redacted-id]"));
  want_fields.emplace("user_name", json::Value("call [redacted-id] now"));
  EXPECT_EQ(*event.find("fields"), json::Value(want_fields));
  EXPECT_EQ(event.find("code")->as_string(), "user_login_ok");
  EXPECT_EQ(event.find("level")->as_string(), "info");
}

TEST_F(Sender, FailedBatchLeadsTheNextCycle) {
  // The peer answers 500 after 300 ms. Waiting until the queue is empty makes sure the first batch
  // is out before the later events are emitted.
  IntakePeer peer({"--hmac-key", "k", "--status", "500", "--delay-ms", "300"});
  queue(peer, names("e", 0, 50));
  t.configure(peer.url(), "k", true);
  ASSERT_TRUE(wait_until_taken(t));
  emit_all(t, names("later", 0, 10));  // while the failing request is out

  const auto requests = peer.wait_for(3);
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].find("status")->as_u64(), 500u);
  EXPECT_EQ(requests[1].find("status")->as_u64(), 200u);
  EXPECT_EQ(codes_of(requests[0]), names("e", 0, 50));
  // The same events, timestamps included, ahead of those emitted later.
  EXPECT_EQ(*body_of(requests[1]).find("events"), *body_of(requests[0]).find("events"));
  EXPECT_EQ(codes_of(requests[2]), names("later", 0, 10));
}

TEST_F(Sender, FailedBatchRefillsOnlyUpToTheBound) {
  // The queue bound is 1,000. 50 events are out when 970 more arrive, so only 30 of the returning
  // batch fit back in.
  IntakePeer peer({"--hmac-key", "k", "--status", "500", "--delay-ms", "1000"});
  queue(peer, names("e", 0, 50));
  t.configure(peer.url(), "k", true);
  ASSERT_TRUE(wait_until_taken(t));
  emit_all(t, names("f", 0, 970));
  // Disabling stops later cycles from taking events, so the requeued batch can be inspected.
  t.configure(peer.url(), "k", false);  // later cycles leave the queue alone

  ASSERT_EQ(peer.wait_for(1).size(), 1u);
  // Polls until the failed batch has been put back.
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (t.queued_events().size() < 1000 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(5ms);
  const auto queued = t.queued_events();
  ASSERT_EQ(queued.size(), 1000u);
  // Only the 30 newest of the batch fit; its 20 oldest are lost.
  EXPECT_EQ(queued[0].code, "e20");
  EXPECT_EQ(queued[29].code, "e49");
  EXPECT_EQ(queued[30].code, "f0");
  EXPECT_EQ(queued[999].code, "f969");
}

TEST_F(Sender, SilentIntakeDoesNotStopDelivery) {
  // The peer never answers. After the 300 ms timeout the event stays queued, and a later cycle
  // delivers it. The peer logs the unanswered request with a null status.
  IntakePeer peer({"--hmac-key", "k", "--hang", "1"});
  t.set_request_timeout(300ms);
  queue(peer, {"e0"});
  t.configure(peer.url(), "k", true);

  const auto requests = peer.wait_for(2);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(requests[0].find("status")->is_null());
  EXPECT_EQ(requests[1].find("status")->as_u64(), 200u);
  EXPECT_EQ(codes_of(requests[1]), std::vector<std::string>{"e0"});
}

TEST_F(Sender, TokenStaysOffPlainHttpToOtherHosts) {
  IntakePeer peer({"--token", "tok", "--hmac-key", "k"});
  // 0.0.0.0 is no loopback name, yet Linux connects it to the local host,
  // so the peer sees whatever would have left the machine.
  t.configure(peer.url("0.0.0.0"), "k", true);
  t.emit("info", "signed", {});
  auto requests = peer.wait_for(1);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].find("auth")->as_string(), "hmac");

  // With a token set, the sender holds the event for ten cycles instead of sending, and it does
  // not fall back to signing.
  t.set_token("tok", std::nullopt);
  t.emit("info", "with-token", {});
  std::this_thread::sleep_for(10 * interval);
  EXPECT_EQ(peer.requests().size(), 1u);
  ASSERT_EQ(t.queued_events().size(), 1u);

  // Pointing back at the loopback address releases the held event with the bearer token.
  t.configure(peer.url(), "k", true);
  requests = peer.wait_for(2);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].find("auth")->as_string(), "bearer");
  EXPECT_EQ(codes_of(requests[1]), std::vector<std::string>{"with-token"});
}

TEST_F(Sender, HeaderValuesWithLineBreaksAreRefused) {
  IntakePeer peer({"--token", "tok"});
  t.configure(peer.url(), std::nullopt, true);
  t.emit("info", "kept", {});
  // Sent as written, each would split into a second, forged header line.
  const std::pair<const char*, const char*> credentials[] = {
      {"tok\r\nx-forged: 1", "c-1"},
      {"tok", "c-1\nx-forged: 1"},
  };
  // Each bad pair blocks sending for five cycles while the event stays queued.
  for (const auto& [token, client] : credentials) {
    t.set_token(token, client);
    std::this_thread::sleep_for(5 * interval);
    EXPECT_TRUE(peer.requests().empty());
    EXPECT_EQ(t.queued_events().size(), 1u);
  }
  // Valid credentials release the event, and no forged header reaches the peer.
  t.set_token("tok", "c-1");
  const auto requests = peer.wait_for(1);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(header(requests[0], "client-id")->as_string(), "c-1");
  EXPECT_EQ(header(requests[0], "x-forged"), nullptr);
}

TEST_F(Sender, CyclesWithoutWhatTheyNeedSendNothing) {
  IntakePeer peer({"--hmac-key", "k"});
  t.set_token(std::nullopt, "client-7");
  queue(peer, {"kept"});
  struct Phase {
    const char* name;
    std::string endpoint;
    std::optional<std::string_view> key;
    bool enabled;
  } phases[] = {
      {"client id alone", peer.url(), std::nullopt, true},
      {"endpoint of slashes", "///", "k", true},
      {"empty key clears the key", peer.url(), "", true},
      {"disabled", peer.url(), "k", false},
  };
  for (const auto& p : phases) {
    SCOPED_TRACE(p.name);
    t.configure(p.endpoint, p.key, p.enabled);
    std::this_thread::sleep_for(5 * interval);
    EXPECT_TRUE(peer.requests().empty());
    EXPECT_EQ(t.queued_events().size(), 1u);
  }
  t.configure(peer.url(), "k", true);
  const auto requests = peer.wait_for(1);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(codes_of(requests[0]), std::vector<std::string>{"kept"});
}

}  // namespace
}  // namespace dv::telemetry
