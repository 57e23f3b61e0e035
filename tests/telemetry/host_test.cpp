/*
 * Drives the host process end to end: telemetry commands go in on its standard input, each reply
 * is read back, and the intake peer records what the host's sender posts.
 */
#include <gtest/gtest.h>

#include <string>

#include "host_session.h"
#include "intake_peer.h"

namespace dv::telemetry {
namespace {

using dv::testing::HostSession;
using dv::testing::IntakePeer;

TEST(HostTelemetry, CommandsQueueEventsThatReachTheIntake) {
  IntakePeer peer({"--token", "tok-9"});
  // A 100 ms send interval keeps the wait for the first request short.
  HostSession host({"--telemetry-interval-ms", "100"});
  const std::string lines[] = {
      R"({"id":1,"cmd":"telemetry_set_token","args":{"idToken":"tok-9","clientId":"c-1"}})",
      R"({"id":2,"cmd":"telemetry_configure","args":{"endpoint":")" + peer.url() +
          R"(/","enabled":true}})",
      R"({"id":3,"cmd":"telemetry_emit","args":{"level":"warn","code":"export done","fields":{"rows":"call 0123456789 now"}}})",
      R"({"id":4,"cmd":"telemetry_emit","args":{"level":"info","code":"no fields","fields":null}})",
  };
  // All four commands are sent before any reply is read. Each reply must carry its command's id,
  // in order, with ok null.
  for (const auto& line : lines) host.send(line);
  for (int id = 1; id <= 4; ++id)
    EXPECT_EQ(host.read_line(), R"({"id":)" + std::to_string(id) + R"(,"ok":null})");

  const auto requests = peer.wait_for(1);
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.find("path")->as_string(), "/api/logs");
  EXPECT_TRUE(r.find("verified")->as_bool());
  EXPECT_EQ(r.find("headers")->find("client-id")->as_string(), "c-1");
  const std::string& body = r.find("body")->as_string();
  // The code "export done" arrives as export_done and the ten-digit field value is redacted. ts
  // differs on each run, so only the text before it is compared.
  const std::string first =
      R"({"events":[{"code":"export_done","fields":{"rows":"call [redacted-id] now"},"level":"warn","ts":)";
  EXPECT_EQ(body.rfind(first, 0), 0u) << body;
  // Null fields become an empty object.
  EXPECT_NE(body.find(R"({"code":"no_fields","fields":{},"level":"info","ts":)"), std::string::npos)
      << body;
  EXPECT_EQ(host.finish(), 0);
}

}  // namespace
}  // namespace dv::telemetry
