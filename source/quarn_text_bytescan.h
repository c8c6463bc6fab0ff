// The byte scanner of the narrow plain search: finds the next byte of a
// set, sixteen or thirty-two bytes at a time.
#pragma once

#if defined(__SSE2__)
#  include <emmintrin.h>
#  include <tmmintrin.h>
#endif
#if defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__)) && !defined(_MSC_VER)
#  include <immintrin.h>
#endif

// The byte shuffle (SSSE3) tests a byte against any set of bytes exactly in
// a few operations. Builds for SSE2 alone pick it at run time, where the
// compiler can target single functions (GCC, Clang); others keep the
// single bytes and ranges.
#if defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__)) && !defined(_MSC_VER)
#  define QUARN_BYTESCAN_SHUFFLE 1
#  if defined(__SSSE3__)
#    define QUARN_BYTESCAN_SHUFFLE_TARGET
#  else
#    define QUARN_BYTESCAN_SHUFFLE_TARGET __attribute__((target("ssse3")))
#  endif
// The same 32 bytes at a time (AVX2).
#  define QUARN_BYTESCAN_WIDE_SHUFFLE 1
#  if defined(__AVX2__)
#    define QUARN_BYTESCAN_WIDE_SHUFFLE_TARGET
#  else
#    define QUARN_BYTESCAN_WIDE_SHUFFLE_TARGET __attribute__((target("avx2")))
#  endif
#endif

namespace quarn::text_internal {

// Narrow text: a set of bytes, each judged once through the tables, found
// sixteen at a time. With the byte shuffle the vector test is exact, a bit
// per byte value looked up by its nibbles, whatever the set. Without it the
// test knows the set as single bytes and ranges of bytes, the runs of
// members, the closest runs merged until the test is cheap enough. Either
// way text in any script skips fast past the bytes that cannot be members
// (a letter with its case and accent partners, the controls and the few
// ignorable or undefined bytes of a code page). The table has the last word
// on every byte the vector test lets through.
class ByteScan {
 public:
#if defined(QUARN_BYTESCAN_SHUFFLE)
  // Whether this processor has the byte shuffle.
  static bool HasShuffle() noexcept {
#  if defined(__SSSE3__)
    return true;
#  else
    static const bool s_bHas = __builtin_cpu_supports("ssse3");
    return s_bHas;
#  endif
  }

  // The nibbles of 16 bytes, as the exact test reads them: the low nibble
  // with the top bit (a shuffle gives 0 where it is set) for each half of
  // the byte values, and the bit of the high nibble within a table byte.
  struct Nibbles {
    __m128i m_vLowHalf;
    __m128i m_vHighHalf;
    __m128i m_vBit;
  };
  QUARN_BYTESCAN_SHUFFLE_TARGET static Nibbles Split(const unsigned char* p) noexcept {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i low = _mm_and_si128(v, _mm_set1_epi8(static_cast<char>(0x8F)));
    const __m128i high = _mm_and_si128(_mm_srli_epi16(v, 4), _mm_set1_epi8(0x0F));
    const __m128i bits = _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
    return {low, _mm_xor_si128(low, _mm_set1_epi8(static_cast<char>(0x80))), _mm_shuffle_epi8(bits, high)};
  }
  // 0xFF where the byte is a member, exactly.
  QUARN_BYTESCAN_SHUFFLE_TARGET __m128i Members(const Nibbles& x) const noexcept {
    const __m128i row =
        _mm_or_si128(_mm_shuffle_epi8(m_vRowsLow, x.m_vLowHalf), _mm_shuffle_epi8(m_vRowsHigh, x.m_vHighHalf));
    return _mm_cmpeq_epi8(_mm_and_si128(row, x.m_vBit), x.m_vBit);
  }

  // The tables of the exact test, for the wider vectors.
  __m128i RowsLow() const noexcept { return m_vRowsLow; }
  __m128i RowsHigh() const noexcept { return m_vRowsHigh; }
#endif
#if defined(QUARN_BYTESCAN_WIDE_SHUFFLE)
  static bool HasWideShuffle() noexcept {
#  if defined(__AVX2__)
    return true;
#  else
    static const bool s_bHas = __builtin_cpu_supports("avx2");
    return s_bHas;
#  endif
  }
#endif

  template <class Predicate>
  void Prepare(Predicate&& isMember) {
    // The runs of members, as [first, last].
    int nRuns = 0;
    int runs[128][2];
    for (int b = 0; b < 256; ++b) {
      m_bMember[b] = isMember(static_cast<char>(b));
      if (!m_bMember[b]) continue;
      if (nRuns > 0 && runs[nRuns - 1][1] == b - 1) {
        runs[nRuns - 1][1] = b;
      } else {
        runs[nRuns][0] = runs[nRuns][1] = b;
        ++nRuns;
      }
    }
#if defined(__SSE2__)
    // The exact test: per low nibble, one bit per high nibble, for the bytes
    // below 80 and from 80 up.
    alignas(16) unsigned char rows[2][16] = {};
    for (int b = 0; b < 256; ++b)
      if (m_bMember[b]) rows[b >> 7][b & 15] |= static_cast<unsigned char>(1u << ((b >> 4) & 7));
    m_vRowsLow = _mm_load_si128(reinterpret_cast<const __m128i*>(rows[0]));
    m_vRowsHigh = _mm_load_si128(reinterpret_cast<const __m128i*>(rows[1]));
    // A single byte costs one compare, a range two operations more; merge
    // the runs with the smallest gap between them until the test fits.
    auto cost = [&] {
      int nCost = 0, nSingles = 0, nRanges = 0;
      for (int r = 0; r < nRuns; ++r) {
        if (runs[r][0] == runs[r][1]) {
          ++nSingles;
        } else {
          ++nRanges;
        }
      }
      nCost = 2 * nSingles + 4 * nRanges;
      return nSingles <= kMaxSingles && nRanges <= kMaxRanges && nCost <= kMaxCost;
    };
    while (!cost()) {
      int rBest = 0;
      for (int r = 1; r + 1 < nRuns; ++r)
        if (runs[r + 1][0] - runs[r][1] < runs[rBest + 1][0] - runs[rBest][1]) rBest = r;
      runs[rBest][1] = runs[rBest + 1][1];
      for (int r = rBest + 1; r + 1 < nRuns; ++r) {
        runs[r][0] = runs[r + 1][0];
        runs[r][1] = runs[r + 1][1];
      }
      --nRuns;
    }
    m_nSingles = m_nRanges = 0;
    for (int r = 0; r < nRuns; ++r) {
      if (runs[r][0] == runs[r][1]) {
        m_vSingles[m_nSingles++] = _mm_set1_epi8(static_cast<char>(runs[r][0]));
      } else {
        m_vRangeFirst[m_nRanges] = _mm_set1_epi8(static_cast<char>(runs[r][0]));
        m_vRangeSpan[m_nRanges] = _mm_set1_epi8(static_cast<char>(runs[r][1] - runs[r][0]));
        ++m_nRanges;
      }
    }
#endif
  }

  bool IsMember(char c) const noexcept { return m_bMember[static_cast<unsigned char>(c)]; }

  // Whether Mask can be used.
  bool HasVector() const noexcept {
#if defined(__SSE2__)
    return true;
#else
    return false;
#endif
  }

#if defined(__SSE2__)
  // Bit k set: p[k] may be a member (IsMember decides), for 16 bytes at p.
  unsigned Mask(const unsigned char* p) const noexcept {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i m = _mm_setzero_si128();
    for (int k = 0; k < m_nSingles; ++k) m = _mm_or_si128(m, _mm_cmpeq_epi8(v, m_vSingles[k]));
    // Unsigned: v - first <= span when min(v - first, span) is v - first.
    for (int k = 0; k < m_nRanges; ++k) {
      const __m128i d = _mm_sub_epi8(v, m_vRangeFirst[k]);
      m = _mm_or_si128(m, _mm_cmpeq_epi8(_mm_min_epu8(d, m_vRangeSpan[k]), d));
    }
    return static_cast<unsigned>(_mm_movemask_epi8(m));
  }
#endif

  // The first position in [nPos, n) holding a member, or n.
  int Next(const char* pText, int nPos, int n) const noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(pText);
#if defined(__SSE2__)
    {
      for (; nPos + 16 <= n; nPos += 16) {
        for (unsigned bits = Mask(p + nPos); bits != 0; bits &= bits - 1) {
          int k = __builtin_ctz(bits);
          if (m_bMember[p[nPos + k]]) return nPos + k;
        }
      }
    }
#endif
    for (; nPos < n; ++nPos)
      if (m_bMember[p[nPos]]) return nPos;
    return n;
  }

 private:
  static constexpr int kMaxSingles = 16;
  static constexpr int kMaxRanges = 6;
  static constexpr int kMaxCost = 40;  // vector operations per 16 bytes
  bool m_bMember[256] = {};
#if defined(__SSE2__)
  int m_nSingles = 0;
  int m_nRanges = 0;
  __m128i m_vSingles[kMaxSingles] = {};
  __m128i m_vRangeFirst[kMaxRanges] = {};
  __m128i m_vRangeSpan[kMaxRanges] = {};
  __m128i m_vRowsLow = {};
  __m128i m_vRowsHigh = {};
#endif
};

}  // namespace quarn::text_internal
