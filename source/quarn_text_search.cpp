// The plain search of TextReplacementCollector_Simple.
//
// A match is whatever the comparison says: at every position the piece of
// text as long as the search text (shorter at the end of the text) is
// compared with the search text by StrCompareEx(LOCALE_USER_DEFAULT,
// SORT_STRINGSORT, or with NORM_IGNORECASE), and 0 is a match. A collator
// call at every position is far too slow for real texts, so positions are
// first judged through tables built with the same collator, and only those
// the tables cannot decide are compared for real.
//
// The tables are those of CollationUnits (platform), whose terms are used
// here: simple, single and contextual units, primaries and classes.
// Below, "simple" includes contextual units that act as simple where they
// stand.
//
// What follows, W being the compared piece and F the search text:
// 1. Where W and F begin with simple units, the first primaries of both
//    strings are those units' primaries, in order: nothing behind a starter
//    moves before it or combines with it. A difference there is a mismatch.
//    The same holds from the end for trailing simple units, as long as
//    each unit of the text is converted on its own (not so for the ASCII
//    trail bytes of the double-byte code pages).
// 2. If W and F are both simple throughout, equal lengths and equal classes
//    at every position make a match: the elements of such a concatenation
//    are the concatenation of the elements. Otherwise, if every unit on
//    both sides is single, each level of the comparison sees one weight per
//    unit, so a class difference is a mismatch. The remaining case (accented
//    letters whose primaries all agree) goes to the collator.
// 3. If the first units of W and F are both single, they must be of one
//    class: their element is the first of each string on every level.
//    Likewise for the last units where (1) holds from the end.
// Everything else is compared by the collator.
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include "quarn/platform/collationunits.h"
#include "quarn/text.h"
#include "quarn_text_bytescan.h"
#include "quarn_text_internal.h"

namespace quarn {

using text_internal::kModule;

namespace {

using text_internal::ByteDecoding;
using text_internal::ByteScan;
using ContextualUnit = CollationUnits::Contextual;

constexpr unsigned long kFlagsCaseSensitive = SORT_STRINGSORT;
constexpr unsigned long kFlagsIgnoreCase = SORT_STRINGSORT | NORM_IGNORECASE;

constexpr std::uint32_t kNotSimple = CollationUnits::kNotSimple;

inline std::uint32_t ClassOf(std::uint32_t info) noexcept { return CollationUnits::ClassOf(info); }
inline std::uint32_t PrimaryOf(std::uint32_t info) noexcept { return CollationUnits::PrimaryOf(info); }

bool ContainsCodePoint(const std::int32_t* p, int n, std::int32_t c) noexcept {
  for (int i = 0; i < n; ++i)
    if (p[i] == c) return true;
  return false;
}

// ---------------------------------------------------------------------------
// The unit views the search reads: wide text directly through the tables,
// narrow text through a byte table made for the default ANSI code page.

class WideUnits {
 public:
  explicit WideUnits(bool bIgnoreCase) noexcept : m_Units(CollationUnits::Get(bIgnoreCase)) {}

  // Values above 0xFFFF are not UTF-16 units; the comparison reads them as
  // U+FFFD, and they are left to it.
  std::uint32_t Single(wchar_t c) const noexcept {
    auto u = static_cast<std::uint32_t>(c);
    return u <= 0xFFFF ? m_Units.Single(static_cast<char16_t>(u)) : 0;
  }
  std::uint32_t Info(wchar_t c) const {
    auto u = static_cast<std::uint32_t>(c);
    return u <= 0xFFFF ? m_Units.Info(static_cast<char16_t>(u)) : kNotSimple;
  }
  // The entry of a contextual unit, else null. Call after Info.
  const ContextualUnit* Contextual(wchar_t c) const noexcept {
    auto u = static_cast<std::uint32_t>(c);
    return u <= 0xFFFF ? m_Units.GetContextual(static_cast<char16_t>(u)) : nullptr;
  }
  // Each unit is compared as itself.
  bool IsTrailingAligned() const noexcept { return true; }

 private:
  const CollationUnits& m_Units;
};

class NarrowUnits {
 public:
  explicit NarrowUnits(bool bIgnoreCase) {
    const ByteDecoding& decoding = text_internal::GetByteDecoding(GetDefaultAnsiCodePage());
    m_bTrailingAligned = decoding.m_bTrailingAligned;
    WideUnits wide(bIgnoreCase);
    for (int b = 0; b < 256; ++b) {
      m_Single[b] = 0;
      m_Info[b] = kNotSimple;
      m_pContextual[b] = nullptr;
      std::uint32_t u = decoding.m_Unit[b];
      if (u == ByteDecoding::kNotAlone) continue;
      const auto w = static_cast<wchar_t>(u);
      m_Info[b] = wide.Info(w);
      m_Single[b] = wide.Single(w);
      m_pContextual[b] = wide.Contextual(w);
    }
  }

  std::uint32_t Single(char c) const noexcept { return m_Single[static_cast<unsigned char>(c)]; }
  std::uint32_t Info(char c) const noexcept { return m_Info[static_cast<unsigned char>(c)]; }
  const ContextualUnit* Contextual(char c) const noexcept { return m_pContextual[static_cast<unsigned char>(c)]; }
  bool IsTrailingAligned() const noexcept { return m_bTrailingAligned; }

 private:
  std::uint32_t m_Single[256];
  std::uint32_t m_Info[256];
  const ContextualUnit* m_pContextual[256];
  bool m_bTrailingAligned;
};

// ---------------------------------------------------------------------------
// The search.

template <class C>
class Comparer;

template <>
class Comparer<wchar_t> {
 public:
  explicit Comparer(unsigned long flags) : m_Comparer(LOCALE_USER_DEFAULT, flags) {}
  bool Equal(const wchar_t* a, int na, const wchar_t* b, int nb) const { return m_Comparer.Compare(a, na, b, nb) == 0; }

 private:
  CollationComparer m_Comparer;
};

template <>
class Comparer<char> {
 public:
  explicit Comparer(unsigned long flags) noexcept : m_nFlags(flags) {}
  bool Equal(const char* a, int na, const char* b, int nb) const {
    return StrCompareEx<char>(LOCALE_USER_DEFAULT, m_nFlags, a, na, b, nb) == 0;
  }

 private:
  unsigned long m_nFlags;
};
// ---------------------------------------------------------------------------
// The search.

template <class C, class Units>
class SimpleSearch {
 public:
  SimpleSearch(const Units& units, const C* pText, int nText, const C* pFind, int nFind, unsigned long flags)
      : m_Units(units),
        m_pText(pText),
        m_nText(nText),
        m_pFind(pFind),
        m_nFind(nFind),
        m_Comparer(flags),
        m_bTrailingAligned(units.IsTrailingAligned()),
        m_Find(static_cast<size_t>(nFind)) {
    m_bFindSimple = true;
    for (int i = 0; i < nFind; ++i) {
      FindUnit& f = m_Find[static_cast<size_t>(i)];
      std::uint32_t nSingle = 0;
      std::uint32_t info = EffectiveInfo(pFind, i, nFind, nSingle);
      f.m_bSimple = info != kNotSimple;
      f.m_nPrimary = f.m_bSimple ? PrimaryOf(info) : 0;
      f.m_nClass = f.m_bSimple ? ClassOf(info) : 0;
      f.m_nSingle = f.m_bSimple ? nSingle : 0;
      if (!f.m_bSimple) m_bFindSimple = false;
    }
    if constexpr (sizeof(C) == 1) {
      const FindUnit& first = m_Find.front();
      const FindUnit& last = m_Find.back();
      if (first.m_bSimple) {
        m_FirstBytes.Prepare([&](char c) { return CanBeginAs(c, first); });
        m_bFirstBytes = true;
        // A contextual unit acts as simple before a simple one, and then
        // has its own primary (see EffectiveInfo).
        for (int b = 0; b < 256; ++b) {
          const char c = static_cast<char>(b);
          const ContextualUnit* x = m_Units.Info(c) == kNotSimple ? m_Units.Contextual(c) : nullptr;
          m_bOtherBeforeSimple[b] = x != nullptr && PrimaryOf(x->m_nInfo) != first.m_nPrimary;
        }
        if (nFind >= 2 && m_Find[1].m_bSimple) {
          const FindUnit& second = m_Find[1];
          m_SecondBytes.Prepare([&](char c) {
            std::uint32_t info = m_Units.Info(c);
            return info == kNotSimple || PrimaryOf(info) == second.m_nPrimary;
          });
          // Pairs: a first byte that is simple, or contextual with another
          // primary, begins a match only before a byte of the second set
          // (which holds every byte that is not simple); the other first
          // bytes are candidates wherever they stand.
          auto needsSecond = [&](char c) {
            return m_Units.Info(c) != kNotSimple || m_bOtherBeforeSimple[static_cast<unsigned char>(c)];
          };
          m_PairFirstBytes.Prepare([&](char c) { return m_FirstBytes.IsMember(c) && needsSecond(c); });
          m_FreeFirstBytes.Prepare([&](char c) { return m_FirstBytes.IsMember(c) && !needsSecond(c); });
          m_bPairs = true;
        }
      } else if (last.m_bSimple && m_bTrailingAligned) {
        m_LastBytes.Prepare([&](char c) { return CanEndAs(c, last); });
        m_bLastBytes = true;
      }
    }
  }

  // Calls found(pos, len) for every match, left to right.
  template <class Found>
  void Run(Found&& found) {
    const FindUnit& first = m_Find.front();
    const FindUnit& last = m_Find.back();
    int nPos = 0;
#if defined(__SSE2__)
    if constexpr (sizeof(C) == 1) {
      if (m_bFirstBytes && m_FirstBytes.HasVector()) nPos = RunByFirstBytes_(found);
    }
#endif
    while (nPos < m_nText) {
      if (first.m_bSimple) {
        nPos = NextCandidateByFirst(nPos, first);
      } else if (last.m_bSimple && m_bTrailingAligned) {
        nPos = NextCandidateByLast(nPos, last);
      }
      if (nPos >= m_nText) break;
      int nLen = 0;
      if (Decide(nPos, nLen)) {
        found(nPos, nLen);
        nPos += m_nFind;
      } else {
        ++nPos;
      }
    }
  }

 private:
  struct FindUnit {
    bool m_bSimple = false;
    std::uint32_t m_nPrimary = 0;
    std::uint32_t m_nClass = 0;
    std::uint32_t m_nSingle = 0;  // class when single, else 0
  };

#if defined(__SSE2__)
  // Narrow text, a simple first unit: candidates come sixteen at a time and
  // are decided in place. Each is first held against the second unit, which
  // lines up when the first units of both sides are simple. Returns where
  // the vector part stopped.
  template <class Found>
  int RunByFirstBytes_(Found& found) {
    const auto* p = reinterpret_cast<const unsigned char*>(m_pText);
    const int n = m_nText;
    int nPos = 0;
#  if defined(QUARN_BYTESCAN_WIDE_SHUFFLE)
    if (ByteScan::HasWideShuffle()) nPos = RunByFirstBytesWide_(found);
#  endif
#  if defined(QUARN_BYTESCAN_SHUFFLE)
    if (ByteScan::HasShuffle()) nPos = RunByFirstBytesExact_(found, nPos);
#  endif
    while (nPos + 16 <= n) {
      const int nBlock = nPos;
      unsigned bits = m_bPairs && nBlock + 17 <= n ? (m_PairFirstBytes.Mask(p + nBlock) &
                                                      m_SecondBytes.Mask(p + nBlock + 1)) |
                                                         m_FreeFirstBytes.Mask(p + nBlock)
                                                   : m_FirstBytes.Mask(p + nBlock);
      nPos = DecideBlock_<16>(bits, nBlock, found);
    }
    return nPos;
  }

#  if defined(QUARN_BYTESCAN_SHUFFLE)
  // The same with the exact byte tests, while a whole block and the byte
  // behind it are in the text.
  template <class Found>
  QUARN_BYTESCAN_SHUFFLE_TARGET int RunByFirstBytesExact_(Found& found, int nPos) {
    const auto* p = reinterpret_cast<const unsigned char*>(m_pText);
    const int n = m_nText;
    if (m_bPairs) {
      while (nPos + 17 <= n) {
        const int nBlock = nPos;
        const ByteScan::Nibbles here = ByteScan::Split(p + nBlock);
        const ByteScan::Nibbles next = ByteScan::Split(p + nBlock + 1);
        const __m128i v = _mm_or_si128(_mm_and_si128(m_PairFirstBytes.Members(here), m_SecondBytes.Members(next)),
                                       m_FreeFirstBytes.Members(here));
        const auto bits = static_cast<unsigned>(_mm_movemask_epi8(v));
        nPos = bits == 0 ? nBlock + 16 : DecideBlock_<16>(bits, nBlock, found);
      }
    } else {
      while (nPos + 16 <= n) {
        const int nBlock = nPos;
        const __m128i v = m_FirstBytes.Members(ByteScan::Split(p + nBlock));
        const auto bits = static_cast<unsigned>(_mm_movemask_epi8(v));
        nPos = bits == 0 ? nBlock + 16 : DecideBlock_<16>(bits, nBlock, found);
      }
    }
    return nPos;
  }
#  endif

#  if defined(QUARN_BYTESCAN_WIDE_SHUFFLE)
  // The exact test on 32 bytes at a time. The tables of the 16-byte test
  // serve each half of the wider vector.
  QUARN_BYTESCAN_WIDE_SHUFFLE_TARGET static __m256i Members32_(__m256i rowsLow, __m256i rowsHigh, __m256i lowHalf,
                                                               __m256i highHalf, __m256i bit) noexcept {
    const __m256i row = _mm256_or_si256(_mm256_shuffle_epi8(rowsLow, lowHalf), _mm256_shuffle_epi8(rowsHigh, highHalf));
    return _mm256_cmpeq_epi8(_mm256_and_si256(row, bit), bit);
  }

  template <class Found>
  QUARN_BYTESCAN_WIDE_SHUFFLE_TARGET int RunByFirstBytesWide_(Found& found) {
    const auto* p = reinterpret_cast<const unsigned char*>(m_pText);
    const int n = m_nText;
    int nPos = 0;
    const __m256i low4 = _mm256_set1_epi8(0x0F), top = _mm256_set1_epi8(static_cast<char>(0x80));
    const __m256i keep = _mm256_set1_epi8(static_cast<char>(0x8F));
    const __m256i bitOf = _mm256_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16,
                                           32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
    const ByteScan& primary = m_bPairs ? m_PairFirstBytes : m_FirstBytes;
    const __m256i firstLow = _mm256_broadcastsi128_si256(primary.RowsLow());
    const __m256i firstHigh = _mm256_broadcastsi128_si256(primary.RowsHigh());
    const __m256i secondLow = _mm256_broadcastsi128_si256(m_SecondBytes.RowsLow());
    const __m256i secondHigh = _mm256_broadcastsi128_si256(m_SecondBytes.RowsHigh());
    const __m256i freeLow = _mm256_broadcastsi128_si256(m_FreeFirstBytes.RowsLow());
    const __m256i freeHigh = _mm256_broadcastsi128_si256(m_FreeFirstBytes.RowsHigh());
    while (nPos + 33 <= n) {
      const int nBlock = nPos;
      // The nibbles of 32 bytes, as ByteScan::Split takes them.
      __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + nBlock));
      __m256i lowHalf = _mm256_and_si256(v, keep);
      __m256i highHalf = _mm256_xor_si256(lowHalf, top);
      __m256i bit = _mm256_shuffle_epi8(bitOf, _mm256_and_si256(_mm256_srli_epi16(v, 4), low4));
      __m256i m = Members32_(firstLow, firstHigh, lowHalf, highHalf, bit);
      if (m_bPairs) {
        const __m256i free = Members32_(freeLow, freeHigh, lowHalf, highHalf, bit);
        v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + nBlock + 1));
        lowHalf = _mm256_and_si256(v, keep);
        highHalf = _mm256_xor_si256(lowHalf, top);
        bit = _mm256_shuffle_epi8(bitOf, _mm256_and_si256(_mm256_srli_epi16(v, 4), low4));
        m = _mm256_or_si256(_mm256_and_si256(m, Members32_(secondLow, secondHigh, lowHalf, highHalf, bit)), free);
      }
      const auto bits = static_cast<std::uint32_t>(_mm256_movemask_epi8(m));
      nPos = bits == 0 ? nBlock + 32 : DecideBlock_<32>(bits, nBlock, found);
    }
    return nPos;
  }
#  endif

  // Decides the candidates of the block of kWidth bytes at nBlock (bit k:
  // nBlock + k) and returns where the scan goes on.
  template <int kWidth, class Found>
  int DecideBlock_(std::uint64_t bits, int nBlock, Found& found) {
    const auto* p = reinterpret_cast<const unsigned char*>(m_pText);
    const int n = m_nText, m = m_nFind;
    const bool bSecond = m >= 2 && m_Find[1].m_bSimple;
    while (bits != 0) {
      const int q = nBlock + __builtin_ctzll(bits);
      bits &= bits - 1;
      if (!m_FirstBytes.IsMember(static_cast<char>(p[q]))) continue;
      if (m_bOtherBeforeSimple[p[q]] &&
          (q + 1 == n || m == 1 || m_Units.Info(static_cast<char>(p[q + 1])) != kNotSimple))
        continue;
      if (bSecond && q + 1 < n && m_Units.Info(static_cast<char>(p[q])) != kNotSimple &&
          !m_SecondBytes.IsMember(static_cast<char>(p[q + 1])))
        continue;
      int nLen = 0;
      if (!Decide(q, nLen)) continue;
      found(q, nLen);
      if (q + m >= nBlock + kWidth) return q + m;
      bits &= ~((std::uint64_t{2} << (q + m - 1 - nBlock)) - 1);
    }
    return nBlock + kWidth;
  }
#endif

  // Whether the neighbour leaves a contextual unit's rules out: a simple
  // unit never takes part in one, a contextual one must not bring a code
  // point the rules name on that side.
  bool IsHarmlessNeighbour(C c, const std::int32_t* pNames, int nNames, bool bLeft) const {
    if (m_Units.Info(c) != kNotSimple) return true;
    const ContextualUnit* x = m_Units.Contextual(c);
    if (x == nullptr) return false;
    const std::int32_t* pSeen = bLeft ? x->m_Last : x->m_First;
    return !ContainsCodePoint(pNames, nNames, pSeen[0]) && !ContainsCodePoint(pNames, nNames, pSeen[1]);
  }

  // What s[i] is within s[0..n): its info when it acts as simple there, else
  // kNotSimple. nSingle receives its class when single.
  std::uint32_t EffectiveInfo(const C* s, int i, int n, std::uint32_t& nSingle) const {
    std::uint32_t info = m_Units.Info(s[i]);
    if (info != kNotSimple) {
      nSingle = m_Units.Single(s[i]);
      return info;
    }
    const ContextualUnit* x = m_Units.Contextual(s[i]);
    if (x == nullptr) return kNotSimple;
    if (i > 0 && !IsHarmlessNeighbour(s[i - 1], x->m_Left, x->m_nLeft, true)) return kNotSimple;
    if (i + 1 < n && !IsHarmlessNeighbour(s[i + 1], x->m_Right, x->m_nRight, false)) return kNotSimple;
    nSingle = x->m_nSingle;
    return x->m_nInfo;
  }

  // Whether the unit can begin a piece where the search text begins with f,
  // by the alignment of (1) and the single rule of (3); a contextual unit by
  // its first primary when that does not depend on what follows.
  bool CanBeginAs(C c, const FindUnit& f) const {
    std::uint32_t info = m_Units.Info(c);
    if (info == kNotSimple) {
      const ContextualUnit* x = m_Units.Contextual(c);
      return x == nullptr || !x->m_bOwnLead || PrimaryOf(x->m_nInfo) == f.m_nPrimary;
    }
    return MatchesSimple(c, info, f);
  }

  // Whether the unit can end a piece where the search text ends with f.
  bool CanEndAs(C c, const FindUnit& f) const {
    std::uint32_t info = m_Units.Info(c);
    return info == kNotSimple || MatchesSimple(c, info, f);
  }

  bool MatchesSimple(C c, std::uint32_t info, const FindUnit& f) const {
    if (PrimaryOf(info) != f.m_nPrimary) return false;
    if (f.m_nSingle != 0) {
      std::uint32_t k = m_Units.Single(c);
      if (k != 0) return k == f.m_nSingle;
    }
    return true;
  }

  // The first position at or after nPos whose first unit can stand for the
  // first unit of the search text.
  int NextCandidateByFirst(int nPos, const FindUnit& first) const {
    if constexpr (sizeof(C) == 1) {
      if (m_bFirstBytes) return m_FirstBytes.Next(m_pText, nPos, m_nText);
    }
    const C* p = m_pText;
    const int n = m_nText;
    if (first.m_nSingle != 0) {
      // The common case, a single first unit: most units of a text are
      // single too and are settled by one table read.
      const std::uint32_t k0 = first.m_nSingle;
      for (; nPos < n; ++nPos) {
        std::uint32_t k = m_Units.Single(p[nPos]);
        if (k == k0) return nPos;
        if (k == 0 && CanBeginAs(p[nPos], first)) return nPos;
      }
      return n;
    }
    for (; nPos < n; ++nPos)
      if (CanBeginAs(p[nPos], first)) return nPos;
    return n;
  }

  // The same from the last unit of each piece. Pieces end at nPos + m - 1
  // until the last m - 1 positions, whose pieces all end with the text.
  int NextCandidateByLast(int nPos, const FindUnit& last) const {
    const int n = m_nText, m = m_nFind;
    if (nPos + m - 1 < n) {
      int q = nPos + m - 1;
      bool bScanned = false;
      if constexpr (sizeof(C) == 1) {
        if (m_bLastBytes) {
          q = m_LastBytes.Next(m_pText, q, n);
          bScanned = true;
        }
      }
      if (!bScanned) {
        while (q < n && !CanEndAs(m_pText[q], last)) ++q;
      }
      if (q < n) return q - (m - 1);
      nPos = n - m + 1;
    }
    if (nPos < n && CanEndAs(m_pText[n - 1], last)) return nPos;
    return n;
  }

  // Whether the piece at nPos matches; nLen receives its length.
  bool Decide(int nPos, int& nLen) const {
    const int m = m_nFind;
    const int L = m_nText - nPos < m ? m_nText - nPos : m;
    nLen = L;
    const C* w = m_pText + nPos;
    bool bClassesEqual = true, bAllSingle = true;
    int i = 0;
    for (; i < L; ++i) {
      const FindUnit& f = m_Find[static_cast<size_t>(i)];
      if (!f.m_bSimple) break;
      std::uint32_t nSingle = 0;
      std::uint32_t info = EffectiveInfo(w, i, L, nSingle);
      if (info == kNotSimple) break;
      if (PrimaryOf(info) != f.m_nPrimary) return false;
      if (ClassOf(info) != f.m_nClass) bClassesEqual = false;
      if (f.m_nSingle == 0 || nSingle == 0) bAllSingle = false;
    }
    if (i == L && m_bFindSimple) {
      // Both simple throughout: a shorter piece has fewer primaries.
      if (L < m) return false;
      if (bClassesEqual) return true;
      if (bAllSingle) return false;
    } else if (m_bTrailingAligned) {
      for (int j = 1; j <= L; ++j) {
        const FindUnit& f = m_Find[static_cast<size_t>(m - j)];
        if (!f.m_bSimple) break;
        std::uint32_t nSingle = 0;
        std::uint32_t info = EffectiveInfo(w, L - j, L, nSingle);
        if (info == kNotSimple) break;
        if (PrimaryOf(info) != f.m_nPrimary) return false;
      }
    }
    return m_Comparer.Equal(w, L, m_pFind, m);
  }

  const Units& m_Units;
  const C* m_pText;
  int m_nText;
  const C* m_pFind;
  int m_nFind;
  Comparer<C> m_Comparer;
  bool m_bTrailingAligned;
  bool m_bFindSimple;
  std::vector<FindUnit> m_Find;
  // Narrow text only.
  bool m_bFirstBytes = false;
  bool m_bLastBytes = false;
  // A first-byte candidate that cannot begin a match when a simple unit or
  // the end of the piece follows it.
  bool m_bOtherBeforeSimple[256] = {};
  ByteScan m_FirstBytes;
  ByteScan m_SecondBytes;
  bool m_bPairs = false;
  ByteScan m_PairFirstBytes;
  ByteScan m_FreeFirstBytes;
  ByteScan m_LastBytes;
};

template <class C>
using UnitsOf = std::conditional_t<sizeof(C) == 1, NarrowUnits, WideUnits>;

}  // namespace

// The scan resumes behind each match. A piece at the very end of the text
// can match although it is shorter than the search text (a folded "ß" at
// the end equals "ss"); its entry then covers just that piece, so that the
// plan never reaches past the text.
template <class C>
void TextReplacementCollector_Simple<C>::Execute(const LightStringT<C>& text, ArrayT<TextReplacementT<C>>& plan) const {
  plan.SetCount(0);
  if (m_sFind.IsEmpty() || text.IsEmpty()) return;
  UnitsOf<C> units(m_bIgnoreCase);
  SimpleSearch<C, UnitsOf<C>> search(units, text.GetBuffer(), text.GetLength(), m_sFind.GetBuffer(),
                                     m_sFind.GetLength(), m_bIgnoreCase ? kFlagsIgnoreCase : kFlagsCaseSensitive);
  // The matches are gathered first and the plan is made in one allocation:
  // ArrayT grows by a fixed step, and each element copy touches the count
  // of the replacement text.
  std::vector<std::pair<int, int>> matches;
  search.Run([&](int nPos, int nLen) { matches.emplace_back(nPos, nLen); });
  if (matches.empty()) return;
  QUARN_ASSERT_IN(kModule, matches.size() < 0x7FFFFFF0u);
  plan.SetCount(static_cast<int>(matches.size()));
  TextReplacementT<C>* pEntries = plan.GetData();
  for (size_t i = 0; i < matches.size(); ++i) {
    pEntries[i].Pos = matches[i].first;
    pEntries[i].Len = matches[i].second;
    pEntries[i].Text = m_sReplace;
  }
}

template class TextReplacementCollector_Simple<char>;
template class TextReplacementCollector_Simple<wchar_t>;

}  // namespace quarn
