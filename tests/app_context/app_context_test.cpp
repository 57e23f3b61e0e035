/*
 * Checks the application context built from the embedded web assets. The first test splits the
 * security policy at "; " and expects nine directives in a fixed order. It also expects the policy
 * to allow the updater's manifest host and the updater endpoint to use https. The second test
 * serves "/" and "/config.json" under that policy. It then checks the page key, the policy header,
 * selected fields of the parsed configuration and the telemetry object.
 */
#include "app_context/app_context.h"

#include <gtest/gtest.h>

#include "assets/asset_server.h"
#include "assets/embedded_web_assets.h"
#include "model/config.h"
#include "model/json/record.h"

namespace dv::app {
namespace {

TEST(AppContext, PolicyHasItsNineDirectivesInOrder) {
  std::string policy = build_app_context(assets::embedded_web_assets()).security_policy;
  EXPECT_EQ(policy.size(), 375u);
  std::vector<std::string> names;
  for (std::size_t start = 0; start < policy.size();) {
    auto end = policy.find("; ", start);
    // For the last directive `end` is npos, and substr then takes the rest of the string.
    std::string directive = policy.substr(start, end == std::string::npos ? end : end - start);
    names.push_back(directive.substr(0, directive.find(' ')));
    if (end == std::string::npos) break;
    start = end + 2;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"default-src", "script-src", "style-src", "img-src",
                                             "font-src", "connect-src", "frame-src", "object-src",
                                             "base-uri"}));
  // The updater's manifest host must be reachable under the policy.
  EXPECT_NE(policy.find("https://*.cloudfront.net"), std::string::npos);
  EXPECT_EQ(update::shipped_updater_settings().endpoint.rfind("https://", 0), 0u);
}

TEST(AppContext, ShippedAssetsHoldAPageAndAReadableConfiguration) {
  auto ctx = build_app_context(assets::embedded_web_assets());
  auto page = assets::serve_asset(*ctx.assets, ctx.security_policy, "/");
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(page->key, "/index.html");
  // The page's policy must begin with the context policy's first 20 characters.
  EXPECT_EQ(page->policy->rfind(ctx.security_policy.substr(0, 20), 0), 0u);
  auto config = assets::serve_asset(*ctx.assets, ctx.security_policy, "/config.json");
  ASSERT_TRUE(config) << config.error();
  auto parsed = deserialize_app_config(config->body);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->aws.region, "eu-west-2");
  EXPECT_EQ(parsed->aws.kms.key_purpose, "DataEncryption");
  EXPECT_FALSE(parsed->aws.s3.has_value());
  ASSERT_TRUE(parsed->api.has_value());
  // The KMS endpoint, defaulting to empty, must equal the upload endpoint.
  EXPECT_EQ(parsed->api->kms_endpoint.value_or(""), parsed->api->upload_endpoint);
  auto whole = json::parse(config->body);
  ASSERT_TRUE(whole) << whole.error();
  const json::Value* telemetry = whole->find("telemetry");
  ASSERT_NE(telemetry, nullptr);
  EXPECT_EQ(json::to_string(*telemetry), R"({"enabled":false,"endpoint":"","hmacKey":""})");
}

}  // namespace
}  // namespace dv::app
