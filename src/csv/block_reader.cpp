#include "csv/block_reader.h"

#include <algorithm>
#include <cstring>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dv::csv {
namespace {

constexpr std::size_t npos = static_cast<std::size_t>(-1);

// The first '"', '\r' or '\n' in [p, end), or end. Sixteen bytes a step:
// outside quoted fields these are the only bytes that matter for where a
// record ends, and most lines hold none but their last.
const char* find_quote_or_line_end(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, cr)),
                               _mm_cmpeq_epi8(v, lf));
    int mask = _mm_movemask_epi8(hit);
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  while (p < end && *p != '"' && *p != '\r' && *p != '\n') ++p;
  return p;
}

std::uint64_t count_line_feeds(const char* p, const char* end) {
  return static_cast<std::uint64_t>(std::count(p, end, '\n'));
}

}  // namespace

BlockReader::BlockReader(ByteSource& source, char delimiter, bool skip_bom, std::size_t block_bytes)
    : source_(source),
      delimiter_(delimiter),
      skip_bom_(skip_bom),
      block_bytes_(std::max<std::size_t>(block_bytes, 16)) {}

std::size_t BlockReader::record_end(const char* bytes, std::size_t begin, std::size_t size,
                                    std::uint64_t& quoted_lines) const {
  std::uint64_t lines = 0;
  std::size_t p = begin;
  for (;;) {
    const char* s = find_quote_or_line_end(bytes + p, bytes + size);
    if (s == bytes + size) break;
    const std::size_t i = static_cast<std::size_t>(s - bytes);
    if (*s != '"') {
      quoted_lines = lines;
      return i;
    }
    // A quote opens a quoted field only where a field begins; elsewhere it
    // is text. Quoted fields are skipped whole, so the byte before a quote
    // seen here is outside quotes.
    if (i != begin && bytes[i - 1] != delimiter_) {
      p = i + 1;
      continue;
    }
    std::size_t q = i + 1;
    for (;;) {
      const void* found = q < size ? std::memchr(bytes + q, '"', size - q) : nullptr;
      if (found == nullptr) {
        if (!eof_) return npos;
        quoted_lines = lines + count_line_feeds(bytes + q, bytes + size);
        return size;
      }
      const std::size_t c = static_cast<std::size_t>(static_cast<const char*>(found) - bytes);
      lines += count_line_feeds(bytes + q, bytes + c);
      if (c + 1 == size) {
        // A doubled quote may yet follow.
        if (!eof_) return npos;
        quoted_lines = lines;
        return size;
      }
      if (bytes[c + 1] == '"') {
        q = c + 2;
        continue;
      }
      p = c + 1;
      break;
    }
  }
  if (!eof_) return npos;
  quoted_lines = lines;
  return size;
}

Result<bool> BlockReader::next(RecordBlock& block) {
  block.records.clear();
  block.size = 0;
  if (failed_) return false;
  if (block.bytes.size() < std::max(block_bytes_, carry_.size()))
    block.bytes.resize(std::max(block_bytes_, carry_.size()));
  std::size_t size = carry_.size();
  if (size > 0) std::memcpy(block.bytes.data(), carry_.data(), size);
  carry_.clear();
  std::size_t pos = 0;  // where the next record (or blank line) begins
  for (;;) {
    const char* bytes = block.bytes.data();
    for (;;) {
      while (pos < size && (bytes[pos] == '\r' || bytes[pos] == '\n')) {
        if (bytes[pos] == '\n') ++line_;
        ++pos;
      }
      if (pos == size) break;
      std::uint64_t quoted_lines = 0;
      const std::size_t end = record_end(bytes, pos, size, quoted_lines);
      if (end == npos) break;
      block.records.push_back({pos, end, line_});
      line_ += quoted_lines;
      pos = end;
      if (end == size) break;
      // "\r" ends a record too; the "\n" of a "\r\n" is then a blank line.
      if (bytes[end] == '\n') ++line_;
      ++pos;
    }
    if (eof_) break;
    if (size == block.bytes.size()) {
      if (!block.records.empty()) break;
      // One record larger than the block: the block grows for it.
      block.bytes.resize(block.bytes.size() * 2);
    }
    auto n = source_.read(std::span<char>(block.bytes.data() + size, block.bytes.size() - size));
    if (!n) {
      failed_ = true;
      block.size = pos;
      return n.take_error();
    }
    if (*n == 0) {
      eof_ = true;
      continue;
    }
    size += *n;
    // The mark is looked for once the first three bytes are in, however the
    // source hands them out; nothing before it can have been cut.
    if (at_start_ && size >= 3) {
      at_start_ = false;
      if (skip_bom_ && pos == 0 && std::memcmp(block.bytes.data(), "\xEF\xBB\xBF", 3) == 0) pos = 3;
    }
  }
  carry_.assign(block.bytes.data() + pos, block.bytes.data() + size);
  block.size = pos;
  return !block.records.empty();
}

Result<bool> BlockReader::first_record(Record& record, bool consume) {
  record.clear();
  RecordBlock block;
  auto got = next(block);
  if (!got) return got.take_error();
  if (!*got) return false;
  split_record(block.record(0), delimiter_, record);
  // Hand back what the caller has not taken, to be cut again by next().
  const std::size_t kept = consume ? 1 : 0;
  if (kept < block.records.size()) {
    const RecordBlock::Span& from = block.records[kept];
    std::vector<char> rest(block.bytes.data() + from.begin, block.bytes.data() + block.size);
    rest.insert(rest.end(), carry_.begin(), carry_.end());
    carry_ = std::move(rest);
    line_ = from.line;
  }
  return true;
}

void split_record_views(std::string_view raw, char delimiter, std::vector<std::string_view>& fields,
                        std::string& unquoted) {
  fields.clear();
  unquoted.clear();
  // Unquoted text is never longer than the record, so the views into it
  // stay put while it fills.
  unquoted.reserve(raw.size());
  const char* p = raw.data();
  const char* end = p + raw.size();
  for (;;) {
    // A field is a view into the record until a quote makes it text of its
    // own; from then on its pieces go to `unquoted`.
    const char* piece_begin = p;
    std::size_t own_from = std::string::npos;  // where the field begins in `unquoted`
    auto to_own = [&](const char* from, const char* to) {
      if (own_from == std::string::npos) own_from = unquoted.size();
      unquoted.append(from, static_cast<std::size_t>(to - from));
    };
    bool at_end = false;
    if (p < end && *p == '"') {
      ++p;
      own_from = unquoted.size();
      for (;;) {
        const void* found = std::memchr(p, '"', static_cast<std::size_t>(end - p));
        if (found == nullptr) {
          // An unterminated quote runs to the end.
          to_own(p, end);
          p = end;
          at_end = true;
          break;
        }
        const char* q = static_cast<const char*>(found);
        to_own(p, q);
        p = q + 1;
        if (p < end && *p == '"') {
          unquoted.push_back('"');
          ++p;
          continue;
        }
        break;
      }
      if (!at_end && p == end) at_end = true;
      if (!at_end && *p == delimiter) {
        fields.emplace_back(unquoted.data() + own_from, unquoted.size() - own_from);
        ++p;
        continue;
      }
      // `"ab"c` reads as `abc`: the rest runs as an unquoted field.
      piece_begin = p;
    }
    if (!at_end) {
      const void* found =
          p < end ? std::memchr(p, delimiter, static_cast<std::size_t>(end - p)) : nullptr;
      const char* d = found != nullptr ? static_cast<const char*>(found) : end;
      if (own_from != std::string::npos) {
        to_own(piece_begin, d);
      } else {
        fields.emplace_back(piece_begin, static_cast<std::size_t>(d - piece_begin));
      }
      p = d;
    }
    if (own_from != std::string::npos)
      fields.emplace_back(unquoted.data() + own_from, unquoted.size() - own_from);
    if (p == end) return;
    ++p;  // the delimiter
  }
}

void split_record(std::string_view raw, char delimiter, Record& record) {
  std::vector<std::string_view> fields;
  std::string unquoted;
  split_record_views(raw, delimiter, fields, unquoted);
  record.clear();
  for (std::string_view f : fields) record.push_field(f);
}

}  // namespace dv::csv
