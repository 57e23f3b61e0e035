/*
 * Converts text between what SQL Server sends and UTF-8. tds_code_page picks a code page from a
 * collation: the UTF-8 flag bit first, then a nonzero sort id, else the locale id in the low 20
 * bits. code_page_to_utf8 and utf8_to_code_page convert through ICU converters, which are cached
 * per thread and per code page. The UTF-16LE functions work by hand. Bad input in either direction
 * is repaired rather than refused: lone surrogates and an odd trailing byte become U+FFFD, and
 * invalid UTF-8 first goes through lossy_utf8.
 */
#include "db/tds_text.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <map>
#include <memory>

#include "core/handle.h"
#include "core/utf8.h"

namespace dv::db {
namespace {

using Converter = Handle<UConverter, &ucnv_close>;

// When this bit of the collation info is set, tds_code_page answers 65001 whatever the sort id or
// locale says.
constexpr std::uint32_t utf8_flag = 1u << 26;

// SQL collations (sort id set): the code page of each sort order.
int sort_id_code_page(std::uint8_t id) {
  if (id >= 30 && id <= 34) return 437;
  if ((id >= 40 && id <= 44) || (id >= 49 && id <= 49) || (id >= 55 && id <= 61)) return 850;
  if ((id >= 50 && id <= 54) || (id >= 71 && id <= 75) || (id >= 183 && id <= 186)) return 1252;
  if (id >= 80 && id <= 96) return 1250;
  if (id >= 104 && id <= 108) return 1251;
  if ((id >= 112 && id <= 114) || (id >= 120 && id <= 124)) return 1253;
  if (id >= 128 && id <= 130) return 1254;
  if (id >= 136 && id <= 138) return 1255;
  if (id >= 144 && id <= 146) return 1256;
  if (id >= 152 && id <= 160) return 1257;
  if (id == 192 || id == 193 || id == 200) return 932;
  if (id == 194 || id == 195) return 949;
  if (id == 196 || id == 197) return 950;
  if (id == 198 || id == 199) return 936;
  if (id >= 210 && id <= 217) return 1252;
  // Any sort id not listed falls back to 1252, the same as the 210 to 217 range.
  return 1252;
}

// Windows collations: the ANSI code page of the locale.
int lcid_code_page(std::uint32_t lcid) {
  switch (lcid) {
    case 0x0804:
    case 0x1004:
      return 936;
    case 0x0404:
    case 0x0C04:
    case 0x1404:
      return 950;
    case 0x0C1A:  // Serbian (Cyrillic)
    case 0x201A:  // Bosnian (Cyrillic)
    case 0x082C:  // Azerbaijani (Cyrillic)
    case 0x0843:  // Uzbek (Cyrillic)
      return 1251;
    case 0x042C:  // Azerbaijani (Latin)
    case 0x0443:  // Uzbek (Latin)
      return 1254;
    default:
      break;
  }
  // Locale ids with no exact case above are decided by their low ten bits alone, e.g. 0x0419 &
  // 0x3FF = 0x19, which gives 1251.
  switch (lcid & 0x3FF) {
    case 0x05:
    case 0x0E:
    case 0x15:
    case 0x18:
    case 0x1A:
    case 0x1B:
    case 0x1C:
    case 0x24:
      return 1250;
    case 0x02:
    case 0x19:
    case 0x22:
    case 0x23:
    case 0x2F:
    case 0x3F:
    case 0x40:
    case 0x44:
    case 0x50:
      return 1251;
    case 0x08:
      return 1253;
    case 0x1F:
      return 1254;
    case 0x0D:
      return 1255;
    case 0x01:
    case 0x20:
    case 0x29:
      return 1256;
    case 0x25:
    case 0x26:
    case 0x27:
      return 1257;
    case 0x2A:
      return 1258;
    case 0x1E:
      return 874;
    case 0x11:
      return 932;
    case 0x12:
      return 949;
    default:
      return 1252;
  }
}

const char* icu_name(int code_page) {
  switch (code_page) {
    case 437:
      return "ibm-437";
    case 850:
      return "ibm-850";
    case 874:
      return "windows-874";
    case 932:
      return "windows-932";
    case 936:
      return "windows-936";
    case 949:
      return "windows-949";
    case 950:
      return "windows-950";
    case 1250:
      return "windows-1250";
    case 1251:
      return "windows-1251";
    case 1253:
      return "windows-1253";
    case 1254:
      return "windows-1254";
    case 1255:
      return "windows-1255";
    case 1256:
      return "windows-1256";
    case 1257:
      return "windows-1257";
    case 1258:
      return "windows-1258";
    default:
      // Any code page not listed, 1252 included, opens windows-1252, so every code page the two
      // lookups above can return has a converter name.
      return "windows-1252";
  }
}

// Bytes a code page does not map read as U+FFFD, as in every other text
// reader here (ICU would give U+001A for some).
void substitute_fffd(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                     UConverterCallbackReason reason, UErrorCode* err) {
  // Reasons after UCNV_IRREGULAR (reset, close, clone) are not conversion errors and pass
  // untouched; for unassigned, illegal and irregular bytes the error is cleared and one U+FFFD
  // written, so the conversion goes on.
  if (reason > UCNV_IRREGULAR) return;
  *err = U_ZERO_ERROR;
  const UChar replacement = 0xFFFD;
  ucnv_cbToUWriteUChars(args, &replacement, 1, 0, err);
}

UConverter* converter(int code_page) {
  // Per thread, because a converter carries conversion state; a failed open is cached as null, so
  // later calls get null at once and fall back without retrying.
  thread_local std::map<int, Converter> cache;
  auto it = cache.find(code_page);
  if (it != cache.end()) return it->second.get();
  UErrorCode e = U_ZERO_ERROR;
  Converter c{ucnv_open(icu_name(code_page), &e)};
  if (U_FAILURE(e)) c.reset();
  if (c) {
    ucnv_setToUCallBack(c.get(), substitute_fffd, nullptr, nullptr, nullptr, &e);
    if (U_FAILURE(e)) c.reset();
  }
  return cache.emplace(code_page, std::move(c)).first->second.get();
}

}  // namespace

int tds_code_page(const TdsCollation& c) {
  if (c.info & utf8_flag) return 65001;
  if (c.sort_id != 0) return sort_id_code_page(c.sort_id);
  // Example: info 0x00000409 has no UTF-8 bit and the sort id is zero, so 0x409 goes to the locale
  // lookup; 0x409 & 0x3FF = 0x09 hits the default and gives 1252.
  return lcid_code_page(c.info & 0xFFFFF);
}

std::string utf16le_to_utf8(std::string_view b) {
  std::string out;
  out.reserve(b.size());
  // An odd final byte is left out of the units and turned into U+FFFD after the loop.
  const std::size_t units = b.size() / 2;
  auto unit = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[2 * i])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[2 * i + 1])) << 8;
  };
  for (std::size_t i = 0; i < units; ++i) {
    std::uint32_t u = unit(i);
    if (u < 0x80) {
      out.push_back(static_cast<char>(u));
    } else if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units && unit(i + 1) >= 0xDC00 &&
               unit(i + 1) <= 0xDFFF) {
      // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600; the low unit is
      // consumed by the ++i.
      utf8::append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (unit(i + 1) - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      // This is a low surrogate alone, or a high one not followed by a low one.
      out += "\xEF\xBF\xBD";
    } else {
      utf8::append_utf8(out, u);
    }
  }
  if (b.size() % 2 != 0) out += "\xEF\xBF\xBD";
  return out;
}

void utf8_to_utf16le(std::string_view text, std::string& out) {
  // Invalid input is repaired first, so every sequence below is well formed.
  std::string repaired;
  std::string_view valid = text;
  if (!utf8::is_valid_utf8(text)) {
    repaired = utf8::lossy_utf8(text);
    valid = repaired;
  }
  auto put = [&out](std::uint32_t u) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  };
  for (std::size_t i = 0; i < valid.size();) {
    auto c = static_cast<unsigned char>(valid[i]);
    std::uint32_t cp;
    std::size_t n;
    if (c < 0x80) {
      cp = c, n = 1;
    } else if (c < 0xE0) {
      cp = c & 0x1F, n = 2;
    } else if (c < 0xF0) {
      cp = c & 0x0F, n = 3;
    } else {
      cp = c & 0x07, n = 4;
    }
    for (std::size_t k = 1; k < n; ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3F);
    i += n;
    // Example: U+1F600 leaves 0xF600, which is written as D83D then DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      put(0xD800 + (cp >> 10));
      put(0xDC00 + (cp & 0x3FF));
    } else {
      put(cp);
    }
  }
}

std::string code_page_to_utf8(std::string_view bytes, int code_page) {
  // Most values are ASCII, which every code page here maps to itself.
  if (utf8::ascii_prefix(bytes) == bytes.size()) return std::string(bytes);
  // A UTF-8 collation stores UTF-8 already; it is only repaired.
  if (code_page == 65001) return utf8::lossy_utf8(bytes);
  UConverter* from = converter(code_page);
  if (from == nullptr) return utf8::lossy_utf8(bytes);
  // The buffer is sized for three UTF-8 bytes per input byte, plus slack.
  std::string out(bytes.size() * 3 + 4, '\0');
  UErrorCode e = U_ZERO_ERROR;
  // This clears state left in the cached converter by an earlier call, such as a double-byte lead
  // at the end of a value.
  ucnv_resetToUnicode(from);
  int32_t n = ucnv_toAlgorithmic(UCNV_UTF8, from, out.data(), static_cast<int32_t>(out.size()),
                                 bytes.data(), static_cast<int32_t>(bytes.size()), &e);
  // On any ICU failure the raw bytes are read as UTF-8 instead, with lossy repair.
  if (U_FAILURE(e)) return utf8::lossy_utf8(bytes);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string utf8_to_code_page(std::string_view text, int code_page) {
  std::string repaired;
  if (!utf8::is_valid_utf8(text)) {
    repaired = utf8::lossy_utf8(text);
    text = repaired;
  }
  // ASCII is the same in every code page here, and a UTF-8 target needs no conversion.
  if (utf8::ascii_prefix(text) == text.size() || code_page == 65001) return std::string(text);
  UConverter* to = converter(code_page);
  if (to == nullptr) return std::string(text);
  UErrorCode e = U_ZERO_ERROR;
  // Characters the code page cannot hold are written as "?".
  ucnv_setSubstChars(to, "?", 1, &e);
  ucnv_resetFromUnicode(to);
  // Double-byte code pages take at most two bytes per character.
  std::string out(text.size() * 2 + 4, '\0');
  // The error is reset because ucnv_setSubstChars may have left it set, and ICU calls do nothing
  // on an error already set.
  e = U_ZERO_ERROR;
  int32_t n = ucnv_fromAlgorithmic(to, UCNV_UTF8, out.data(), static_cast<int32_t>(out.size()),
                                   text.data(), static_cast<int32_t>(text.size()), &e);
  // On failure the repaired UTF-8 is sent unchanged.
  if (U_FAILURE(e)) return std::string(text);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace dv::db
