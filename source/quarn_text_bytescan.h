// The byte scanner of the narrow plain search: finds the next byte of a
// set, sixteen bytes at a time where the set allows it.
#pragma once

#if defined(__SSE2__)
#  include <emmintrin.h>
#endif

namespace quarn::text_internal {

// Narrow text: a set of bytes, each judged once through the tables, found
// sixteen at a time when it holds at most eight printable ASCII bytes plus
// perhaps controls, DEL and bytes above 0x7F (found by two signed compares);
// the table has the last word on every byte the vector test lets through.
class ByteScan {
 public:
  template <class Predicate>
  void Prepare(Predicate&& isMember) {
    int nChars = 0;
    unsigned char chars[kMaxChars] = {};
    bool bOthers = false, bFew = true;
    for (int b = 0; b < 256; ++b) {
      m_bMember[b] = isMember(static_cast<char>(b));
      if (!m_bMember[b]) continue;
      if (b < 0x20 || b >= 0x7F) {
        bOthers = true;
      } else if (nChars < kMaxChars) {
        chars[nChars++] = static_cast<unsigned char>(b);
      } else {
        bFew = false;
      }
    }
#if defined(__SSE2__)
    m_bVector = bFew;
    for (int k = nChars; k < kMaxChars; ++k) chars[k] = chars[0];
    if (nChars == 0) bOthers = true;  // the padding, 0, is one of them
    for (int k = 0; k < kMaxChars; ++k) m_vChars[k] = _mm_set1_epi8(static_cast<char>(chars[k]));
    m_vOthers = _mm_set1_epi8(bOthers ? static_cast<char>(-1) : 0);
#else
    (void)bFew;
    (void)bOthers;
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
    const __m128i vLow = _mm_set1_epi8(0x20), vHigh = _mm_set1_epi8(0x7E);
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i m0 = _mm_or_si128(_mm_cmpeq_epi8(v, m_vChars[0]), _mm_cmpeq_epi8(v, m_vChars[1]));
    __m128i m1 = _mm_or_si128(_mm_cmpeq_epi8(v, m_vChars[2]), _mm_cmpeq_epi8(v, m_vChars[3]));
    __m128i m2 = _mm_or_si128(_mm_cmpeq_epi8(v, m_vChars[4]), _mm_cmpeq_epi8(v, m_vChars[5]));
    __m128i m3 = _mm_or_si128(_mm_cmpeq_epi8(v, m_vChars[6]), _mm_cmpeq_epi8(v, m_vChars[7]));
    // Signed bytes: below 0x20 or above 0x7E means a control, DEL or a byte
    // from 0x80 up.
    __m128i others = _mm_or_si128(_mm_cmplt_epi8(v, vLow), _mm_cmpgt_epi8(v, vHigh));
    __m128i m = _mm_or_si128(_mm_or_si128(m0, m1), _mm_or_si128(m2, m3));
    m = _mm_or_si128(m, _mm_and_si128(others, m_vOthers));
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
  static constexpr int kMaxChars = 8;
  bool m_bMember[256] = {};
#if defined(__SSE2__)
  bool m_bVector = false;
  __m128i m_vChars[kMaxChars] = {};
  __m128i m_vOthers = {};
#endif
};

}  // namespace quarn::text_internal
