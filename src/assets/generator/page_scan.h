// Reads an HTML page the way the asset build needs it: the text of every
// script element in document order, and the page with a nonce attribute
// (holding assets::style_nonce_placeholder) added to every style element,
// with the placeholders' byte offsets.
//
// The scan follows the HTML tokenizer as far as that matters here:
// comments are skipped, tag names are case-insensitive, script and style
// contents are raw text up to their end tag, and a ">" inside a quoted
// attribute value does not end a tag. Pure function.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace dv::assets {

struct ScannedPage {
  std::string html;  // with the nonce attributes
  std::vector<std::string> script_texts;
  std::vector<std::size_t> nonce_offsets;
};

ScannedPage scan_page(std::string_view html);

// "'sha256-" + base64(SHA-256(bytes)) + "'".
std::string sha256_source(std::string_view bytes);

}  // namespace dv::assets
