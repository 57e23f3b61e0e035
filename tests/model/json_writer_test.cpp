/*
 * Checks the writer's text for doubles, strings, integers and nested containers, and the RFC 3339
 * text of timestamps. format_f64 is held to fixed cases and to 20000 seeded random doubles. Each
 * of those must read back through strtod to the same value and switch between plain and exponent
 * form at fixed magnitudes. The other writers are compared with exact expected strings.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

#include "model/json/writer.h"
#include "model/timestamp.h"

namespace dv::json {
namespace {

// Finite doubles in magnitude from 1e-5 up to below 1e16 are written plainly with at least one
// fraction digit, and all others in exponent form, so 1e15 is plain but 1e16 gives "1e16". NaN and
// both infinities become null.
TEST(JsonWriter, FloatLayout) {
  struct Case {
    double in;
    const char* out;
  } cases[] = {
      {50, "50.0"},
      {0.25, "0.25"},
      {123.5, "123.5"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.5e-7, "1.5e-7"},
      {0.00001, "0.00001"},
      {1e-6, "1e-6"},
      {-2.5, "-2.5"},
      {1234567890123456.7, "1234567890123456.8"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {5e-324, "5e-324"},
      {-0.0, "-0.0"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(format_f64(c.in), c.out);
  }
}

// Across the magnitudes: the text reads back as the same double, and its
// form follows the layout rule for that magnitude.
TEST(JsonWriter, FloatsReadBackAndKeepTheirLayout) {
  // The fixed seed keeps the 20000 values the same on every run. Exponents run from -30 to 29, and
  // the sign alternates.
  std::mt19937_64 rng(7);
  for (int n = 0; n < 20000; ++n) {
    const double mantissa = std::uniform_real_distribution<double>(1.0, 10.0)(rng);
    const int exponent = static_cast<int>(rng() % 60) - 30;
    const double d = (n % 2 ? -1 : 1) * mantissa * std::pow(10.0, exponent);
    const std::string text = format_f64(d);
    SCOPED_TRACE(text);
    ASSERT_EQ(std::strtod(text.c_str(), nullptr), d);
    const double magnitude = std::fabs(d);
    const bool plain = magnitude >= 1e-5 && magnitude < 1e16;
    EXPECT_EQ(text.find('e') == std::string::npos, plain);
    if (plain) {
      EXPECT_NE(text.find('.'), std::string::npos);
      EXPECT_NE(text.back(), '.');
    } else {
      // Exponent form carries no plus sign and no leading zero in the exponent, as in 1.5e-7.
      EXPECT_EQ(text.find('+'), std::string::npos);
      EXPECT_EQ(text.find("e0"), std::string::npos);
      EXPECT_EQ(text.find("e-0"), std::string::npos);
    }
  }
}

TEST(JsonWriter, StringsEscapeOnlyWhatJsonNeeds) {
  std::string out;
  append_quoted(out, std::string("a\"b\\c/\b\f\n\r\t\x01\x1f\x7f\xc3\xa9", 16));
  EXPECT_EQ(out, "\"a\\\"b\\\\c/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\xc3\xa9\"");
}

TEST(JsonWriter, CompactAndIndentedLayout) {
  Value v = Object{
      {"b", Array{1, Value(), "x"}}, {"a", Object{}}, {"c", Array{}}, {"d", Object{{"k", true}}}};
  // Keys come out sorted though built in b, a, c, d order. In pretty output empty containers stay
  // on one line and each level indents two spaces.
  EXPECT_EQ(to_string(v), R"({"a":{},"b":[1,null,"x"],"c":[],"d":{"k":true}})");
  EXPECT_EQ(to_string_pretty(v),
            "{\n  \"a\": {},\n  \"b\": [\n    1,\n    null,\n    \"x\"\n  ],\n  \"c\": [],\n"
            "  \"d\": {\n    \"k\": true\n  }\n}");
  EXPECT_EQ(to_string(Value(-9223372036854775807LL - 1)), "-9223372036854775808");
  EXPECT_EQ(to_string(Value(18446744073709551615ULL)), "18446744073709551615");
}

// The fraction is left out when zero, and otherwise written with 3, 6 or 9 digits, the fewest that
// hold it. So 123456700 ns keeps nine digits with a trailing zero.
TEST(Timestamp, Rfc3339FractionRule) {
  using namespace std::chrono;
  auto base = sys_days{year{2025} / 3 / 4} + hours{10} + minutes{15} + seconds{30};
  struct Case {
    nanoseconds frac;
    const char* out;
  } cases[] = {
      {nanoseconds{0}, "2025-03-04T10:15:30+00:00"},
      {milliseconds{123}, "2025-03-04T10:15:30.123+00:00"},
      {microseconds{123456}, "2025-03-04T10:15:30.123456+00:00"},
      {nanoseconds{123456700}, "2025-03-04T10:15:30.123456700+00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(rfc3339(system_clock::time_point(
                  duration_cast<system_clock::duration>(base.time_since_epoch() + c.frac))),
              c.out);
  }
}

}  // namespace
}  // namespace dv::json
