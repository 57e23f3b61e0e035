/*
 * Copies an HTML page into a ScannedPage while collecting the body of each script element and
 * adding a nonce attribute to each style start tag. Comments are copied unchanged, so script or
 * style elements inside them are neither collected nor changed. A script or style start tag is
 * recognised case-insensitively. Its end is the first ">" outside quotes, and its content runs to
 * the matching end tag. All other text, including every other "<", passes through as it is.
 * sha256_source hashes bytes into a quoted "'sha256-…'" token.
 */
#include "page_scan.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <array>
#include <cctype>

#include "assets/asset_table.h"

namespace dv::assets {
namespace {

// Only `text` is lowered, so `word` must be given in lower case. The bounds check stops reads past
// the end of the text.
bool starts_with_ci(std::string_view text, std::size_t at, std::string_view word) {
  if (at + word.size() > text.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[at + i])) != word[i]) return false;
  return true;
}

bool ends_tag_name(std::string_view text, std::size_t at) {
  // The end of the text counts as the end of a tag name, so a page ending in "<style" still
  // matches.
  if (at >= text.size()) return true;
  char c = text[at];
  return c == '>' || c == '/' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Position just past the ">" that closes the start tag beginning at `at`.
std::size_t end_of_tag(std::string_view text, std::size_t at) {
  char quote = 0;
  for (std::size_t i = at; i < text.size(); ++i) {
    char c = text[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i + 1;
    }
  }
  // An unterminated start tag runs to the end of the text.
  return text.size();
}

// Start of the end tag "</name" at or after `from` (or the end of text).
std::size_t find_end_tag(std::string_view text, std::size_t from, std::string_view name) {
  for (std::size_t i = text.find("</", from); i != std::string_view::npos;
       i = text.find("</", i + 2)) {
    // A name followed by more name characters, as in "</scripts", is skipped and the search goes
    // on.
    if (starts_with_ci(text, i + 2, name) && ends_tag_name(text, i + 2 + name.size())) return i;
  }
  return text.size();
}

}  // namespace

ScannedPage scan_page(std::string_view html) {
  ScannedPage out;
  // The extra 64 bytes leave room for the inserted nonce attributes.
  out.html.reserve(html.size() + 64);
  std::size_t i = 0;
  while (i < html.size()) {
    std::size_t lt = html.find('<', i);
    if (lt == std::string_view::npos) {
      out.html.append(html.substr(i));
      break;
    }
    out.html.append(html.substr(i, lt - i));
    // An unclosed comment is copied to the end of the page.
    if (html.compare(lt, 4, "<!--") == 0) {
      std::size_t close = html.find("-->", lt + 4);
      std::size_t end = close == std::string_view::npos ? html.size() : close + 3;
      out.html.append(html.substr(lt, end - lt));
      i = end;
      continue;
    }
    // `lt + 7` is just past "<" and the six letters of "script", so "<scripts" is not a script
    // tag.
    bool script = starts_with_ci(html, lt + 1, "script") && ends_tag_name(html, lt + 7);
    bool style = starts_with_ci(html, lt + 1, "style") && ends_tag_name(html, lt + 6);
    if (!script && !style) {
      // Only the "<" is copied here; the rest of the tag passes through as plain text on the next
      // turns of the loop.
      out.html += '<';
      i = lt + 1;
      continue;
    }
    std::size_t name_end = lt + 1 + (script ? 6 : 5);
    std::size_t tag_end = end_of_tag(html, name_end);
    std::size_t content_end = find_end_tag(html, tag_end, script ? "script" : "style");
    if (script) {
      out.html.append(html.substr(lt, tag_end - lt));
      // The end tag is not consumed here: `i` stops at its "</", which the next turn copies as an
      // ordinary "<".
      out.script_texts.emplace_back(html.substr(tag_end, content_end - tag_end));
    } else {
      out.html.append(html.substr(lt, name_end - lt));
      out.html.append(" nonce=\"");
      // The recorded offset points at the first byte of the placeholder, just after `nonce="`, in
      // the output rather than the input.
      out.nonce_offsets.push_back(out.html.size());
      out.html.append(style_nonce_placeholder);
      out.html.append("\"");
      // The tag's own attributes and its ">" follow the inserted nonce.
      out.html.append(html.substr(name_end, tag_end - name_end));
    }
    out.html.append(html.substr(tag_end, content_end - tag_end));
    i = content_end;
  }
  return out;
}

std::string sha256_source(std::string_view bytes) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
  std::array<unsigned char, 45> text{};
  // A 32-byte digest encodes to 44 base64 characters plus a terminating NUL, which fills the
  // 45-byte buffer; `n` is 44.
  int n = EVP_EncodeBlock(text.data(), digest.data(), static_cast<int>(digest.size()));
  return "'sha256-" + std::string(reinterpret_cast<const char*>(text.data()), n) + "'";
}

}  // namespace dv::assets
