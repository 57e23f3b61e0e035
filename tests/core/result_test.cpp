/*
 * Checks Result and Status. A failure built with fail_step reads "step: cause", and_then stops at
 * the first failure, with_step puts another step in front, and map turns a held value into another
 * type.
 */
#include "core/result.h"

#include <gtest/gtest.h>

#include <string>

namespace dv {
namespace {

Result<int> half(int v) {
  if (v % 2 != 0) return fail_step("halve value", "odd number");
  return v / 2;
}

TEST(Result, CarriesValueOrStepThenCause) {
  EXPECT_EQ(*half(4), 2);
  auto r = half(3);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "halve value: odd number");
  EXPECT_EQ(*half(8).and_then(half), 2);
  // 12 halves to 6, then 6 to 3, and the third call fails on 3.
  EXPECT_EQ(half(12).and_then(half).and_then(half).error(), "halve value: odd number");
  EXPECT_EQ(half(5).with_step("export").error(), "export: halve value: odd number");
  Result<std::string> s = half(2).map([](int v) { return std::to_string(v); });
  EXPECT_EQ(*s, "1");
  Status st = fail("boom");
  EXPECT_EQ(std::move(st).with_step("step").error(), "step: boom");
}

}  // namespace
}  // namespace dv
