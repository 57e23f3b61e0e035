/*
 * Checks the telemetry client's local state: how emit normalises levels and codes and trims and
 * redacts fields, how large the queue may grow, when the sender thread starts, and which endpoints
 * may receive a token. The Queueing fixture enables the client with no credential, so emitted
 * events can be read back through queued_events in emit order.
 */
#include <gtest/gtest.h>

#include <string>

#include "telemetry/telemetry.h"

namespace dv::telemetry {
namespace {

using Fields = std::map<std::string, std::string>;

// Enabled without credentials: events queue up and the sender never sends.
struct Queueing : ::testing::Test {
  Queueing() { t.configure("http://127.0.0.1:9", std::nullopt, true); }
  Telemetry t;
};

// Levels are lowercased, and anything outside debug, info, warn and error becomes info, including
// "warning" and an empty level. Codes turn spaces and slashes into underscores and keep dots, and
// an empty code becomes unknown.
TEST_F(Queueing, LevelsAndCodesAreNormalised) {
  struct Case {
    const char* level;
    const char* code;
    const char* want_level;
    const char* want_code;
  } cases[] = {
      {"warn", "user login/ok", "warn", "user_login_ok"},
      {"error", "", "error", "unknown"},
      {"debug", "a.b", "debug", "a.b"},
      {"INFO", "x", "info", "x"},
      {"warning", "x", "info", "x"},
      {"", "x", "info", "x"},
  };
  for (const auto& c : cases) t.emit(c.level, c.code, {});
  const auto queued = t.queued_events();
  ASSERT_EQ(queued.size(), std::size(cases));
  for (std::size_t i = 0; i < queued.size(); ++i) {
    SCOPED_TRACE(cases[i].level);
    EXPECT_EQ(queued[i].level, cases[i].want_level);
    EXPECT_EQ(queued[i].code, cases[i].want_code);
    // The bound is far above any seconds-since-epoch value, so this checks that ts is in
    // milliseconds.
    EXPECT_GT(queued[i].ts, 1'600'000'000'000u);
  }
}

// At most 20 fields survive, taken in sorted key order. An empty name becomes field, names are cut
// to 64 characters, other disallowed characters become underscores, and a ten-digit number inside
// a value is redacted.
TEST_F(Queueing, FieldsAreCutSanitisedAndRedacted) {
  Fields many;
  // Names run from a to y, 25 in all, so five must be dropped.
  for (char c = 'a'; c < 'a' + 25; ++c) many[std::string(1, c)] = "v";
  Fields odd = {{"", "empty name"},
                {std::string(100, 'n'), "long name"},
                {"a b", "from a b"},
                {"a_b", "from a_b"},
                {"note", "call 0123456789 now"}};
  t.emit("info", "many", many);
  t.emit("info", "odd", odd);
  const auto queued = t.queued_events();
  ASSERT_EQ(queued.size(), 2u);

  Fields first20;
  for (char c = 'a'; c < 'a' + 20; ++c) first20[std::string(1, c)] = "v";
  EXPECT_EQ(queued[0].fields, first20);
  // "a_b" sorts after "a b", so its value wins the shared cleaned name.
  const Fields want = {{"field", "empty name"},
                       {std::string(64, 'n'), "long name"},
                       {"a_b", "from a_b"},
                       {"note", "call [redacted-id] now"}};
  EXPECT_EQ(queued[1].fields, want);
}

TEST_F(Queueing, QueueKeepsNewest1000AndOnlyWhileEnabled) {
  // 1001 emits overflow the 1000 cap by one, so the oldest, e0, is the one dropped.
  for (int i = 0; i < 1001; ++i) t.emit("info", "e" + std::to_string(i), {});
  auto queued = t.queued_events();
  ASSERT_EQ(queued.size(), 1000u);
  EXPECT_EQ(queued.front().code, "e1");
  EXPECT_EQ(queued.back().code, "e1000");

  // Disabling keeps what is queued and drops what is emitted meanwhile.
  t.configure("http://127.0.0.1:9", std::nullopt, false);
  t.emit("info", "while-disabled", {});
  queued = t.queued_events();
  ASSERT_EQ(queued.size(), 1000u);
  EXPECT_EQ(queued.back().code, "e1000");
}

// Configuring as disabled first must neither queue anything nor start the sender; only the first
// enable starts it.
TEST(TelemetrySender, StartsOnceOnFirstEnable) {
  Telemetry t;
  t.configure("https://intake.example", "k", false);
  t.emit("info", "dropped", {});
  EXPECT_FALSE(t.sender_started());
  EXPECT_TRUE(t.queued_events().empty());
  // A second start would assign over a running thread and abort the test.
  t.configure("https://intake.example", "k", true);
  t.configure("https://intake.example", "k", false);
  t.configure("https://intake.example", "k", true);
  EXPECT_TRUE(t.sender_started());
}

TEST(EndpointTakesToken, OnlyHttpsOrLoopback) {
  struct Case {
    const char* endpoint;
    bool takes;
  } cases[] = {
      {"https://logs.example.org", true}, {"HTTPS://logs.example.org:8443/base", true},
      {"http://logs.example.org", false}, {"http://127.0.0.1:8080", true},
      {"http://127.10.0.3", true},        {"http://localhost:3000", true},
      {"http://[::1]:3000", true},        {"http://0.0.0.0:3000", false},
      {"http://128.0.0.1", false},        {"http://localhost.example.org", false},
      {"logs.example.org", false},        {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint);
    EXPECT_EQ(endpoint_takes_token(c.endpoint), c.takes);
  }
}

}  // namespace
}  // namespace dv::telemetry
