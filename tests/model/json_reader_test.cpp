/*
 * Checks the JSON reader and the record layer built on it by reducing every input to one
 * comparable string: the compact rewrite or reading on success, or "ERR " plus the reader's
 * message. The first table drives parse and to_string through syntax, escapes, numbers and nesting
 * depth. Inner, Colour and Outer are then registered as records and an enum in namespace dv. They
 * are read two ways, straight from text with from_text and from a parsed Value with from_value, so
 * field rules and their error texts can be compared across both paths. The last tests cover
 * skipping deep unknown values and the wording extract_arg puts around a field error.
 */
#include <gtest/gtest.h>

#include <string>

#include "model/json/record.h"
#include "model/json/writer.h"

namespace dv::json {
namespace {

// Parses text into a Value and writes it back compact, or gives the error.
std::string roundtrip(std::string_view text) {
  // parse yields a result that tests false on failure, with error() holding the message and its
  // position. to_string writes compact text and, as the first case shows, emits object keys in
  // sorted order whatever order the input had.
  auto v = parse(text);
  return v ? to_string(*v) : "ERR " + v.error();
}

TEST(JsonReader, DocumentsAndSyntaxErrors) {
  struct Case {
    const char* name;
    std::string in;
    // Numbers keep the form they were read in. An integer stays an integer while it fits i64 or
    // u64, so 18446744073709551615 is kept but one more becomes the double 1.8446744073709552e19,
    // as does a value below the i64 range. Anything with a fraction or exponent, or a minus zero,
    // is a double and is written with a decimal point, so 1e2 gives 100.0 and -0 gives -0.0.
    std::string out;
  } cases[] = {
      {"object keys sorted", R"({"b":1,"a":[true,false,null]})", R"({"a":[true,false,null],"b":1})"},
      {"repeated key keeps last", R"({"a":1,"a":2})", R"({"a":2})"},
      {"whitespace around", " \t\r\n[ 1 , 2 ]\n\n", "[1,2]"},
      {"escapes decoded", R"("\u00e9\uD83D\uDE00\/\n")", "\"\xc3\xa9\xf0\x9f\x98\x80/\\n\""},
      {"numbers keep their form", "[0,-1,1.5,-0,1e2,18446744073709551615,18446744073709551616]",
       "[0,-1,1.5,-0.0,100.0,18446744073709551615,1.8446744073709552e19]"},
      {"below i64 reads as float", "-9223372036854775809", "-9.223372036854776e18"},
      {"underflow is zero", "1e-400", "0.0"},
      {"empty", "", "ERR EOF while parsing a value at line 1 column 0"},
      {"byte-order mark", "\xEF\xBB\xBF{}", "ERR expected value at line 1 column 1"},
      {"trailing comma in list", "[1,2,]", "ERR trailing comma at line 1 column 6"},
      {"trailing comma in object", R"({"a":1,})", "ERR trailing comma at line 1 column 8"},
      {"missing comma", "[1 2]", "ERR expected `,` or `]` at line 1 column 4"},
      {"missing object comma", R"({"a":1 "b":2})", "ERR expected `,` or `}` at line 1 column 8"},
      {"missing colon", R"({"a" 1})", "ERR expected `:` at line 1 column 6"},
      {"key not a string", "{1:2}", "ERR key must be a string at line 1 column 2"},
      {"short ident", "tru", "ERR EOF while parsing a value at line 1 column 3"},
      {"misspelt ident", "trux", "ERR expected ident at line 1 column 4"},
      {"open string", "\"abc", "ERR EOF while parsing a string at line 1 column 4"},
      {"open list", "[1", "ERR EOF while parsing a list at line 1 column 2"},
      {"open object", "{\"a\":1", "ERR EOF while parsing an object at line 1 column 6"},
      {"bad escape", R"("\x")", "ERR invalid escape at line 1 column 3"},
      {"bad hex escape", R"("\u12g4")", "ERR invalid escape at line 1 column 7"},
      {"short hex escape", R"("\u12")", "ERR EOF while parsing a string at line 1 column 6"},
      {"lone high surrogate", R"("\ud800")", "ERR unexpected end of hex escape at line 1 column 7"},
      {"lone low surrogate", R"("\udc00")", "ERR lone leading surrogate in hex escape at line 1 column 7"},
      {"raw control character", "\"a\tb\"",
       "ERR control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"invalid utf-8", "\"\xff\"", "ERR invalid unicode code point at line 1 column 3"},
      {"leading zero", "01", "ERR invalid number at line 1 column 2"},
      {"lone minus", "-", "ERR EOF while parsing a value at line 1 column 1"},
      {"minus letter", "-a", "ERR invalid number at line 1 column 2"},
      {"dot at end", "1.", "ERR EOF while parsing a value at line 1 column 2"},
      {"dot without digits", "1.e5", "ERR invalid number at line 1 column 3"},
      {"exponent without digits", "1ex", "ERR invalid number at line 1 column 3"},
      {"too large", "1e400", "ERR number out of range at line 1 column 5"},
      {"trailing characters", "[] x", "ERR trailing characters at line 1 column 4"},
      {"second line", "{\n  \"a\": nul\n}", "ERR expected ident at line 3 column 0"},
      {"128 levels", std::string(128, '[') + std::string(128, ']'),
       std::string(128, '[') + std::string(128, ']')},
      {"129 levels", std::string(129, '[') + std::string(129, ']'),
       "ERR recursion limit exceeded at line 1 column 129"},
  };
  for (const auto& c : cases) {
    // Tags any failing comparison with the case name, so a failure shows which row produced it.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(roundtrip(c.in), c.out);
  }
}

// small is a u8, so the reader rejects 300 and -1 with "expected u8". text is registered below as
// defaulted and takes "none" when absent.
struct Inner {
  std::uint8_t small = 0;
  std::string text;
};
// Read from its variant names; the cases also accept a one-key object naming the variant and
// reject other types.
enum class Colour { red, green, blue };
// The seven fields, in the order registered below, set both the key order of to_text and the
// positions of the array form, which must hold exactly seven elements.
struct Outer {
  std::vector<Inner> items;
  // Reads as empty when absent or null, and is written as null when empty.
  std::optional<std::int32_t> maybe;
  std::uint64_t count = 0;
  // Type errors name this field's type usize, as the "usize named" case checks.
  Usize size = 0;
  Colour colour = Colour::red;
  double ratio = 0;
  // With omit_if_none this key is left out of the output while empty, unlike maybe, though the
  // array form still needs its slot.
  std::optional<std::string> omitted;
};

}  // namespace
}  // namespace dv::json

namespace dv {
using json::Colour;
using json::Inner;
using json::Outer;
// Required fields must be present. Defaulted ones take the given value when missing and may be
// left off the end of an array. Optional ones read as empty. Unknown object keys are skipped.
DV_JSON_RECORD(Inner, json::field::required("small", &Inner::small),
               json::field::defaulted("text", &Inner::text, std::string("none")))
DV_JSON_ENUM(Colour, {"red", Colour::red}, {"green", Colour::green}, {"blue", Colour::blue})
DV_JSON_RECORD(Outer, json::field::required("items", &Outer::items),
               json::field::optional("maybe", &Outer::maybe),
               json::field::required("count", &Outer::count),
               json::field::required("size", &Outer::size),
               json::field::required("colour", &Outer::colour),
               json::field::required("ratio", &Outer::ratio),
               json::field::optional("omitted", &Outer::omitted).omit_if_none())
}  // namespace dv

namespace dv::json {
namespace {

// from_text reads the record straight from text, so its errors carry line and column. to_text
// writes fields in registered order, not sorted, and writes the double ratio with a decimal point.
std::string read_outer_text(std::string_view text) {
  auto r = from_text<Outer>(text);
  return r ? to_text(*r) : "ERR " + r.error();
}
// Parses first and reports a parse failure as BAD FIXTURE, so a broken input cannot pass for a
// record error. from_value errors carry no position.
std::string read_outer_value(std::string_view text) {
  auto v = parse(text);
  if (!v) return "BAD FIXTURE " + v.error();
  auto r = from_value<Outer>(*v);
  return r ? to_text(*r) : "ERR " + r.error();
}

TEST(JsonRecord, FieldRulesFromTextAndValue) {
  // Holds the four required scalars that follow items, so each case can vary items alone and then
  // close the object.
  const std::string base = R"("count":1,"size":2,"colour":"green","ratio":1)";
  struct Case {
    const char* name;
    std::string in;
    std::string text_out;
    std::string value_out;  // empty: same as text_out without position
  } cases[] = {
      {"defaults and none", "{\"items\":[{\"small\":1}]," + base + "}",
       R"({"items":[{"small":1,"text":"none"}],"maybe":null,"count":1,"size":2,"colour":"green","ratio":1.0})",
       ""},
      {"array forms", R"([[[7,"t"]],null,3,4,"blue",0.5,"o"])",
       R"({"items":[{"small":7,"text":"t"}],"maybe":null,"count":3,"size":4,"colour":"blue","ratio":0.5,"omitted":"o"})",
       ""},
      {"defaulted may be left off the array", R"([[[7]],5,3,4,"red",2,null])",
       R"({"items":[{"small":7,"text":"none"}],"maybe":5,"count":3,"size":4,"colour":"red","ratio":2.0})",
       ""},
      {"optional must be in the array", R"([[]])",
       "ERR invalid length 1, expected struct Outer with 7 elements at line 1 column 4",
       "ERR invalid length 1, expected struct Outer with 7 elements"},
      {"empty array", "[]", "ERR invalid length 0, expected struct Outer with 7 elements at line 1 column 2",
       "ERR invalid length 0, expected struct Outer with 7 elements"},
      {"array too long", R"([[],null,3,4,"red",2,null,9])",
       "ERR trailing characters at line 1 column 27",
       "ERR invalid length 8, expected fewer elements in array"},
      {"array too long by a comma", R"([[],null,3,4,"red",2,null,])",
       "ERR trailing comma at line 1 column 27",
       "ERR BAD"},
      {"unknown keys skipped however deep", "{\"x\":{\"y\":[1,{\"z\":[[[]]]}]},\"items\":[]," + base + "}",
       R"({"items":[],"maybe":null,"count":1,"size":2,"colour":"green","ratio":1.0})", ""},
      {"unknown key may repeat", "{\"x\":1,\"x\":2,\"items\":[]," + base + "}",
       R"({"items":[],"maybe":null,"count":1,"size":2,"colour":"green","ratio":1.0})", ""},
      {"duplicate field", "{\"items\":[],\"items\":[]," + base + "}",
       "ERR duplicate field `items` at line 1 column 19", "SKIP"},
      {"missing field after the object", R"({"items":[]})",
       "ERR missing field `count` at line 1 column 12", "ERR missing field `count`"},
      {"wrong type", "5", "ERR invalid type: integer `5`, expected struct Outer at line 1 column 1",
       "ERR invalid type: integer `5`, expected struct Outer"},
      {"null for required text in nested", "{\"items\":[{\"small\":1,\"text\":null}]," + base + "}",
       "ERR invalid type: null, expected a string at line 1 column 32",
       "ERR invalid type: null, expected a string"},
      {"u8 too large", "{\"items\":[{\"small\":300}]}",
       "ERR invalid value: integer `300`, expected u8 at line 1 column 22",
       "ERR invalid value: integer `300`, expected u8"},
      {"u8 negative", "{\"items\":[{\"small\":-1}]}",
       "ERR invalid value: integer `-1`, expected u8 at line 1 column 21",
       "ERR invalid value: integer `-1`, expected u8"},
      {"u8 float", "{\"items\":[{\"small\":1.0}]}",
       "ERR invalid type: floating point `1.0`, expected u8 at line 1 column 22",
       "ERR invalid type: floating point `1.0`, expected u8"},
      {"u8 string", "{\"items\":[{\"small\":\"1\\\"\"}]}",
       "ERR invalid type: string \"1\\\"\", expected u8 at line 1 column 24",
       "ERR invalid type: string \"1\\\"\", expected u8"},
      {"usize named", R"({"items":[],"count":1,"size":-1})",
       "ERR invalid value: integer `-1`, expected usize at line 1 column 31",
       "ERR invalid value: integer `-1`, expected usize"},
      {"u64 float", R"({"items":[],"count":1e3})",
       "ERR invalid type: floating point `1000.0`, expected u64 at line 1 column 23",
       "ERR invalid type: floating point `1000.0`, expected u64"},
      {"list wanted", R"({"items":{}})", "ERR invalid type: map, expected a sequence at line 1 column 9",
       "ERR invalid type: map, expected a sequence"},
      {"unknown variant", R"({"items":[],"count":1,"size":2,"colour":"pink"})",
       "ERR unknown variant `pink`, expected one of `red`, `green`, `blue` at line 1 column 46",
       "ERR unknown variant `pink`, expected one of `red`, `green`, `blue`"},
      {"variant as map", "{\"items\":[],\"count\":1,\"size\":2,\"colour\":{\"blue\":null},\"ratio\":3}",
       R"({"items":[],"maybe":null,"count":1,"size":2,"colour":"blue","ratio":3.0})", ""},
      {"variant neither", R"({"items":[],"count":1,"size":2,"colour":1})",
       "ERR expected value at line 1 column 41", "ERR invalid type: integer `1`, expected string or map"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_outer_text(c.in), c.text_out);
    // Rows marked SKIP or ERR BAD are checked from text only. parse keeps the last of a repeated
    // key, so "duplicate field" would read fine from a Value, and a trailing comma fails in parse
    // before any record is read. The two paths can also word an error differently: an overlong
    // array is caught by from_text as trailing characters after the seventh element, but by
    // from_value as length 8.
    if (c.value_out == "SKIP" || c.value_out == "ERR BAD") continue;
    EXPECT_EQ(read_outer_value(c.in), c.value_out.empty() ? c.text_out : c.value_out);
  }
}

TEST(JsonRecord, SkippedValuesHaveNoDepthLimit) {
  // 300 nested lists exceed the 128-level limit parse enforces, yet under an unknown key from_text
  // skips them and still reads the record.
  std::string deep = std::string(300, '[') + std::string(300, ']');
  EXPECT_EQ(read_outer_text("{\"x\":" + deep + ",\"items\":[],\"count\":1,\"size\":2,"
                            "\"colour\":\"red\",\"ratio\":0}"),
            R"({"items":[],"maybe":null,"count":1,"size":2,"colour":"red","ratio":0.0})");
}

// extract_arg reads one key of a command's argument object into T. It wraps any failure in
// "invalid args `key` for command `cmd`: ", followed by either a missing-key message or the error
// from_value gives.
TEST(JsonArgs, ExtractionTexts) {
  // arr has eight elements against Outer's seven, so the value path's length error is the one
  // wrapped.
  auto args = *parse(R"({"n":"x","list":[1],"arr":[[],null,1,2,"red",0,null,5]})");
  EXPECT_EQ(extract_arg<std::uint8_t>(args, "cmd", "missing").error(),
            "invalid args `missing` for command `cmd`: command cmd missing required key missing");
  EXPECT_EQ(extract_arg<std::uint8_t>(args, "cmd", "n").error(),
            "invalid args `n` for command `cmd`: invalid type: string \"x\", expected u8");
  EXPECT_EQ(extract_arg<Outer>(args, "cmd", "arr").error(),
            "invalid args `arr` for command `cmd`: invalid length 8, expected fewer elements in array");
  // An absent key read as an optional type is not an error and yields an empty optional.
  EXPECT_FALSE(extract_arg<std::optional<std::string>>(args, "cmd", "absent")->has_value());
  EXPECT_EQ(*extract_arg<std::vector<Usize>>(args, "cmd", "list"), std::vector<Usize>{1});
  // A non-object argument payload holds no keys.
  EXPECT_EQ(extract_arg<std::string>(Value(Array{}), "c", "k").error(),
            "invalid args `k` for command `c`: command c missing required key k");
}

}  // namespace
}  // namespace dv::json
