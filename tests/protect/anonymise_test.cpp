// Date cuts, postcode levels, generic reduction and their option defaults.
#include "protect/anonymise.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace dv::protect {
namespace {

// Checks anonymise_value row by row from tables. run turns each Case into a column rule that
// imports and anonymises with the row's pattern, attaches options only when the row gives any, and
// compares the result with the expected text. Dates reduce to a year or a year-month, postcodes to
// an area, district or sector, and generic text to a kept prefix followed by asterisks. Token and
// unset patterns pass values through unchanged, except that blank cells become empty.
// date_format_for_locale is checked on its own against a fixed table.
ColumnConfig rule(std::optional<AnonPattern> p) {
  ColumnConfig r;
  r.name = "c";
  r.should_import = true;
  r.should_anonymize = true;
  r.anon_pattern = p;
  return r;
}

// One table row. locale and keep default to unset, so most rows list only the pattern, value,
// expected text and option, and keep is reached by spelling out the two fields before it.
struct Case {
  const char* name;
  std::optional<AnonPattern> pattern;
  std::string value;
  std::string expected;
  std::optional<std::string> option;  // dateGranularity / postcodeLevel
  std::optional<std::string> locale = std::nullopt;
  std::optional<std::uint64_t> keep = std::nullopt;
};

void run(const Case& c) {
  SCOPED_TRACE(c.name);
  ColumnConfig r = rule(c.pattern);
  // Options absent altogether must behave as their defaults.
  if (c.option || c.keep) {
    r.anon_options.emplace();
    // The one option string is routed by pattern: it becomes the granularity for dates and the
    // level for postcodes, and is dropped otherwise. This lets a generic row carry keep alone.
    if (c.pattern == AnonPattern::date) r.anon_options->date_granularity = c.option;
    if (c.pattern == AnonPattern::postcode) r.anon_options->postcode_level = c.option;
    if (c.keep) r.anon_options->keep = *c.keep;
  }
  // An unset locale stays unset rather than becoming an empty view; DateFormatForLocale shows that
  // an empty locale and no locale pick different orders.
  std::optional<std::string_view> locale;
  if (c.locale) locale = *c.locale;
  EXPECT_EQ(anonymise_value(r, c.value, locale), c.expected);
}

TEST(Anonymise, Dates) {
  const std::optional<std::string> ym = "year-month";
  // With no granularity the result is the year alone; with "year-month" it is the year and month.
  // Slash dates are read day first unless the locale is a US name or "mdy", so "03/04/2024" gives
  // April by default but March for "mdy". An impossible reading falls back to the other order, as
  // "15/03/2024" under "mdy" does. Offsets are not applied, so the written date is kept.
  // Impossible dates, two-digit years, trailing text, hour 24, a fraction without an offset, and
  // blank cells all give "". "Year-Month" is not matched, so it gives the year.
  const Case cases[] = {
      {"iso date", AnonPattern::date, "2024-03-15", "2024", std::nullopt},
      {"iso date year-month", AnonPattern::date, "2024-03-15", "2024-03", ym},
      {"no locale reads day first", AnonPattern::date, "03/04/2024", "2024-04", ym},
      {"us locale reads month first", AnonPattern::date, "03/04/2024", "2024-03", ym, "us_eastern"},
      {"mdy", AnonPattern::date, "03/04/2024", "2024-03", ym, "mdy"},
      {"other locale tries iso first, then day first", AnonPattern::date, "03/04/2024", "2024-04",
       ym, "fr"},
      {"day-first fallback for a month-first locale", AnonPattern::date, "15/03/2024", "2024-03",
       ym, "mdy"},
      {"month-first fallback", AnonPattern::date, "03/15/2024", "2024-03", ym},
      {"dotted", AnonPattern::date, "15.03.2024", "2024-03", ym},
      {"single digits", AnonPattern::date, "5/3/2024", "2024-03", ym},
      {"date and time T", AnonPattern::date, "2024-03-15T10:30:00", "2024-03", ym},
      {"date and time space", AnonPattern::date, "2024-03-15 10:30:00", "2024-03", ym},
      {"fraction without offset", AnonPattern::date, "2024-03-15T10:30:00.5", "", ym},
      {"rfc 3339 keeps the written date", AnonPattern::date, "2024-03-31T23:30:00-05:00", "2024-03",
       ym},
      {"rfc 3339 with Z and fraction", AnonPattern::date, "2024-12-31T23:59:59.123Z", "2024-12",
       ym},
      {"trimmed first", AnonPattern::date, " 2024-03-15 ", "2024", std::nullopt},
      {"trimmed of any White_Space", AnonPattern::date, "\xe3\x80\x80 2024-03-15\xc2\xa0", "2024",
       std::nullopt},
      {"no 31 February", AnonPattern::date, "31/02/2024", "", std::nullopt},
      {"29 February in a leap year", AnonPattern::date, "29/02/2024", "2024-02", ym},
      {"29 February otherwise", AnonPattern::date, "29/02/2023", "", ym},
      {"trailing text", AnonPattern::date, "2024-03-15x", "", std::nullopt},
      {"hour 24", AnonPattern::date, "2024-03-15 24:00:00", "", std::nullopt},
      {"two-digit year", AnonPattern::date, "15/03/24", "", std::nullopt},
      {"other case of granularity selects year", AnonPattern::date, "2024-03-15", "2024",
       "Year-Month"},
      {"blank", AnonPattern::date, "   ", "", ym},
  };
  for (const auto& c : cases) run(c);
}

TEST(Anonymise, Postcodes) {
  // District is the outward code upper-cased, so "sw1a 1aa" gives "SW1A". Sector adds one space
  // and the first inward character ("SW1A 1"), and area keeps the leading letters ("SW", or "M"
  // for "M1 1AE"). The inward part may follow directly or after any whitespace, but not a hyphen.
  // Level names match exactly, so "Sector" gives district. A bad outward shape, a short inward
  // part or one ending in a digit gives "".
  const Case cases[] = {
      {"district by default", AnonPattern::postcode, "sw1a 1aa", "SW1A", std::nullopt},
      {"district", AnonPattern::postcode, "sw1a 1aa", "SW1A", "district"},
      {"sector", AnonPattern::postcode, "sw1a 1aa", "SW1A 1", "sector"},
      {"area", AnonPattern::postcode, "sw1a 1aa", "SW", "area"},
      {"short district", AnonPattern::postcode, "M1 1AE", "M1", std::nullopt},
      {"short sector", AnonPattern::postcode, "M1 1AE", "M1 1", "sector"},
      {"short area", AnonPattern::postcode, "M1 1AE", "M", "area"},
      {"no space", AnonPattern::postcode, "EC1A1BB", "EC1A", std::nullopt},
      {"inner whitespace of any kind", AnonPattern::postcode,
       "EC1A\xc2\xa0"
       "1BB",
       "EC1A", std::nullopt},
      {"too short", AnonPattern::postcode, "SW1A 1A", "", std::nullopt},
      {"digits", AnonPattern::postcode, "12345", "", std::nullopt},
      {"hyphen is not whitespace", AnonPattern::postcode, "SW1A-1AA", "", std::nullopt},
      {"other case of level selects district", AnonPattern::postcode, "sw1a 1aa", "SW1A", "Sector"},
      {"blank", AnonPattern::postcode, " ", "", "area"},
      // Every outward shape: A9, A99, A9A, AA9, AA99, AA9A.
      {"letter digit digit", AnonPattern::postcode, "B33 8TH", "B33", std::nullopt},
      {"letter digit letter", AnonPattern::postcode, "W1A 0AX", "W1A", std::nullopt},
      {"two letters digit", AnonPattern::postcode, "CR2 6XH", "CR2", std::nullopt},
      {"two letters two digits", AnonPattern::postcode, "DN55 1PT", "DN55 1", "sector"},
      {"three letters", AnonPattern::postcode, "ABC1 1AA", "", std::nullopt},
      {"outward part too long", AnonPattern::postcode, "A1AA 1AA", "", std::nullopt},
      {"inward part ends in a digit", AnonPattern::postcode, "M1 1A1", "", std::nullopt},
  };
  for (const auto& c : cases) run(c);
}

TEST(Anonymise, GenericAndPassThrough) {
  // Generic keeps the first keep characters, counted as characters rather than bytes, and replaces
  // each later one with an asterisk. Generic values are not trimmed: " abcd " is six characters,
  // so with the default keep of three it becomes " ab" and three asterisks.
  const Case cases[] = {
      {"default keep", AnonPattern::generic, "Jonathan", "Jon*****", std::nullopt},
      {"as long as keep", AnonPattern::generic, "Amy", "Amy", std::nullopt},
      {"shorter than keep", AnonPattern::generic, "Al", "Al", std::nullopt},
      {"characters not bytes", AnonPattern::generic, "Zo\xc3\xab Ng", "Zo\xc3\xab***",
       std::nullopt},
      {"keep zero", AnonPattern::generic, "abc", "***", std::nullopt, std::nullopt, 0},
      {"keep five", AnonPattern::generic, "abcdefg", "abcde**", std::nullopt, std::nullopt, 5},
      {"untrimmed", AnonPattern::generic, "  x", "  x", std::nullopt},
      {"untrimmed and reduced", AnonPattern::generic, " abcd ", " ab***", std::nullopt},
      {"blank generic", AnonPattern::generic, "   ", "", std::nullopt},
      {"token passes through untrimmed", AnonPattern::token, " Ab ", " Ab ", std::nullopt},
      {"no pattern passes through", std::nullopt, "x y", "x y", std::nullopt},
      {"blank token", AnonPattern::token, " \t ", "", std::nullopt},
      {"blank of non-ASCII White_Space", AnonPattern::token, "\xe3\x80\x80\xc2\xa0", "",
       std::nullopt},
      {"zero-width space is not blank", AnonPattern::token, "\xe2\x80\x8b", "\xe2\x80\x8b",
       std::nullopt},
  };
  for (const auto& c : cases) run(c);
}

TEST(Anonymise, DateFormatForLocale) {
  // Matching is case-sensitive. No locale, "uk" and "dmy" give day first; the three US names and
  // "mdy" give month first; anything else, including "UK" and "", gives year first.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "%d/%m/%Y"}, {"uk", "%d/%m/%Y"},         {"dmy", "%d/%m/%Y"},
      {"us_eastern", "%m/%d/%Y"}, {"us_central", "%m/%d/%Y"}, {"us_pacific", "%m/%d/%Y"},
      {"mdy", "%m/%d/%Y"},        {"UK", "%Y-%m-%d"},         {"", "%Y-%m-%d"},
  };
  for (const auto& [locale, format] : cases) {
    SCOPED_TRACE(locale.value_or("<none>"));
    std::optional<std::string_view> l;
    if (locale) l = *locale;
    EXPECT_EQ(date_format_for_locale(l), format);
  }
}

}  // namespace
}  // namespace dv::protect
