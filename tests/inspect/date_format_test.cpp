/*
 * Checks the date helpers used to type and convert text cells: a quick shape test for date-like
 * text, whole-text matching against strftime-style formats, the choice of one format for a column
 * of samples, and the conversion of single cells into JSON values. Column validation tries only
 * the first ten samples and needs a share of them to match, and that share differs by format; a
 * locale word settles slash formats that read both day-first and month-first. Cell conversion
 * keeps a process-wide count of failed date parses, so the tests compare the counter before and
 * after instead of against fixed values.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inspect/date_format.h"
#include "model/json/writer.h"

namespace dv::inspect {
namespace {

TEST(ParseDateText, LooksForDateShapes) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"2024-01-15", true},       {"15/01/24", false},         {"15-Jan-24", true},
      {"12345", false},           {"A-1234", false},           {"1234.56", true},
      {"10:30 am", false},        {"hello-world 2024", false}, {"15 January 2024", false},
      {"  2024-01-15  ", true},   {"2024-01-15T10:30:00Z", true}, {"Jan 5, 2024", false},
      {"12-ab-2024", false},      {"1.5.24", false},
  };
  // The shape test is not a parser: 1234.56 and 15-Jan-24 count as date-like, 15/01/24 and 15
  // January 2024 do not, and surrounding spaces are ignored.
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_date_text(text), expected);
  }
}

TEST(MatchDateFormat, ReadsWholeTextsOnly) {
  struct Case {
    std::string text;
    std::string format;
    bool matches;
  };
  const std::vector<Case> cases = {
      {"2024-01-15T10:30:00Z", "%Y-%m-%dT%H:%M:%SZ", true},
      {"2024-01-15T10:30:00+01:00", "%Y-%m-%dT%H:%M:%S%z", true},
      {"2024-01-15T10:30:00", "%Y-%m-%dT%H:%M:%S%z", false},
      {"2024-01-15T10:30:00.25", "%Y-%m-%dT%H:%M:%S%.f", true},
      {"2024-01-15 10:30:00 ", "%Y-%m-%d %H:%M:%S", false},
      {"2023-02-29", "%Y-%m-%d", false},
      {"2024-02-29", "%Y-%m-%d", true},
      {"13/04/2024", "%m/%d/%Y", false},
      {"03/04/2024 01:05:09 PM", "%m/%d/%Y %I:%M:%S %p", true},
      {"Mar 05, 2024", "%b %d, %Y", true},
      {"March 05, 2024", "%B %d, %Y", true},
      {"5 Sep 2024", "%d %b %Y", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " / " + c.format);
    // Matching needs the whole text, so a trailing space, a missing offset for %z or an impossible
    // date such as 2023-02-29 all fail.
    EXPECT_EQ(match_date_format(c.text, c.format, parse_kind_of(c.format)).has_value(), c.matches);
  }
  // With the kind passed directly, a literal Z in the format gives an offset of zero minutes.
  auto z = match_date_format("2024-01-15T10:30:00Z", "%Y-%m-%dT%H:%M:%SZ",
                             ParseKind::date_time_with_offset);
  ASSERT_TRUE(z);
  EXPECT_EQ(z->hour, 10);
  EXPECT_EQ(z->offset_minutes, 0);
}

TEST(ValidateDatetimeColumn, PicksTheBestQualifyingFormat) {
  struct Case {
    const char* name;
    std::vector<std::string> samples;
    std::optional<std::string> locale;
    std::string type;
    std::optional<std::string> format;
  };
  // Nine of ten samples in the T form give 0.9, which clears the 0.7 share for the T format; the
  // mirrored set leaves the space format at 0.9, under its 0.95 share.
  std::vector<std::string> nine_iso_t(9, "2024-01-15T10:30:00");
  nine_iso_t.push_back("2024-01-15 10:30:00");
  std::vector<std::string> nine_iso_space(9, "2024-01-15 10:30:00");
  nine_iso_space.push_back("2024-01-15T10:30:00");
  // Ten valid dates are followed by an impossible one; the eleventh sample is never tried, so the
  // column still reads as date.
  std::vector<std::string> eleven(10, "2024-01-15");
  eleven.push_back("2024-13-45");
  const std::vector<Case> cases = {
      {"all blank", {"", "  "}, std::nullopt, "string", std::nullopt},
      {"nothing date-like", {"n/a", "none"}, std::nullopt, "string", std::nullopt},
      {"dates among text", {"2024-01-15", "2024-02-20", "n/a"}, std::nullopt, "date", "%Y-%m-%d"},
      {"ambiguous, no locale", {"03/04/2024", "05/06/2024"}, std::nullopt, "date", "%m/%d/%Y"},
      {"ambiguous, uk", {"03/04/2024", "05/06/2024"}, std::string("uk"), "date", "%d/%m/%Y"},
      {"locale word is case-sensitive", {"03/04/2024"}, std::string("UK"), "date", "%m/%d/%Y"},
      {"only day first reads", {"13/04/2024", "25/12/2024"}, std::nullopt, "date", "%d/%m/%Y"},
      {"month-first date-time wins under uk", {"03/04/2024 10:00:00", "05/06/2024 11:00:00"},
       std::string("uk"), "datetime", "%m/%d/%Y %H:%M:%S"},
      {"nine of ten with T pass at 0.7", nine_iso_t, std::nullopt, "datetime",
       "%Y-%m-%dT%H:%M:%S"},
      {"nine of ten without T fail at 0.95", nine_iso_space, std::nullopt, "string", std::nullopt},
      {"only the first ten are tested", eleven, std::nullopt, "date", "%Y-%m-%d"},
      {"offset", {"2024-01-15T10:30:00+01:00"}, std::nullopt, "datetime", "%Y-%m-%dT%H:%M:%S%z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = validate_datetime_column(c.samples, "col", c.locale);
    EXPECT_EQ(v.type, c.type);
    // Ambiguous slash dates default to month-first, read day-first only under the exact word uk or
    // when no sample reads month-first, and a date-time column keeps month-first even under uk.
    EXPECT_EQ(v.format, c.format);
  }
}

TEST(IsAmbiguousSlashFormat, ExactlySixFormats) {
  EXPECT_TRUE(is_ambiguous_slash_format("%d/%m/%Y"));
  EXPECT_TRUE(is_ambiguous_slash_format("%m/%d/%Y %I:%M:%S %p"));
  EXPECT_FALSE(is_ambiguous_slash_format("%Y/%m/%d"));
  // The check is an exact string match, so a trailing space already makes it false.
  EXPECT_FALSE(is_ambiguous_slash_format("%d/%m/%Y "));
}

TEST(ParseDateWithFormats, ConvertsCells) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {" 42 ", "42"},
      {"007", "7"},
      {"-12", "-12"},
      {"3.50", "3.5"},
      {"YES", "true"},
      {"no", "false"},
      {"NaN", "\"NaN\""},
      {"", "null"},
      {"15/01/2024", "\"2024-01-15T00:00:00\""},
      {"03/04/2021", "\"2021-03-04T00:00:00\""},
      {"2024-01-15 10:30:00", "\"2024-01-15T10:30:00\""},
      {"15.01.2024 08:00:00", "\"2024-01-15T08:00:00\""},
      {"hello", "\"hello\""},
  };
  // The counter is shared by every call in the process, so the test records it first and then
  // checks that none of the listed cells counted as a failure.
  std::uint64_t before = failed_date_parses();
  for (const auto& [text, json] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(json::to_string(parse_date_with_formats(text)), json);
  }
  EXPECT_EQ(failed_date_parses(), before);
  // This text matches none of the conversion's formats, so it comes back unchanged as a string and
  // the failure counter rises by one.
  EXPECT_EQ(json::to_string(parse_date_with_formats("2024-01-15T10:30:00.5")),
            "\"2024-01-15T10:30:00.5\"");
  EXPECT_EQ(failed_date_parses(), before + 1);
}

TEST(ParseDateWithFormats, PrintsOneFailureInAThousand) {
  std::uint64_t start = failed_date_parses();
  // Move the counter to the next multiple of 1000 quietly, then count lines.
  ::testing::internal::CaptureStdout();
  // Earlier tests leave the counter at any value; failing until it reaches a multiple of 1000
  // lines up the next 2000 failures with exactly two logged messages, and the output of this
  // warm-up is captured and thrown away.
  for (std::uint64_t i = start; i % 1000 != 0; ++i) (void)parse_date_with_formats("2024-99-99");
  (void)::testing::internal::GetCapturedStdout();
  ::testing::internal::CaptureStdout();
  for (int i = 0; i < 2000; ++i) (void)parse_date_with_formats("2024-99-99");
  std::string out = ::testing::internal::GetCapturedStdout();
  std::size_t lines = 0;
  // Counts each occurrence of the message prefix in the captured output.
  for (std::size_t p = out.find("Failed to parse date"); p != std::string::npos;
       p = out.find("Failed to parse date", p + 1))
    ++lines;
  EXPECT_EQ(lines, 2u);
  EXPECT_NE(out.find("⚠️ DEBUG: Failed to parse date '2024-99-99' with any format (logged 1 of "
                     "every 1000 failures)"),
            std::string::npos);
}

}  // namespace
}  // namespace dv::inspect
