// Word-at-a-time search for the first of a few marked bytes, for the CSV
// reader's unquoted fields and the writer's quoting check: sixteen bytes a
// step with SSE2, eight with plain words elsewhere. Internal to the CSV
// module; pure functions.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dv::csv {

// Bytes of `set` are marked; eight input bytes are tested per step, and the
// lowest hit of the combined zero-byte masks is exact (a false hit can only
// lie above a true one).
template <std::size_t N>
class ByteSet {
 public:
  explicit ByteSet(std::array<char, N> bytes) {
    for (std::size_t i = 0; i < N; ++i) {
      splat_[i] = ones * static_cast<unsigned char>(bytes[i]);
      marked_[static_cast<unsigned char>(bytes[i])] = true;
    }
  }

  // Position of the first marked byte in [p, end), or end.
  const char* find(const char* p, const char* end) const {
#if defined(__SSE2__)
    while (end - p >= 16) {
      int mask = hits16(p);
      if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
      p += 16;
    }
#endif
    while (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, sizeof word);
      std::uint64_t found = hits(word);
      if (found != 0) {
        if constexpr (std::endian::native == std::endian::little)
          return p + (std::countr_zero(found) >> 3);
        break;
      }
      p += 8;
    }
    while (p < end && !marked_[static_cast<unsigned char>(*p)]) ++p;
    return p;
  }

  // Whether [p, p + n) holds a marked byte. A tail of four to seven bytes
  // is tested as two overlapping four-byte loads, so short fields cost one
  // word test.
  bool any(const char* p, std::size_t n) const {
#if defined(__SSE2__)
    while (n >= 16) {
      if (hits16(p) != 0) return true;
      p += 16;
      n -= 16;
    }
#endif
    while (n >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, sizeof word);
      if (hits(word) != 0) return true;
      p += 8;
      n -= 8;
    }
    if (n >= 4) {
      std::uint32_t lo;
      std::uint32_t hi;
      std::memcpy(&lo, p, sizeof lo);
      std::memcpy(&hi, p + n - 4, sizeof hi);
      return hits(lo | (std::uint64_t{hi} << 32)) != 0;
    }
    for (; n > 0; --n, ++p) {
      if (marked_[static_cast<unsigned char>(*p)]) return true;
    }
    return false;
  }

  bool contains(char c) const { return marked_[static_cast<unsigned char>(c)]; }

 private:
  // The high bit of every byte of `word` that is marked (and possibly of
  // bytes above the lowest marked one).
  std::uint64_t hits(std::uint64_t word) const {
    std::uint64_t found = 0;
    for (std::size_t i = 0; i < N; ++i) {
      std::uint64_t x = word ^ splat_[i];
      found |= (x - ones) & ~x;
    }
    return found & highs;
  }

#if defined(__SSE2__)
  // One bit per marked byte of the sixteen at p.
  int hits16(const char* p) const {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i found = _mm_setzero_si128();
    for (std::size_t i = 0; i < N; ++i)
      found = _mm_or_si128(found, _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(splat_[i]))));
    return _mm_movemask_epi8(found);
  }
#endif

  static constexpr std::uint64_t ones = 0x0101010101010101ULL;
  static constexpr std::uint64_t highs = 0x8080808080808080ULL;
  std::uint64_t splat_[N] = {};
  bool marked_[256] = {};
};

}  // namespace dv::csv
