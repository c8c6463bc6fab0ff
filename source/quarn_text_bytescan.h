// The byte scanner of the narrow plain search: finds the next byte of a
// set, sixteen bytes at a time where the set allows it.
#pragma once

#if defined(__SSE2__)
#  include <emmintrin.h>
#endif

namespace quarn::text_internal {

// Narrow text: a set of bytes, each judged once through the tables, found
// sixteen at a time when it holds at most sixteen bytes from 0x20 up plus
// perhaps the controls below 0x20 (found by one compare), so that text in
// any script skips fast past bytes that cannot be members (a letter with its
// case and accent partners and the few ignorable bytes of a code page). A
// larger set keeps at most sixteen printable ASCII bytes exact and takes every byte from 0x7F
// up as a candidate. The table has the last word on every byte the vector
// test lets through.
class ByteScan {
 public:
  template <class Predicate>
  void Prepare(Predicate&& isMember) {
    int nChars = 0, nPrintable = 0;
    unsigned char chars[256] = {};
    bool bLow = false, bHigh = false;
    for (int b = 0; b < 256; ++b) {
      m_bMember[b] = isMember(static_cast<char>(b));
      if (!m_bMember[b]) continue;
      if (b < 0x20) {
        bLow = true;
      } else {
        chars[nChars++] = static_cast<unsigned char>(b);
        if (b < 0x7F) ++nPrintable;
        if (b >= 0x7F) bHigh = true;
      }
    }
    bool bFew = true;
    if (nChars <= kMaxChars) {
      bHigh = false;  // every member from 0x20 up is compared exactly
    } else {
      // The printable ones come first in chars.
      bFew = nPrintable <= kMaxChars;
      nChars = nPrintable;
    }
#if defined(__SSE2__)
    m_bVector = bFew;
    m_bWide = nChars > kMaxChars / 2;
    // The padding repeats a member; with none, NUL bytes become candidates
    // that the table turns down.
    for (int k = nChars; k < kMaxChars; ++k) chars[k] = chars[0];
    for (int k = 0; k < kMaxChars; ++k) m_vChars[k] = _mm_set1_epi8(static_cast<char>(chars[k]));
    m_vLow = _mm_set1_epi8(bLow ? static_cast<char>(-1) : 0);
    m_vHigh = _mm_set1_epi8(bHigh ? static_cast<char>(-1) : 0);
#else
    (void)bFew;
    (void)bLow;
    (void)bHigh;
#endif
  }

  bool IsMember(char c) const noexcept { return m_bMember[static_cast<unsigned char>(c)]; }

  // Whether Mask can be used.
  bool HasVector() const noexcept {
#if defined(__SSE2__)
    return m_bVector;
#else
    return false;
#endif
  }

#if defined(__SSE2__)
  // Bit k set: p[k] may be a member (IsMember decides), for 16 bytes at p.
  unsigned Mask(const unsigned char* p) const noexcept {
    const __m128i vBelow = _mm_set1_epi8(0x1F), vFrom = _mm_set1_epi8(0x7F);
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i m0 = _mm_or_si128(_mm_cmpeq_epi8(v, m_vChars[0]), _mm_cmpeq_epi8(v, m_vChars[1]));
    __m128i m1 = _mm_or_si128(_mm_cmpeq_epi8(v, m_vChars[2]), _mm_cmpeq_epi8(v, m_vChars[3]));
    __m128i m2 = _mm_or_si128(_mm_cmpeq_epi8(v, m_vChars[4]), _mm_cmpeq_epi8(v, m_vChars[5]));
    __m128i m3 = _mm_or_si128(_mm_cmpeq_epi8(v, m_vChars[6]), _mm_cmpeq_epi8(v, m_vChars[7]));
    // Most sets fit the first eight; the rest are compared only when used.
    if (m_bWide) {
      m0 = _mm_or_si128(m0, _mm_or_si128(_mm_cmpeq_epi8(v, m_vChars[8]), _mm_cmpeq_epi8(v, m_vChars[9])));
      m1 = _mm_or_si128(m1, _mm_or_si128(_mm_cmpeq_epi8(v, m_vChars[10]), _mm_cmpeq_epi8(v, m_vChars[11])));
      m2 = _mm_or_si128(m2, _mm_or_si128(_mm_cmpeq_epi8(v, m_vChars[12]), _mm_cmpeq_epi8(v, m_vChars[13])));
      m3 = _mm_or_si128(m3, _mm_or_si128(_mm_cmpeq_epi8(v, m_vChars[14]), _mm_cmpeq_epi8(v, m_vChars[15])));
    }
    // Unsigned: v <= 0x1F when min(v, 0x1F) is v, v >= 0x7F when max(v, 0x7F) is v.
    __m128i low = _mm_and_si128(_mm_cmpeq_epi8(_mm_min_epu8(v, vBelow), v), m_vLow);
    __m128i high = _mm_and_si128(_mm_cmpeq_epi8(_mm_max_epu8(v, vFrom), v), m_vHigh);
    __m128i m = _mm_or_si128(_mm_or_si128(m0, m1), _mm_or_si128(m2, m3));
    m = _mm_or_si128(m, _mm_or_si128(low, high));
    return static_cast<unsigned>(_mm_movemask_epi8(m));
  }
#endif

  // The first position in [nPos, n) holding a member, or n.
  int Next(const char* pText, int nPos, int n) const noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(pText);
#if defined(__SSE2__)
    if (m_bVector) {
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
  static constexpr int kMaxChars = 16;
  bool m_bMember[256] = {};
#if defined(__SSE2__)
  bool m_bVector = false;
  bool m_bWide = false;  // more than eight bytes to compare
  __m128i m_vChars[kMaxChars] = {};
  __m128i m_vLow = {};
  __m128i m_vHigh = {};
#endif
};

}  // namespace quarn::text_internal
