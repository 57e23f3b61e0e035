// Which column rules become schema entries, and how each is described.
#include <gtest/gtest.h>

#include "archive/dataset_schema.h"
#include "model/json/record.h"

namespace dv::archive {
namespace {

TEST(SchemaColumnEntries, DescribesImportedColumnsOnly) {
  struct Case {
    const char* name;
    const char* rules;
    const char* expected;
  };
  // Covers exclusion by should_import, an empty output_name that still replaces the name, and the
  // defaults: type string, nullable true, and anonymized columns marked pseudonymized but not
  // reversible.
  const Case cases[] = {
      {"every rule excluded", R"([{"name":"a","should_import":false,"should_pseudonymize":true}])",
       "[]"},
      {"an empty output name still replaces the name",
       R"([{"name":"a","should_import":true,"should_pseudonymize":false,"output_name":"","column_type":"url","nullable":false}])",
       R"([{"name":"","type":"url","nullable":false,"pseudonymized":false}])"},
      {"rule order kept, defaults applied",
       R"([{"name":"z","should_import":true,"should_pseudonymize":false},
           {"name":"y","should_import":true,"should_pseudonymize":false,"should_anonymize":true,"output_name":null}])",
       R"([{"name":"z","type":"string","nullable":true,"pseudonymized":false},)"
       R"({"name":"y","type":"anonymized","nullable":true,"pseudonymized":true,"reversible":false}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Rules go through the JSON reader first, so optional fields absent from the text take the
    // reader's defaults.
    auto rules = json::from_text<std::vector<ColumnConfig>>(c.rules);
    ASSERT_TRUE(rules) << rules.error();
    EXPECT_EQ(json::to_text(schema_column_entries(*rules)), c.expected);
  }
}

TEST(SchemaSources, OneSourcePerFileInRequestOrder) {
  // Files in reverse alphabetical order show that sources keep request order instead of being
  // sorted.
  std::vector<NdjsonFileEntry> files = {{"/x/1", "b.ndjson", "B", {}},
                                        {"/x/2", "a.ndjson", "A", {}}};
  auto schema = build_dataset_schema("DS", files);
  // exported_at is overwritten with a fixed text so the whole serialized schema can be compared
  // exactly.
  schema.exported_at = "T";
  EXPECT_EQ(json::to_text(schema),
            R"({"dataset":"DS","exportedAt":"T","pseudonymSchemeVersion":2,"sources":[)"
            R"({"fileName":"b.ndjson","sourceName":"B","properties":[]},)"
            R"({"fileName":"a.ndjson","sourceName":"A","properties":[]}]})");
}

}  // namespace
}  // namespace dv::archive
