// Date cuts, postcode levels, generic reduction and their option defaults.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "protect/anonymise.h"

namespace dv::protect {
namespace {

ProtectRule rule(Pattern p) {
  ProtectRule r;
  r.name = "c";
  r.should_anonymize = true;
  r.pattern = p;
  return r;
}

struct Case {
  const char* name;
  Pattern pattern;
  std::string value;
  std::string expected;
  std::optional<std::string> option;  // dateGranularity / postcodeLevel
  std::optional<std::string> locale = std::nullopt;
  std::optional<std::uint64_t> keep = std::nullopt;
};

void run(const Case& c) {
  SCOPED_TRACE(c.name);
  ProtectRule r = rule(c.pattern);
  if (c.pattern == Pattern::date) r.date_granularity = c.option;
  if (c.pattern == Pattern::postcode) r.postcode_level = c.option;
  r.keep = c.keep;
  std::optional<std::string_view> locale;
  if (c.locale) locale = *c.locale;
  EXPECT_EQ(anonymise_value(r, c.value, locale), c.expected);
}

TEST(Anonymise, Dates) {
  const std::optional<std::string> ym = "year-month";
  const Case cases[] = {
      {"iso date", Pattern::date, "2024-03-15", "2024", std::nullopt},
      {"iso date year-month", Pattern::date, "2024-03-15", "2024-03", ym},
      {"no locale reads day first", Pattern::date, "03/04/2024", "2024-04", ym},
      {"us locale reads month first", Pattern::date, "03/04/2024", "2024-03", ym, "us_eastern"},
      {"mdy", Pattern::date, "03/04/2024", "2024-03", ym, "mdy"},
      {"other locale tries iso first, then day first", Pattern::date, "03/04/2024", "2024-04", ym, "fr"},
      {"day-first fallback for a month-first locale", Pattern::date, "15/03/2024", "2024-03", ym, "mdy"},
      {"month-first fallback", Pattern::date, "03/15/2024", "2024-03", ym},
      {"dotted", Pattern::date, "15.03.2024", "2024-03", ym},
      {"single digits", Pattern::date, "5/3/2024", "2024-03", ym},
      {"date and time T", Pattern::date, "2024-03-15T10:30:00", "2024-03", ym},
      {"date and time space", Pattern::date, "2024-03-15 10:30:00", "2024-03", ym},
      {"fraction without offset", Pattern::date, "2024-03-15T10:30:00.5", "", ym},
      {"rfc 3339 keeps the written date", Pattern::date, "2024-03-31T23:30:00-05:00", "2024-03", ym},
      {"rfc 3339 with Z and fraction", Pattern::date, "2024-12-31T23:59:59.123Z", "2024-12", ym},
      {"trimmed first", Pattern::date, " 2024-03-15 ", "2024", std::nullopt},
      {"no 31 February", Pattern::date, "31/02/2024", "", std::nullopt},
      {"29 February in a leap year", Pattern::date, "29/02/2024", "2024-02", ym},
      {"29 February otherwise", Pattern::date, "29/02/2023", "", ym},
      {"trailing text", Pattern::date, "2024-03-15x", "", std::nullopt},
      {"hour 24", Pattern::date, "2024-03-15 24:00:00", "", std::nullopt},
      {"two-digit year", Pattern::date, "15/03/24", "", std::nullopt},
      {"other case of granularity selects year", Pattern::date, "2024-03-15", "2024", "Year-Month"},
      {"blank", Pattern::date, "   ", "", ym},
  };
  for (const auto& c : cases) run(c);
}

TEST(Anonymise, Postcodes) {
  const Case cases[] = {
      {"district by default", Pattern::postcode, "sw1a 1aa", "SW1A", std::nullopt},
      {"district", Pattern::postcode, "sw1a 1aa", "SW1A", "district"},
      {"sector", Pattern::postcode, "sw1a 1aa", "SW1A 1", "sector"},
      {"area", Pattern::postcode, "sw1a 1aa", "SW", "area"},
      {"short district", Pattern::postcode, "M1 1AE", "M1", std::nullopt},
      {"short sector", Pattern::postcode, "M1 1AE", "M1 1", "sector"},
      {"short area", Pattern::postcode, "M1 1AE", "M", "area"},
      {"no space", Pattern::postcode, "EC1A1BB", "EC1A", std::nullopt},
      {"inner whitespace of any kind", Pattern::postcode, "EC1A\xc2\xa0" "1BB", "EC1A", std::nullopt},
      {"too short", Pattern::postcode, "SW1A 1A", "", std::nullopt},
      {"digits", Pattern::postcode, "12345", "", std::nullopt},
      {"hyphen is not whitespace", Pattern::postcode, "SW1A-1AA", "", std::nullopt},
      {"other case of level selects district", Pattern::postcode, "sw1a 1aa", "SW1A", "Sector"},
      {"blank", Pattern::postcode, " ", "", "area"},
  };
  for (const auto& c : cases) run(c);
}

TEST(Anonymise, GenericAndPassThrough) {
  const Case cases[] = {
      {"default keep", Pattern::generic, "Jonathan", "Jon*****", std::nullopt},
      {"as long as keep", Pattern::generic, "Amy", "Amy", std::nullopt},
      {"shorter than keep", Pattern::generic, "Al", "Al", std::nullopt},
      {"characters not bytes", Pattern::generic, "Zo\xc3\xab Ng", "Zo\xc3\xab***", std::nullopt},
      {"keep zero", Pattern::generic, "abc", "***", std::nullopt, std::nullopt, 0},
      {"keep five", Pattern::generic, "abcdefg", "abcde**", std::nullopt, std::nullopt, 5},
      {"untrimmed", Pattern::generic, "  x", "  x", std::nullopt},
      {"untrimmed and reduced", Pattern::generic, " abcd ", " ab***", std::nullopt},
      {"blank generic", Pattern::generic, "   ", "", std::nullopt},
      {"token passes through untrimmed", Pattern::token, " Ab ", " Ab ", std::nullopt},
      {"no pattern passes through", Pattern::none, "x y", "x y", std::nullopt},
      {"blank token", Pattern::token, " \t ", "", std::nullopt},
  };
  for (const auto& c : cases) run(c);
}

TEST(Anonymise, DateFormatForLocale) {
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "%d/%m/%Y"}, {"uk", "%d/%m/%Y"},       {"dmy", "%d/%m/%Y"},
      {"us_eastern", "%m/%d/%Y"}, {"us_central", "%m/%d/%Y"}, {"us_pacific", "%m/%d/%Y"},
      {"mdy", "%m/%d/%Y"},        {"UK", "%Y-%m-%d"},       {"", "%Y-%m-%d"},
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
