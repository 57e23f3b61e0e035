/*
 * Table-driven checks of the SQL text helpers: quote_qualified_identifier splits a name at its
 * dots and quotes each part in the style of the named database, while validate_custom_query and
 * trimmed_custom_query accept or reject a user query and give the text that is kept.
 */
#include "db/sql_text.h"

#include <gtest/gtest.h>

#include <string>

namespace dv::db {
namespace {

struct QuoteCase {
  const char* name;
  std::string identifier;
  const char* db_type;
  const char* expected;  // nullptr when an error is expected
  // Set only when expected is nullptr.
  const char* error;
};

TEST(QuoteQualifiedIdentifier, Cases) {
  // The dialect word must match exactly, so any other spelling gets double quotes. Parts are split
  // at every dot, even inside brackets, and trimmed of Unicode white space, and only the closing
  // quote character is doubled. Empty parts between dots are quoted as empty names, but a name
  // with nothing left after trimming is an error.
  const QuoteCase cases[] = {
      {"sqlserver qualified", "dbo.Patients", "sqlserver", "[dbo].[Patients]", nullptr},
      {"mysql qualified", "dbo.Patients", "mysql", "`dbo`.`Patients`", nullptr},
      {"postgresql qualified", "dbo.Patients", "postgresql", "\"dbo\".\"Patients\"", nullptr},
      {"unknown word quotes like postgresql", "t", "oracle", "\"t\"", nullptr},
      {"letter case counts", "t", "SQLServer", "\"t\"", nullptr},
      {"parts trimmed, inner space kept", "  dbo \t.\u3000my table ", "sqlserver",
       "[dbo].[my table]", nullptr},
      {"already quoted is quoted again", "[dbo]", "sqlserver", "[[dbo]]]", nullptr},
      {"bracketed dot still splits", "[a.b]", "sqlserver", "[[a].[b]]]", nullptr},
      {"empty middle part", "a..b", "sqlserver", "[a].[].[b]", nullptr},
      {"leading dot", ".a", "sqlserver", "[].[a]", nullptr},
      {"closer doubled, others pass", "x\"; DROP TABLE t; --", "postgresql",
       "\"x\"\"; DROP TABLE t; --\"", nullptr},
      {"mysql backtick doubled", "a`b\"]", "mysql", "`a``b\"]`", nullptr},
      {"white space only", " \u00a0\u2028 ", "sqlite", nullptr, "Empty SQL identifier"},
      {"NUL inside", std::string("a\0b", 3), "sqlite", nullptr,
       "SQL identifier contains a NUL byte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = quote_qualified_identifier(c.identifier, c.db_type);
    if (c.expected) {
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(*r, c.expected);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

TEST(ValidateCustomQuery, Cases) {
  constexpr const char* single = "Custom query must be a single statement (no ';').";
  constexpr const char* empty = "Custom query is empty.";
  struct Case {
    const char* query;
    const char* error;  // nullptr: passes
    const char* trimmed;
  } cases[] = {
      {"SELECT 1;", nullptr, "SELECT 1"},
      {" \n SELECT 1;;; \u00a0", nullptr, "SELECT 1"},
      {"SELECT * FROM big) AS s --", nullptr, "SELECT * FROM big) AS s --"},
      {"SELECT 1; SELECT 2", single, "SELECT 1; SELECT 2"},
      {"SELECT 1; ;", single, "SELECT 1;"},
      {"SELECT ';'", single, "SELECT ';'"},
      {"  \t ", empty, ""},
      {" ;;; ", empty, ""},
      {"; ;", single, ";"},
  };
  // Trimming removes white space, then a run of trailing semicolons, then white space again:
  // "SELECT 1; ;" keeps "SELECT 1;" and "; ;" keeps ";". Any semicolon left anywhere, even inside
  // a string literal, is rejected.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto r = validate_custom_query(c.query);
    if (c.error) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), c.error);
    } else {
      EXPECT_TRUE(r.has_value()) << r.error();
    }
    // The trimmed text is checked for rejected queries as well as accepted ones.
    EXPECT_EQ(trimmed_custom_query(c.query), c.trimmed);
  }
}

}  // namespace
}  // namespace dv::db
