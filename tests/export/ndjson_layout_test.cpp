// The NDJSON line builder against the protection module's reference record
// builder: the same keys, the same values, the same replacement order, for
// records that exercise every column kind, overlapping output names, short
// records and names the source lacks.
#include "export/ndjson_layout.h"

#include <gtest/gtest.h>

#include "export/export_columns.h"
#include "model/json/record.h"
#include "model/json/writer.h"
#include "protect/hash_keys.h"
#include "protect/row_transform.h"
#include "protect/value_cipher.h"

namespace dv::exports {
namespace {

ColumnConfig rule(std::string name, bool import, bool pseudonymise, bool anonymise,
                  std::optional<AnonPattern> pattern = std::nullopt,
                  ColumnType type = ColumnType::string,
                  std::optional<std::string> output = std::nullopt) {
  ColumnConfig c;
  c.name = std::move(name);
  c.should_import = import;
  c.should_pseudonymize = pseudonymise;
  c.should_anonymize = anonymise;
  c.anon_pattern = pattern;
  c.column_type = type;
  c.output_name = std::move(output);
  return c;
}

// Encrypted values differ on every call; both sides are opened so that the
// plain values can be compared.
json::Value opened(json::Value v, const protect::ValueCipher& cipher) {
  if (!v.is_object()) return v;
  json::Object out;
  for (auto& [key, member] : v.as_object()) {
    if (key == "encrypted" && member.is_string()) {
      auto plain = protect::aes_gcm_decrypt(cipher, member.as_string());
      out.emplace(key, plain ? json::Value(*plain) : json::Value("<undecryptable>"));
    } else {
      out.emplace(key, opened(std::move(member), cipher));
    }
  }
  return json::Value(std::move(out));
}

TEST(NdjsonLayout, MatchesTheReferenceRecordBuilder) {
  const std::vector<std::uint8_t> key_bytes(32, 0x5a);
  auto keys = protect::make_hash_keys(std::span<const std::uint8_t>(key_bytes),
                                      std::span<const std::uint8_t>(key_bytes));
  ASSERT_TRUE(keys);
  auto cipher = protect::aes_gcm_cipher(key_bytes);
  ASSERT_TRUE(cipher);

  const std::vector<ColumnConfig> rules = {
      rule("id", true, false, false, std::nullopt, ColumnType::integer),
      rule("Ward", true, false, false),
      rule("nhs", true, true, false),
      rule("hidden", false, true, false),  // pseudonymised, not imported
      rule("dob", true, true, false, AnonPattern::date),
      rule("name", true, false, true, AnonPattern::token),
      rule("pc", true, false, true, AnonPattern::postcode),
      rule("both", true, true, true),  // the anonymised pass wins
      rule("score", true, false, false, std::nullopt, ColumnType::decimal, "id"),
      rule("when", true, false, false, std::nullopt, ColumnType::datetime),
      rule("ghost", true, false, false),  // not a source column
  };
  const std::vector<std::string> names = {"id",   "Ward", "nhs",  "hidden", "dob",
                                          "name", "pc",   "both", "score",  "when"};
  const std::vector<InjectedColumn> injected = {{"__source", "clinic \"a\""}, {"Ward", "W1"}};
  const std::vector<std::vector<std::string>> records = {
      {"7", "A3", "943 476 5919", "x", "03/04/1990", "SW1A 1AA", "bad pc", "b", "2.5",
       "2024-03-01T14:05:00+01:00"},
      {"", "", "", "", "", "", "", "", "", ""},
      {"-12", "A\nB", "9434765919", "", "not a date", "x", "N1 9GU", "", "1e3", "2024-03-01"},
      {"12345678901234567890"},  // short: only the first field
      {"0", "", "abc", "", "2024-02-30", "Zoë", "n19gu", "c", "x", "", "extra"},
  };

  ColumnLists lists = build_column_lists(rules);
  SourceColumnIndex index = build_source_column_index(names);
  std::optional<std::string> locale = "mdy";
  NdjsonRowBuilder builder(lists, injected, index, locale);
  for (const auto& record : records) {
    SCOPED_TRACE(record.empty() ? std::string() : record[0]);
    std::vector<std::string_view> fields(record.begin(), record.end());
    std::string line;
    ASSERT_FALSE(builder.build(fields, *keys, &*cipher, line));

    auto reference = protect::csv_row_to_ndjson(record, index, lists.imported, lists.pseudonymised,
                                                lists.anonymised, &*cipher, *keys, locale);
    ASSERT_TRUE(reference);
    json::Object expected = reference->as_object();
    for (const InjectedColumn& c : injected)
      expected.insert_or_assign(c.name, json::Value(c.value));
    auto ours = json::parse(line);
    ASSERT_TRUE(ours) << line;
    // Our line is written in its final order; parsing and writing it again
    // must give the same text, so its keys were sorted and unique.
    EXPECT_EQ(json::to_string(*ours), line);
    EXPECT_EQ(json::to_string(opened(std::move(*ours), *cipher)),
              json::to_string(opened(json::Value(std::move(expected)), *cipher)));
  }
}

TEST(NdjsonLayout, ProtectionFailuresAreReturned) {
  // Without a cipher a pseudonymised value cannot be encrypted; without keys
  // it cannot be hashed. Both end the line with the routine's own text.
  const std::vector<std::uint8_t> key_bytes(32, 1);
  auto keys = protect::make_hash_keys(std::span<const std::uint8_t>(key_bytes), std::nullopt);
  ASSERT_TRUE(keys);
  struct Case {
    const char* name;
    bool with_keys;
    const char* cause;
  } cases[] = {
      {"no cipher", true,
       "Encryption is required but not configured. Cannot generate encrypted value without a "
       "valid encryption key."},
      {"no key", false, "No pseudonymisation key available for column 'nhs'"},
  };
  const std::vector<ColumnConfig> rules = {rule("nhs", true, true, false)};
  ColumnLists lists = build_column_lists(rules);
  const std::vector<std::string> names = {"nhs"};
  SourceColumnIndex index = build_source_column_index(names);
  NdjsonRowBuilder builder(lists, {}, index, std::nullopt);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string_view> fields = {"9434765919"};
    std::string line;
    protect::HashKeys none;
    auto cause = builder.build(fields, c.with_keys ? *keys : none, nullptr, line);
    ASSERT_TRUE(cause);
    EXPECT_EQ(*cause, c.cause);
  }
}

}  // namespace
}  // namespace dv::exports
