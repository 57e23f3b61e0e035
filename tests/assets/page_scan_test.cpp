/*
 * Checks scan_page, which returns the page text with a nonce placeholder added to style start
 * tags, the offsets of those placeholders and the text of each script element in document order.
 * It also checks that sha256_source wraps a digest as a single-quoted sha256- source.
 */
#include "page_scan.h"

#include <gtest/gtest.h>

#include "assets/asset_table.h"

namespace dv::assets {
namespace {

TEST(PageScan, FindsScriptElementsInDocumentOrder) {
  struct Case {
    const char* name;
    const char* html;
    std::vector<std::string> scripts;
  };
  // None of these inputs has a style element, so the scanned html must equal the input and no
  // offsets are recorded. In the last case the style tag sits in script text, so it is not marked.
  const Case cases[] = {
      {"file script has empty text", R"(<script src="/a.js" defer=""></script>)", {""}},
      {"inline and data scripts", "<script>a()</script><p>x</p><script type=\"application/json\">{\"b\":1}</script>",
       {"a()", "{\"b\":1}"}},
      {"upper-case tag, '>' inside a quoted attribute", R"(<SCRIPT data-x="a>b">c()</SCRIPT >)", {"c()"}},
      {"commented-out script is no element", "<!-- <script>no()</script> --><script>yes()</script>",
       {"yes()"}},
      {"end tag text inside a string ends the element", "<script>var s='</script>';</script>",
       {"var s='"}},
      {"a longer tag name is not a script", "<scripts>x</scripts><script>y</script>", {"y"}},
      {"raw text hides tags", "<script>var t = '<style>';</script>", {"var t = '<style>';"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto page = scan_page(c.html);
    EXPECT_EQ(page.script_texts, c.scripts);
    EXPECT_TRUE(page.nonce_offsets.empty());
    EXPECT_EQ(page.html, c.html);
  }
}

TEST(PageScan, MarksEveryStyleElementWithANoncePlaceholder) {
  std::string html = "<head><style>a{}</style><STYLE media=\"x\">b{}</STYLE></head>";
  auto page = scan_page(html);
  std::string p(style_nonce_placeholder);
  // The attribute goes right after the tag name, ahead of any attribute already there, and the tag
  // keeps its own letter case.
  EXPECT_EQ(page.html, "<head><style nonce=\"" + p + "\">a{}</style><STYLE nonce=\"" + p +
                           "\" media=\"x\">b{}</STYLE></head>");
  ASSERT_EQ(page.nonce_offsets.size(), 2u);
  // Each offset indexes the output html, not the input, so the second offset already includes the
  // bytes added by the first placeholder.
  for (auto offset : page.nonce_offsets) EXPECT_EQ(page.html.substr(offset, p.size()), p);
}

TEST(PageScan, DigestSourceIsBase64OfSha256) {
  // Known digests: SHA-256 of "" and of "abc".
  EXPECT_EQ(sha256_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  EXPECT_EQ(sha256_source("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
}

}  // namespace
}  // namespace dv::assets
