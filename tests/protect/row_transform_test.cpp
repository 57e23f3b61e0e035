// Typed values, Excel serials, value encryption and the row transforms,
// with encrypted values checked by decrypting them with python3-cryptography.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "crosscheck.h"
#include "model/json/writer.h"
#include "protect/pseudonym.h"
#include "protect/row_transform.h"
#include "protect/typed_value.h"

namespace dv::protect {
namespace {

using testing::run_crosscheck;

// Builds a 32-byte key whose bytes count up from first and wrap past 255. Each test key below
// differs only in its start, and the reference script can rebuild it from its hex.
std::vector<std::uint8_t> counting_key(std::uint8_t first) {
  std::vector<std::uint8_t> k(32);
  for (int i = 0; i < 32; ++i) k[i] = static_cast<std::uint8_t>(first + i);
  return k;
}
// data_key seals values, pseudo_key feeds the pseudonymised hashes and anon_key the anonymised
// ones, as the reference hashes below show by the key each one passes.
const std::vector<std::uint8_t> data_key = counting_key(0x80);
const std::vector<std::uint8_t> pseudo_key = counting_key(0);
const std::vector<std::uint8_t> anon_key = counting_key(0x40);
// This is the exact error text encrypt_value gives with no cipher. The database paths put
// "Encryption failed: " in front of it, while the CSV path returns it bare.
constexpr const char* no_cipher_text =
    "Encryption is required but not configured. Cannot generate encrypted value without a valid "
    "encryption key.";

// Asks the crosscheck script for the hash of one value under key, to serve as the expected hash
// cell or hash member. .at(0) throws if the script returned no line.
std::string reference_hash(const std::vector<std::uint8_t>& key, const std::string& value) {
  return run_crosscheck("hash " + hex_lower(key), {value}).at(0);
}
// The script returns the plaintext as hex. If that hex does not decode, the raw hex comes back in
// angle brackets, so a mismatch still shows in the failure message.
std::string reference_decrypt(const std::string& stored) {
  std::string plain_hex = run_crosscheck("decrypt " + hex_lower(data_key), {stored}).at(0);
  auto bytes = hex_decode(plain_hex);
  return bytes ? std::string(bytes->data(), bytes->data() + bytes->size()) : "<" + plain_hex + ">";
}

// Replaces every "encrypted" member value by its decryption in the
// reference, so the record can be compared as a golden string.
std::string open_encrypted(std::string line) {
  const std::string marker = "\"encrypted\":\"";
  // Each search restarts one past the last match, so every "encrypted" member in the line is
  // visited once.
  for (std::size_t at = line.find(marker); at != std::string::npos; at = line.find(marker, at + 1)) {
    std::size_t start = at + marker.size();
    // Base64 never contains a quote, so the first quote after start closes the stored value.
    std::size_t end = line.find('"', start);
    // Puts the plaintext in angle brackets, e.g. "encrypted":"<123>", which is how the golden
    // strings spell it.
    line.replace(start, end - start, "<" + reference_decrypt(line.substr(start, end - start)) + ">");
  }
  return line;
}

// Builds an imported column rule with the given protection flags and optional anonymisation
// pattern. column_type and output_name keep their defaults unless a test sets them afterwards.
ColumnConfig column(std::string name, bool pseudonymize, bool anonymize,
                    std::optional<AnonPattern> pattern = std::nullopt) {
  ColumnConfig c;
  c.name = std::move(name);
  c.should_import = true;
  c.should_pseudonymize = pseudonymize;
  c.should_anonymize = anonymize;
  c.anon_pattern = pattern;
  return c;
}

// Gives each test a cipher over data_key and hash keys over pseudo_key and anon_key. Both factory
// results are dereferenced, so both keys must be accepted.
struct RowTransform : ::testing::Test {
  ValueCipher cipher = std::move(*aes_gcm_cipher(data_key));
  HashKeys keys = std::move(*make_hash_keys(pseudo_key, anon_key));
};

TEST(TypedValue, ConvertsByColumnTypeElseKeepsTheText) {
  // A case holds the column type, the raw cell, the expected JSON and an optional date order. A
  // cell that does not parse for its type comes back as its unchanged text in a JSON string. For
  // example, integer "9223372036854775808" is one past the int64 maximum and stays a string. An
  // empty cell gives null for string and integer alike.
  struct Case {
    ColumnType type;
    std::string text;
    std::string json;
    std::optional<std::string> locale = std::nullopt;
  };
  using T = ColumnType;
  // Decimals print with a fraction part ("50" gives 50.0). Underflow (1e-400) becomes 0.0, but
  // overflow, NaN and inf keep their text. Without a locale, 03/04/2024 reads day first as 3
  // April, and "mdy" makes it 4 March. Datetimes with an offset move to UTC and drop fractions:
  // 10:30:00.250-0130 plus 1:30 gives 12:00:00Z. A fractional datetime without an offset stays
  // text. Dates and datetimes are trimmed; times are not.
  const Case cases[] = {
      {T::string, "", "null"},
      {T::integer, "", "null"},
      {T::integer, "+12", "12"},
      {T::integer, "-9223372036854775808", "-9223372036854775808"},
      {T::integer, "9223372036854775808", "\"9223372036854775808\""},
      {T::integer, "12a", "\"12a\""},
      {T::integer, " 12", "\" 12\""},
      {T::integer, "+-1", "\"+-1\""},
      {T::integer, "1.0", "\"1.0\""},
      {T::decimal, "1.5", "1.5"},
      {T::decimal, "50", "50.0"},
      {T::decimal, "+.5", "0.5"},
      {T::decimal, "-2.5e-3", "-0.0025"},
      {T::decimal, "1e16", "1e16"},
      {T::decimal, "1e-400", "0.0"},
      {T::decimal, "1e400", "\"1e400\""},
      {T::decimal, "NaN", "\"NaN\""},
      {T::decimal, "inf", "\"inf\""},
      {T::decimal, "0x10", "\"0x10\""},
      {T::decimal, "1,5", "\"1,5\""},
      {T::boolean, "YES", "true"},
      {T::boolean, "True", "true"},
      {T::boolean, "1", "true"},
      {T::boolean, "n", "false"},
      {T::boolean, "No", "false"},
      {T::boolean, "t", "\"t\""},
      {T::date, "03/04/2024", "\"2024-04-03T00:00:00Z\""},
      {T::date, "03/04/2024", "\"2024-03-04T00:00:00Z\"", "mdy"},
      {T::date, " 2024-03-15 ", "\"2024-03-15T00:00:00Z\""},
      {T::date, "15.03.2024", "\"2024-03-15T00:00:00Z\""},
      {T::date, "31/02/2024", "\"31/02/2024\""},
      {T::datetime, "2024-03-15T10:30:00+01:00", "\"2024-03-15T09:30:00Z\""},
      {T::datetime, "2024-01-01T00:30:00.75+01:00", "\"2023-12-31T23:30:00Z\""},
      {T::datetime, "2024-03-15T10:30:00Z", "\"2024-03-15T10:30:00Z\""},
      {T::datetime, "2024-03-15T10:30:00+0100", "\"2024-03-15T09:30:00Z\""},
      {T::datetime, "2024-03-15T10:30:00.250-0130", "\"2024-03-15T12:00:00Z\""},
      {T::datetime, "2024-03-15 10:30:00+0100", "\"2024-03-15T09:30:00Z\""},
      {T::datetime, "2024-03-15 10:30:00", "\"2024-03-15T10:30:00Z\""},
      {T::datetime, " 2024-03-15T10:30:00 ", "\"2024-03-15T10:30:00Z\""},
      {T::datetime, "15/03/2024 10:30:00", "\"2024-03-15T10:30:00Z\""},
      {T::datetime, "03/15/2024 10:30:00", "\"2024-03-15T10:30:00Z\""},
      {T::datetime, "2024-03-15T10:30:00.5", "\"2024-03-15T10:30:00.5\""},
      {T::datetime, "2024-03-15", "\"2024-03-15\""},
      {T::time, "09:05", "\"1900-01-01T09:05:00Z\""},
      {T::time, "09:05:30", "\"1900-01-01T09:05:30Z\""},
      {T::time, "25:00", "\"25:00\""},
      {T::time, " 09:05", "\" 09:05\""},
      {T::uuid, " a-b ", "\" a-b \""},
      {T::email, "12", "\"12\""},
  };
  for (const auto& c : cases) {
    // The trace names the type word and the cell, so a failing case can be found in the table.
    SCOPED_TRACE(std::string(column_type_word(c.type)) + " " + c.text);
    std::optional<std::string_view> locale;
    // The case owns the string, and the call takes a view into it that stays valid for the loop
    // body.
    if (c.locale) locale = *c.locale;
    EXPECT_EQ(json::to_string(typed_json_value(c.type, c.text, locale)), c.json);
  }
}

// Matching ignores case. Names it does not take, including an empty name or one with a leading
// space, map to string, and so does "Text".
TEST(TypedValue, ParseColumnTypeIgnoresCase) {
  const std::pair<std::string, ColumnType> cases[] = {
      {"Integer", ColumnType::integer}, {"DateTime", ColumnType::datetime},
      {"DECIMAL", ColumnType::decimal}, {"url", ColumnType::url},
      {"String", ColumnType::string},   {"Text", ColumnType::string},
      {"", ColumnType::string},         {" integer", ColumnType::string},
  };
  for (const auto& [name, type] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(parse_column_type(name), type);
  }
}

TEST(ExcelSerial, DateAndTimeOrTheNumberText) {
  const std::pair<double, std::string> cases[] = {
      {45000.75, "2023-03-15T18:00:00Z"},
      {45000.5, "2023-03-15T12:00:00Z"},
      {61, "1900-03-01T00:00:00Z"},
      {2, "1900-01-01T00:00:00Z"},
      {2958465, "9999-12-31T00:00:00Z"},
      // A fraction that rounds to a whole day is midnight of the next day.
      {45000.999999, "2023-03-16T00:00:00Z"},
      {45000.99998, "2023-03-15T23:59:58Z"},
      {2958465.9999999, "2958465.9999999"},
      {2958466, "2958466"},
      {2147483649.0, "2147483649"},
      {1.5, "1.5"},
      {0.5, "0.5"},
      {-3, "-3"},
      {1e20, "100000000000000000000"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  // 2958465.9999999 would round to the midnight after 9999-12-31, past the last serial, so it
  // stays as text.
  for (const auto& [serial, iso] : cases) {
    SCOPED_TRACE(serial);
    EXPECT_EQ(excel_serial_to_iso(serial), iso);
  }
}

// An empty value passes through as empty with or without a cipher. Any other value needs one, and
// the sealed value must open in the reference to the same text.
TEST_F(RowTransform, EncryptValue) {
  EXPECT_EQ(*encrypt_value("", nullptr), "");
  EXPECT_EQ(*encrypt_value("", &cipher), "");
  EXPECT_EQ(encrypt_value("a", nullptr).error(), no_cipher_text);
  EXPECT_EQ(reference_decrypt(*encrypt_value("9434765919", &cipher)), "9434765919");
}

// Each prepared value expands to a fixed number of CSV cells. Plain text gives one. A
// pseudonymised value with encryption gives hash, sealed value and token. An anonymised one gives
// hash and token, and a pattern column gives its single pattern result. That makes 1+3+2+1+3 = 10
// cells.
TEST_F(RowTransform, CsvCellsOfADatabaseRow) {
  PreparedColumn nhs(column("nhs", true, false));
  PreparedColumn name(column("name", false, true, AnonPattern::token));
  PreparedColumn dob(column("dob", true, false, AnonPattern::date));
  // Pseudonymised hashes use pseudo_key and anonymised ones anon_key. Each token is derived from
  // its hash by pseudonym_token.
  std::vector<PreparedValue> row = {PreparedValue::make_text("x"),
                                    *transform_db_value(nhs, "123", keys, std::nullopt, true),
                                    *transform_db_value(name, "abc", keys, std::nullopt, false),
                                    *transform_db_value(dob, "15/03/2024", keys, std::nullopt, true),
                                    *transform_db_value(nhs, "", keys, std::nullopt, true)};
  // Sealing happens here and not in transform_db_value, which takes no cipher, so a missing cipher
  // surfaces only at this step.
  auto cells = transform_row_columns(row, &cipher);
  ASSERT_TRUE(cells) << cells.error();
  const std::string h123 = reference_hash(pseudo_key, "123");
  const std::string habc = reference_hash(anon_key, "abc");
  ASSERT_EQ(cells->size(), 10u);
  EXPECT_EQ((*cells)[0], "x");
  EXPECT_EQ((*cells)[1], h123);
  EXPECT_EQ(reference_decrypt((*cells)[2]), "123");
  EXPECT_EQ((*cells)[3], pseudonym_token(h123));
  EXPECT_EQ((*cells)[4], habc);
  EXPECT_EQ((*cells)[5], pseudonym_token(habc));
  // The date pattern keeps only the year of 15/03/2024.
  EXPECT_EQ((*cells)[6], "2024");
  // An empty pseudonymised value still fills all three of its cells with empty strings, so later
  // cells keep their positions.
  EXPECT_EQ(std::vector<std::string>(cells->begin() + 7, cells->end()),
            (std::vector<std::string>{"", "", ""}));

  // The same row without a cipher fails as a whole, and the error carries the "Encryption failed:
  // " prefix.
  auto failed = transform_row_columns(row, nullptr);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), std::string("Encryption failed: ") + no_cipher_text);
  PreparedColumn unkeyed(column("mrn", false, true));
  // Missing keys fail when the value is prepared, not when the cells are built. The message speaks
  // of pseudonymisation even for this anonymised column.
  auto missing = transform_db_value(unkeyed, "1", HashKeys{}, std::nullopt, false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No pseudonymisation key available for column 'mrn'");
}

// In the NDJSON record, members are sorted by name and a later duplicate name replaces an earlier
// one. Empty text leaves no member, and plain text is converted by its type name. Protected values
// become objects with anonymized and hash, plus encrypted when sealing was asked for.
TEST_F(RowTransform, NdjsonRecordOfADatabaseRow) {
  ColumnConfig nhs_rule = column("nhs", true, false);
  nhs_rule.output_name = "nhs_number";
  PreparedColumn nhs(nhs_rule);
  PreparedColumn name(column("name", false, true));
  PreparedColumn dob(column("dob", false, true, AnonPattern::date));
  // Prepares one value with its output name and type name attached, and dereferences the result.
  auto named = [&](const PreparedColumn& c, std::string_view v, bool enc) {
    return *transform_db_value_named(c, v, keys, std::nullopt, enc);
  };
  // The first five entries are plain text tagged with a name and a type name, the way a database
  // row arrives. The last four are protected values.
  std::vector<NamedPreparedValue> row = {
      {PreparedValue::make_text("12"), "z_count", "Integer"},
      {PreparedValue::make_text("2024-03-15 10:30:00"), "seen", "DateTime"},
      {PreparedValue::make_text(""), "blank", "String"},
      {PreparedValue::make_text("first"), "dup", "String"},
      {PreparedValue::make_text("second"), "dup", "String"},
      named(nhs, "123", true),
      named(name, "abc", false),
      named(dob, "not a date", false),
      named(name, "", false),
  };
  // The output name replaces the column name. The prepared date-pattern value reports its type
  // name as String.
  EXPECT_EQ(row[5].name, "nhs_number");
  EXPECT_EQ(row[7].type_name, "String");
  auto line = db_ndjson_row_object(row, &cipher);
  ASSERT_TRUE(line) << line.error();
  const std::string h123 = reference_hash(pseudo_key, "123");
  const std::string habc = reference_hash(anon_key, "abc");
  // In the expected line, "blank", the empty name and the date-pattern value that is not a date
  // leave no member. "dup" keeps "second", z_count is the number 12, and seen is in UTC form.
  EXPECT_EQ(open_encrypted(*line),
            "{\"dup\":\"second\",\"name\":{\"anonymized\":\"" + pseudonym_token(habc) + "\",\"hash\":\"" +
                habc + "\"},\"nhs_number\":{\"anonymized\":\"" + pseudonym_token(h123) +
                "\",\"encrypted\":\"<123>\",\"hash\":\"" + h123 +
                "\"},\"seen\":\"2024-03-15T10:30:00Z\",\"z_count\":12}");

  // Without a cipher the encrypted member of nhs_number cannot be made, so the whole record fails.
  auto failed = db_ndjson_row_object(row, nullptr);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), std::string("Encryption failed: ") + no_cipher_text);
  // An empty pseudonymised cell needs no cipher: its key is left out.
  std::vector<NamedPreparedValue> empty_only = {named(nhs, "", true)};
  EXPECT_EQ(*db_ndjson_row_object(empty_only, nullptr), "{}");
}

// In the CSV path, the header maps column names to record positions, and the three lists say which
// columns are output, pseudonymised and anonymised. The last argument gives the date order, and
// the result is a JSON object.
TEST_F(RowTransform, NdjsonRecordOfACsvRow) {
  ColumnConfig count = column("count", false, false);
  count.column_type = ColumnType::integer;
  ColumnConfig when = column("when", false, false);
  when.column_type = ColumnType::date;
  ColumnConfig skipped = column("skipped", false, false);
  skipped.should_import = false;  // the export leaves it out of every list
  ColumnConfig nhs = column("nhs", true, false);
  ColumnConfig both = column("mrn", true, true);
  ColumnConfig name = column("name", false, true);
  ColumnConfig dob = column("dob", false, true, AnonPattern::date);
  ColumnConfig pc = column("pc", true, false, AnonPattern::postcode);
  ColumnConfig absent = column("absent", false, false);
  ColumnConfig tail = column("tail", false, false);
  ColumnConfig renamed = column("count", false, false);
  // renamed reads position 0 ("7") but writes under "when". The real when column comes later in
  // imported and overwrites it with its date.
  renamed.output_name = "when";  // same output name as a later column: the later wins

  std::vector<PreparedColumn> imported, pseudonymised, anonymised;
  // absent has no header entry, and tail maps to position 9, past the seven fields, so neither
  // yields a member.
  for (const ColumnConfig* c : {&renamed, &count, &when, &nhs, &both, &name, &dob, &pc, &absent, &tail})
    imported.emplace_back(*c);
  for (const ColumnConfig* c : {&nhs, &both, &pc}) pseudonymised.emplace_back(*c);
  for (const ColumnConfig* c : {&both, &name, &dob}) anonymised.emplace_back(*c);

  std::unordered_map<std::string, std::size_t> header = {
      {"count", 0}, {"when", 1}, {"nhs", 2}, {"mrn", 3}, {"name", 4}, {"dob", 5}, {"pc", 6}, {"tail", 9}};
  std::vector<std::string> record = {"7", "03/04/2024", "943 476 5919", "m1", "abc", "bad", "sw1a 1aa"};

  auto out = csv_row_to_ndjson(record, header, imported, pseudonymised, anonymised, &cipher, keys, "mdy");
  ASSERT_TRUE(out) << out.error();
  const std::string hnhs = reference_hash(pseudo_key, "9434765919");
  const std::string hmrn = reference_hash(pseudo_key, "m1");
  const std::string habc = reference_hash(anon_key, "abc");
  // count is the integer 7, and when is read month first under "mdy" as 4 March. nhs is hashed
  // without its spaces (hnhs is the hash of 9434765919) yet sealed as typed. mrn, both
  // pseudonymised and anonymised, gets only anonymized and hash, keyed by pseudo_key. The date
  // pattern turns "bad" into an empty string, and the postcode pattern gives the upper-cased first
  // part of "sw1a 1aa" with no hash object.
  EXPECT_EQ(open_encrypted(json::to_string(*out)),
            "{\"count\":7,\"dob\":\"\",\"mrn\":{\"anonymized\":\"" + pseudonym_token(hmrn) +
                "\",\"hash\":\"" + hmrn + "\"},\"name\":{\"anonymized\":\"" + pseudonym_token(habc) +
                "\",\"hash\":\"" + habc + "\"},\"nhs\":{\"anonymized\":\"" + pseudonym_token(hnhs) +
                "\",\"encrypted\":\"<943 476 5919>\",\"hash\":\"" + hnhs +
                "\"},\"pc\":\"SW1A\",\"when\":\"2024-03-04T00:00:00Z\"}");

  // With an empty header no configured column is found, so the object is empty.
  auto none = csv_row_to_ndjson(record, {}, imported, pseudonymised, anonymised, &cipher, keys, std::nullopt);
  EXPECT_EQ(json::to_string(*none), "{}");
  // Without a cipher, this path returns the bare encrypt_value message without the prefix the
  // database paths add.
  auto no_cipher = csv_row_to_ndjson(record, header, imported, pseudonymised, anonymised, nullptr, keys,
                                     std::nullopt);
  ASSERT_FALSE(no_cipher);
  EXPECT_EQ(no_cipher.error(), no_cipher_text);
  std::vector<std::string> blank_record = {"", "", "", "", "", "", ""};
  // An all-empty record succeeds with neither cipher nor keys and gives an empty object.
  auto blank = csv_row_to_ndjson(blank_record, header, imported, pseudonymised, anonymised, nullptr,
                                 HashKeys{}, std::nullopt);
  ASSERT_TRUE(blank) << blank.error();
  EXPECT_EQ(json::to_string(*blank), "{}");
  // Missing hash keys are reported for nhs, the first pseudonymised column.
  auto unkeyed = csv_row_to_ndjson(record, header, imported, pseudonymised, anonymised, &cipher,
                                   HashKeys{}, std::nullopt);
  ASSERT_FALSE(unkeyed);
  EXPECT_EQ(unkeyed.error(), "No pseudonymisation key available for column 'nhs'");
}

}  // namespace
}  // namespace dv::protect
