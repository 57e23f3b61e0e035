/*
 * Turns a whole file's bytes into UTF-8 text and splits text into lines. decode_text_file reads
 * the file into memory in 64 KiB chunks and hands the bytes to decode_bytes. decode_bytes picks a
 * decoder from a leading byte-order mark; without one it keeps valid UTF-8 as it is and maps
 * anything else byte by byte through windows-1252. first_lines and count_lines then work on the
 * decoded text with the same line rule.
 */
#include "inspect/text_decode.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "core/utf8.h"
#include "csv/byte_io.h"
#include "csv/utf8_check.h"

namespace dv::inspect {
namespace {

using utf8::append_utf8;

constexpr std::uint32_t replacement = 0xFFFD;

// UTF-8 with each maximal invalid subpart replaced by one U+FFFD, the way
// the WHATWG decoder does it.
std::string repair_utf8(std::string_view in) { return utf8::lossy_utf8(in); }

std::string decode_utf16(std::string_view in, bool little_endian) {
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  auto unit_at = [&](std::size_t p) -> std::uint32_t {
    auto a = static_cast<unsigned char>(in[p]);
    auto b = static_cast<unsigned char>(in[p + 1]);
    return little_endian ? (a | (b << 8)) : ((a << 8) | b);
  };
  while (i + 1 < in.size()) {
    std::uint32_t u = unit_at(i);
    i += 2;
    // A high surrogate joins with a following low one: D83D then DE00 gives 0x10000 + (0x3D << 10)
    // + 0x200 = 0x1F600. An unpaired high surrogate gives U+FFFD, and the next unit is left to be
    // decoded on its own.
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 < in.size()) {
        std::uint32_t v = unit_at(i);
        if (v >= 0xDC00 && v <= 0xDFFF) {
          i += 2;
          append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
          continue;
        }
      }
      append_utf8(out, replacement);
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      append_utf8(out, replacement);
    } else {
      append_utf8(out, u);
    }
  }
  // An odd trailing byte is a malformed unit.
  if (i < in.size()) append_utf8(out, replacement);
  return out;
}

// windows-1252 as the WHATWG Encoding Standard maps 0x80 to 0x9F; the five
// unassigned bytes map to the C1 control of the same value.
constexpr std::array<std::uint16_t, 32> cp1252_high = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

std::string decode_cp1252(std::string_view in) {
  std::string out;
  out.reserve(in.size() + in.size() / 4);
  for (char ch : in) {
    auto b = static_cast<unsigned char>(ch);
    // Bytes below 0x80 and from 0xA0 up keep their own value as the code point. Only 0x80 to 0x9F
    // go through the table, so byte 0x81 takes cp1252_high[1].
    std::uint32_t cp = b >= 0x80 && b < 0xA0 ? cp1252_high[b - 0x80] : b;
    append_utf8(out, cp);
  }
  return out;
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

}  // namespace

DecodedText decode_bytes(std::string bytes) {
  std::string_view view(bytes);
  if (starts_with(view, "\xEF\xBB\xBF")) return {repair_utf8(view.substr(3)), "UTF-8"};
  if (starts_with(view, "\xFF\xFE")) return {decode_utf16(view.substr(2), true), "UTF-16LE"};
  if (starts_with(view, "\xFE\xFF")) return {decode_utf16(view.substr(2), false), "UTF-16BE"};
  // Checked after the marks, so valid UTF-8 without a mark is moved out unchanged with no copy.
  if (csv::is_utf8(view)) return {std::move(bytes), "UTF-8"};
  return {decode_cp1252(view), "windows-1252 (detected)"};
}

Result<DecodedText> decode_text_file(const std::filesystem::path& path) {
  auto source = csv::FileSource::open(path);
  if (!source) return source.take_error();
  std::string bytes;
  std::array<char, 64 * 1024> buffer{};
  for (;;) {
    auto n = source->read(buffer);
    // A read error drops everything read so far; a zero count marks the end of the file.
    if (!n) return n.take_error();
    if (*n == 0) break;
    bytes.append(buffer.data(), *n);
  }
  return decode_bytes(std::move(bytes));
}

std::vector<std::string_view> first_lines(std::string_view text, std::size_t limit) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size() && lines.size() < limit) {
    std::size_t nl = text.find('\n', start);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(start, end - start);
    // A "\r" is dropped only before a "\n", so a last line with no line feed keeps its "\r". The
    // views point into `text`.
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

std::size_t count_lines(std::string_view text) {
  // For example, "a\nb" has one feed plus one for the trailing "b", giving 2; "a\n" gives 1, and
  // the empty text gives 0.
  auto feeds = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  if (!text.empty() && text.back() != '\n') ++feeds;
  return feeds;
}

}  // namespace dv::inspect
