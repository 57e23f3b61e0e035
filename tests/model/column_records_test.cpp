/*
 * Checks how a ColumnConfig rule is read from JSON, together with its nested AnonOptions and the
 * AnonExtract variant, plus lists of rules and type display names. The show overloads flatten a
 * parsed rule into one pipe-separated line. The builders below wrap a fragment into a full rule
 * object carrying the three required keys, so each case is just an input string and an expected
 * string. Failures are compared as "ERR " followed by the message.
 */
#include <gtest/gtest.h>

#include <string>

#include "model/columns.h"
#include "record_test_util.h"

namespace dv {
namespace {

using testing::Case;
using testing::opt;

// A range prints as range(start,length), with "-" when there is no length. Anything that is not a
// range is read as a strip and prints its side, pattern type and pattern.
std::string show(const AnonExtract& e) {
  if (const auto* r = std::get_if<AnonExtractRange>(&e)) {
    return "range(" + std::to_string(r->start.value) + "," +
           (r->length ? std::to_string(r->length->value) : "-") + ")";
  }
  const auto& s = std::get<AnonExtractStrip>(e);
  return "strip(" + std::string(s.side == StripSide::prefix ? "prefix" : "suffix") + "," +
         (s.pattern_type == StripPatternType::mask ? "mask" : "literal") + "," + s.pattern + ")";
}

// The four slots are date granularity, postcode level, keep and extract, in that order, each "-"
// when absent. For example, "{-,-,2,-}" means only keep is set, to 2.
std::string show(const AnonOptions& o) {
  return "{" + opt(o.date_granularity) + "," + opt(o.postcode_level) + "," +
         (o.keep ? std::to_string(o.keep->value) : "-") + "," +
         (o.extract ? show(*o.extract) : "-") + "}";
}

// The three flag letters follow import, pseudonymize, anonymize order, so "i-a" means imported and
// anonymized but not pseudonymized. The pattern is printed through its codec word. Nullable prints
// as "null" or "notnull", and missing optionals print as "-".
std::string show(const ColumnConfig& c) {
  return c.name + "|" + (c.should_import ? "i" : "-") + (c.should_pseudonymize ? "p" : "-") +
         (c.should_anonymize ? "a" : "-") + "|" +
         (c.anon_pattern ? std::string(json::Codec<AnonPattern>::word(*c.anon_pattern)) : "-") +
         "|" + (c.anon_options ? show(*c.anon_options) : "-") + "|" +
         std::string(column_type_word(c.column_type)) + "|" + (c.nullable ? "null" : "notnull") +
         "|" + opt(c.output_name);
}

std::string read_rule(std::string_view text) {
  return testing::read_value<ColumnConfig>(text, [](const ColumnConfig& c) { return show(c); });
}

// These are the three keys every object form must carry. The defaults line in the first test shows
// what the rest fall back to: not anonymized, no pattern or options, type string, nullable, no
// output name.
const std::string rule3 = R"("name":"nhs","should_import":true,"should_pseudonymize":false)";
// rule appends extra members after the required three. options places its argument as
// anon_options.
std::string rule(std::string_view extra) { return "{" + rule3 + "," + std::string(extra) + "}"; }
std::string options(std::string_view o) { return rule("\"anon_options\":" + std::string(o)); }
// extract nests its argument one level deeper. For example, extract("[]") yields
// {...,"anon_options":{"extract":[]}}.
std::string extract(std::string_view e) { return options("{\"extract\":" + std::string(e) + "}"); }

// Array forms are positional with three to nine elements, in the order name, should_import,
// should_pseudonymize, should_anonymize, anon_pattern, anon_options, column_type, nullable,
// output_name. The nine-element case traces to "n|-pa|date|...|notnull|o".
TEST(ColumnConfig, PresenceDefaultsAndForms) {
  const std::string defaults = "nhs|i--|-|-|string|null|-";
  const std::string all_types =
      "one of `string`, `integer`, `decimal`, `boolean`, `date`, `datetime`, `time`, `uuid`, "
      "`email`, `phone`, `url`";
  // Unknown keys, camelCase spellings among them, are skipped even when their values would be
  // invalid. Explicit null is treated unevenly. For anon_pattern, anon_options and output_name it
  // counts as absent. For nullable, should_anonymize and column_type it is rejected, although
  // leaving those keys out is fine. column_type takes a lowercase word or an object with exactly
  // one member whose value is null.
  Case cases[] = {
      {"three required keys", "{" + rule3 + "}", defaults},
      {"three-element array", R"(["nhs",true,false])", defaults},
      {"every key",
       rule(
           R"("should_anonymize":true,"anon_pattern":"generic","anon_options":{"keep":2},"column_type":"email","nullable":false,"output_name":"out")"),
       "nhs|i-a|generic|{-,-,2,-}|email|notnull|out"},
      {"nine-element array",
       R"(["n",false,true,true,"date",{"dateGranularity":"year-month"},"date",false,"o"])",
       "n|-pa|date|{year-month,-,-,-}|date|notnull|o"},
      {"nulls for optional fields",
       rule(R"("anon_pattern":null,"anon_options":null,"output_name":null)"), defaults},
      {"camelCase keys skipped", rule(R"("anonPattern":"bogus","outputName":5)"), defaults},
      {"missing should_import", R"({"name":"a","should_pseudonymize":false})",
       "ERR missing field `should_import`"},
      {"missing name and should_import", R"({"should_pseudonymize":false})",
       "ERR missing field `name`"},
      {"nullable null", rule(R"("nullable":null)"), "ERR invalid type: null, expected a boolean"},
      {"should_anonymize null", rule(R"("should_anonymize":null)"),
       "ERR invalid type: null, expected a boolean"},
      {"column_type null", rule(R"("column_type":null)"),
       "ERR invalid type: null, expected string or map"},
      {"column_type capitalised", rule(R"("column_type":"String")"),
       "ERR unknown variant `String`, expected " + all_types},
      {"column_type one-member object", rule(R"("column_type":{"date":null})"),
       "nhs|i--|-|-|date|null|-"},
      {"column_type member not null", rule(R"("column_type":{"date":1})"),
       "ERR invalid type: integer `1`, expected unit"},
      {"column_type member empty object", rule(R"("column_type":{"date":{}})"),
       "ERR invalid type: map, expected unit"},
      {"column_type empty object", rule(R"("column_type":{})"),
       "ERR invalid value: map, expected map with a single key"},
      {"column_type two members", rule(R"("column_type":{"date":null,"url":null})"),
       "ERR invalid value: map, expected map with a single key"},
      {"column_type number", rule(R"("column_type":5)"),
       "ERR invalid type: integer `5`, expected string or map"},
      {"anon_pattern capitalised", rule(R"("anon_pattern":"Token")"),
       "ERR unknown variant `Token`, expected one of `token`, `date`, `postcode`, `generic`"},
      {"two elements", R"(["nhs",true])",
       "ERR invalid length 2, expected struct ColumnConfig with 9 elements"},
      {"ten elements", R"(["n",true,true,true,null,null,"string",true,null,1])",
       "ERR invalid length 10, expected fewer elements in array"},
      {"a number", "7", "ERR invalid type: integer `7`, expected struct ColumnConfig"},
  };
  // Every case compares the whole flattened line, so a wrong default anywhere in the rule shows
  // up, not just the field under test.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_rule(c.in), c.out);
  }
}

// AnonOptions keys are camelCase, unlike the rule's snake_case keys, and its array form allows up
// to four elements. keep must be a non-negative integer that fits 64 bits; 2.0 and quoted digits
// are refused. An extract object is tagged by "mode", and the tag is judged before any other
// member. Range needs start and may have a null or missing length. Strip needs side, patternType
// and pattern.
TEST(ColumnConfig, OptionsAndTaggedExtract) {
  // Side and patternType may also be one-member objects whose value is null or {}; here {} is
  // accepted, unlike for column_type. In the array form the first element is the tag, and the
  // length in error messages counts only the elements after it. An empty array reports the missing
  // mode.
  Case cases[] = {
      {"empty options object", options("{}"), "nhs|i--|-|{-,-,-,-}|string|null|-"},
      {"empty options array", options("[]"), "nhs|i--|-|{-,-,-,-}|string|null|-"},
      {"options array of two", options(R"(["year","area"])"),
       "nhs|i--|-|{year,area,-,-}|string|null|-"},
      {"snake_case option keys skipped", options(R"({"date_granularity":"x","keep":0})"),
       "nhs|i--|-|{-,-,0,-}|string|null|-"},
      {"options array of five", options("[null,null,null,null,1]"),
       "ERR invalid length 5, expected fewer elements in array"},
      {"options a string", options(R"("year")"),
       "ERR invalid type: string \"year\", expected struct AnonOptions"},
      {"keep -1", options(R"({"keep":-1})"), "ERR invalid value: integer `-1`, expected usize"},
      {"keep 2.0", options(R"({"keep":2.0})"),
       "ERR invalid type: floating point `2.0`, expected usize"},
      {"keep as digits in quotes", options(R"({"keep":"3"})"),
       "ERR invalid type: string \"3\", expected usize"},
      {"keep u64 max", options(R"({"keep":18446744073709551615})"),
       "nhs|i--|-|{-,-,18446744073709551615,-}|string|null|-"},
      {"range", extract(R"({"mode":"range","start":2})"),
       "nhs|i--|-|{-,-,-,range(2,-)}|string|null|-"},
      {"range length null", extract(R"({"mode":"range","start":2,"length":null})"),
       "nhs|i--|-|{-,-,-,range(2,-)}|string|null|-"},
      {"range length", extract(R"({"mode":"range","start":2,"length":3})"),
       "nhs|i--|-|{-,-,-,range(2,3)}|string|null|-"},
      {"range skips other members", extract(R"({"mode":"range","start":1,"side":"prefix"})"),
       "nhs|i--|-|{-,-,-,range(1,-)}|string|null|-"},
      {"no mode", extract(R"({"start":2})"), "ERR missing field `mode`"},
      {"mode capitalised", extract(R"({"mode":"Range","start":2})"),
       "ERR unknown variant `Range`, expected `range` or `strip`"},
      {"mode a number", extract(R"({"mode":1,"start":2})"),
       "ERR invalid type: integer `1`, expected variant identifier"},
      {"mode null", extract(R"({"mode":null})"),
       "ERR invalid type: null, expected variant identifier"},
      {"tag judged before content", extract(R"({"mode":"nope","start":"x"})"),
       "ERR unknown variant `nope`, expected `range` or `strip`"},
      {"range without start", extract(R"({"mode":"range","length":1})"),
       "ERR missing field `start`"},
      {"range start negative", extract(R"({"mode":"range","start":-2})"),
       "ERR invalid value: integer `-2`, expected usize"},
      {"strip", extract(R"({"mode":"strip","side":"prefix","patternType":"mask","pattern":"AA"})"),
       "nhs|i--|-|{-,-,-,strip(prefix,mask,AA)}|string|null|-"},
      {"strip side as one-member objects",
       extract(
           R"({"mode":"strip","side":{"suffix":{}},"patternType":{"literal":null},"pattern":"-"})"),
       "nhs|i--|-|{-,-,-,strip(suffix,literal,-)}|string|null|-"},
      {"strip side member not unit",
       extract(R"({"mode":"strip","side":{"suffix":[]},"patternType":"mask","pattern":"-"})"),
       "ERR invalid type: sequence, expected unit"},
      {"strip without side", extract(R"({"mode":"strip","patternType":"mask","pattern":"AA"})"),
       "ERR missing field `side`"},
      {"strip without anything", extract(R"({"mode":"strip"})"), "ERR missing field `side`"},
      {"strip without pattern", extract(R"({"mode":"strip","side":"prefix","patternType":"mask"})"),
       "ERR missing field `pattern`"},
      {"strip side left",
       extract(R"({"mode":"strip","side":"left","patternType":"mask","pattern":"A"})"),
       "ERR unknown variant `left`, expected `prefix` or `suffix`"},
      {"strip regex",
       extract(R"({"mode":"strip","side":"prefix","patternType":"regex","pattern":"A"})"),
       "ERR unknown variant `regex`, expected `literal` or `mask`"},
      {"strip pattern null",
       extract(R"({"mode":"strip","side":"prefix","patternType":"mask","pattern":null})"),
       "ERR invalid type: null, expected a string"},
      {"extract a string", extract(R"("range")"),
       "ERR invalid type: string \"range\", expected internally tagged enum AnonExtract"},
      {"array range", extract(R"(["range",2,3])"), "nhs|i--|-|{-,-,-,range(2,3)}|string|null|-"},
      {"array range without length", extract(R"(["range",2])"),
       "nhs|i--|-|{-,-,-,range(2,-)}|string|null|-"},
      {"array range alone", extract(R"(["range"])"),
       "ERR invalid length 0, expected struct variant AnonExtract::Range with 2 elements"},
      {"array range of three", extract(R"(["range",1,2,3])"),
       "ERR invalid length 3, expected 2 elements in sequence"},
      {"array strip", extract(R"(["strip","suffix","literal","X"])"),
       "nhs|i--|-|{-,-,-,strip(suffix,literal,X)}|string|null|-"},
      {"array strip of two", extract(R"(["strip","suffix","literal"])"),
       "ERR invalid length 2, expected struct variant AnonExtract::Strip with 3 elements"},
      {"array strip of four", extract(R"(["strip","suffix","literal","X","Y"])"),
       "ERR invalid length 4, expected 3 elements in sequence"},
      {"empty array", extract("[]"), "ERR missing field `mode`"},
  };
  // The same flattened comparison as the first test, with extract and option fragments in place of
  // whole rules.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_rule(c.in), c.out);
  }
}

// A rule list must be a JSON array. Its first bad element's error is returned bare, without an
// index or command prefix.
TEST(ColumnConfig, ListsAndNames) {
  auto list = deserialize_column_config_list(testing::val("[]"));
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());
  EXPECT_EQ(deserialize_column_config_list(testing::val("{}")).error(),
            "invalid type: map, expected a sequence");
  EXPECT_EQ(deserialize_column_config_list(
                testing::val(R"([["a",true,false],["b",true,false],{"name":"c"}])"))
                .error(),
            "missing field `should_import`");
  // A bare one-element array reads as a range whose start is 4, with no mode tag needed.
  EXPECT_EQ(deserialize_anon_extract_range(testing::val("[4]"))->start.value, 4u);
  // Display names capitalise each word, giving "DateTime", and leave a single word like "Uuid"
  // with one capital.
  EXPECT_EQ(column_type_display_name(ColumnType::datetime), "DateTime");
  EXPECT_EQ(column_type_display_name(ColumnType::uuid), "Uuid");
}

}  // namespace
}  // namespace dv
