// The RegExp class over the 32-bit PCRE2 engine in non-UTF mode, registered
// while the library is loaded. Its behaviour is described in regexp.h.
#include "quarn/platform/regexp.h"

#if !defined(_WIN32)

#  define PCRE2_CODE_UNIT_WIDTH 32
#  include <pcre2.h>

#  include <algorithm>
#  include <climits>
#  include <cstring>
#  include <memory>
#  include <new>
#  include <string>
#  include <type_traits>
#  include <utility>
#  include <vector>

#  if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#    include <immintrin.h>
#  endif

#  include "comimpl.h"
#  include "regexpdialect.h"

namespace {

using quarn::detail::RegExpUnit_;
using Units = std::vector<RegExpUnit_>;

using EngineUnit = PCRE2_UCHAR32;

// wchar_t elements hold UTF-16 units; anything wider cannot be one and must not
// match as its low 16 bits would.
inline std::uint32_t UnitOf(OLECHAR c) noexcept {
  auto u = static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<OLECHAR>>(c));
  return u > 0xFFFFu ? 0xFFFDu : u;
}

void ToUnits(const OLECHAR* p, std::size_t n, Units& out) {
  out.resize(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<RegExpUnit_>(UnitOf(p[i]));
}

// Whether every element is a UTF-16 unit. Written as ORs into independent
// lanes over a block, so that it vectorises and keeps several loads in
// flight: it runs over the whole subject on every call.
#  if defined(__GNUC__)
__attribute__((always_inline))
#  endif
inline bool AllUtf16UnitsOf(const OLECHAR* p, std::size_t n) noexcept {
  constexpr std::size_t kLanes = 16, kBlock = 1024;
  auto unit = [p](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<OLECHAR>>(p[i]));
  };
  std::size_t i = 0;
  for (; i + kBlock <= n; i += kBlock) {
    std::uint32_t lanes[kLanes] = {};
    for (std::size_t k = i; k < i + kBlock; k += kLanes)
      for (std::size_t j = 0; j < kLanes; ++j) lanes[j] |= unit(k + j);
    std::uint32_t high = 0;
    for (std::uint32_t lane : lanes) high |= lane;
    if (high > 0xFFFFu) return false;
  }
  std::uint32_t high = 0;
  for (; i < n; ++i) high |= unit(i);
  return high <= 0xFFFFu;
}

// Where the processor has them, with the wider vectors: chosen at the first
// call (not through an ifunc, whose resolver would run before the sanitizers
// start).
#  if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#    define QUARN_REGEXP_WIDE_VECTORS_ 1
bool HasWideVectors() noexcept {
  static const bool s_bWide = __builtin_cpu_supports("avx2");
  return s_bWide;
}
__attribute__((target("avx2"))) bool AllUtf16UnitsWide(const OLECHAR* p, std::size_t n) noexcept {
  return AllUtf16UnitsOf(p, n);
}
bool AllUtf16Units(const OLECHAR* p, std::size_t n) noexcept {
  return HasWideVectors() ? AllUtf16UnitsWide(p, n) : AllUtf16UnitsOf(p, n);
}
#  else
bool AllUtf16Units(const OLECHAR* p, std::size_t n) noexcept { return AllUtf16UnitsOf(p, n); }
#  endif

// A pattern that is nothing but characters to match in a row ('fox', 'total
// number'), perhaps with a word boundary before or after them ('\bfox\b', a
// whole word), is searched for directly: no engine call per match, and no
// check of the text, which such a pattern cannot tell from its clamped form
// (it never holds U+FFFD, and neither that nor any element beyond U+FFFF is
// a word character). Ignoring case, it qualifies only while ASCII, each
// letter then matching its two cases alone (as the dialect has it); every
// unit compares as (unit | mask) == value. Word characters are ASCII's, as
// in the dialect. The engine still compiles the pattern, so that errors and
// limits are its own.
class PlainPattern {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  // Empty when the pattern is not such a run.
  void Set(const RegExpUnit_* pPattern, std::size_t nPattern, bool bIgnoreCase) {
    Clear();
    const RegExpUnit_* p = pPattern;
    std::size_t n = nPattern;
    const bool bBoundBefore = n >= 2 && p[0] == '\\' && p[1] == 'b';
    if (bBoundBefore) {
      p += 2;
      n -= 2;
    }
    // Nothing before it can be a backslash of its own: the run holds none.
    const bool bBoundAfter = n >= 2 && p[n - 2] == '\\' && p[n - 1] == 'b';
    if (bBoundAfter) n -= 2;
    for (std::size_t i = 0; i < n; ++i) {
      const RegExpUnit_ c = p[i];
      switch (c) {
        case '\\':
        case '^':
        case '$':
        case '.':
        case '|':
        case '?':
        case '*':
        case '+':
        case '(':
        case ')':
        case '[':
        case ']':
        case '{':
        case '}':
          return;
        default:
          break;
      }
      if (c == 0xFFFD || (bIgnoreCase && c >= 0x80)) return;
    }
    m_Values.reserve(n);
    m_Masks.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t c = p[i];
      const bool bLetter = ((c | 0x20u) >= 'a' && (c | 0x20u) <= 'z');
      const std::uint32_t mask = bIgnoreCase && bLetter ? 0x20u : 0u;
      m_Values.push_back(c | mask);
      m_Masks.push_back(mask);
    }
    if (n != 0) {
      m_bBoundBefore = bBoundBefore;
      m_bBoundAfter = bBoundAfter;
      m_bWordFirst = IsWordUnit(p[0]);
      m_bWordLast = IsWordUnit(p[n - 1]);
    }
  }
  void Clear() noexcept {
    m_Values.clear();
    m_Masks.clear();
    m_bBoundBefore = m_bBoundAfter = false;
  }
  bool IsEmpty() const noexcept { return m_Values.empty(); }
  std::size_t Size() const noexcept { return m_Values.size(); }

  // The first start of the run at nFrom or later, or npos.
  std::size_t Find(const EngineUnit* p, std::size_t n, std::size_t nFrom) const noexcept {
    const std::size_t nLength = m_Values.size();
    if (n < nLength || nFrom > n - nLength) return npos;
#  if defined(QUARN_REGEXP_WIDE_VECTORS_)
    if (HasWideVectors()) return FindWide(p, n, nFrom);
#  endif
    for (std::size_t i = nFrom; i <= n - nLength; ++i)
      if (((p[i] | m_Masks[0]) == m_Values[0]) && At(p, n, i)) return i;
    return npos;
  }

  // Every match in order, none overlapping the one before, as
  // found(start, end): without a return to the caller after each, a window
  // of start positions is searched once for all the matches it holds.
  template <class Found>
  void FindAll(const EngineUnit* p, std::size_t n, Found& found) const {
    const std::size_t nLength = m_Values.size();
    if (n < nLength) return;
    std::size_t i = 0, nNext = 0;  // no match may start before nNext
#  if defined(QUARN_REGEXP_WIDE_VECTORS_)
    if (HasWideVectors()) i = FindAllWide(p, n, nNext, found);
#  endif
    for (; i <= n - nLength; ++i)
      if (i >= nNext && ((p[i] | m_Masks[0]) == m_Values[0]) && At(p, n, i)) {
        found(i, i + nLength);
        nNext = i + nLength;
      }
  }

 private:
  static bool IsWordUnit(std::uint32_t u) noexcept {
    return (u >= '0' && u <= '9') || ((u | 0x20u) >= 'a' && (u | 0x20u) <= 'z') || u == '_';
  }
  // Whether the run, and its boundaries, match at i.
  bool At(const EngineUnit* p, std::size_t n, std::size_t i) const noexcept {
    const std::size_t nLength = m_Values.size();
    for (std::size_t k = 0; k < nLength; ++k)
      if ((p[i + k] | m_Masks[k]) != m_Values[k]) return false;
    if (m_bBoundBefore && (i != 0 && IsWordUnit(p[i - 1])) == m_bWordFirst) return false;
    if (m_bBoundAfter && (i + nLength != n && IsWordUnit(p[i + nLength])) == m_bWordLast) return false;
    return true;
  }

#  if defined(QUARN_REGEXP_WIDE_VECTORS_)
  // The start positions at p of eight that have the first and last unit.
  struct WideEnds {
    __m256i m_FirstMask, m_FirstValue, m_LastMask, m_LastValue;
    std::size_t m_nLast;
  };
  __attribute__((target("avx2"), always_inline)) static inline __m256i Candidates(const WideEnds& ends,
                                                                                  const EngineUnit* p) noexcept {
    const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i last = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + ends.m_nLast));
    return _mm256_and_si256(_mm256_cmpeq_epi32(_mm256_or_si256(first, ends.m_FirstMask), ends.m_FirstValue),
                            _mm256_cmpeq_epi32(_mm256_or_si256(last, ends.m_LastMask), ends.m_LastValue));
  }
  __attribute__((target("avx2"), always_inline)) static inline unsigned Bits(__m256i candidates) noexcept {
    return static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(candidates)));
  }

  __attribute__((target("avx2"), always_inline)) inline WideEnds Ends() const noexcept {
    const std::size_t nLast = m_Values.size() - 1;
    return WideEnds{_mm256_set1_epi32(static_cast<int>(m_Masks[0])), _mm256_set1_epi32(static_cast<int>(m_Values[0])),
                    _mm256_set1_epi32(static_cast<int>(m_Masks[nLast])),
                    _mm256_set1_epi32(static_cast<int>(m_Values[nLast])), nLast};
  }
  // Windows of 32 start positions from i on while a whole one is left
  // before nEnd: onStart(start) for each that has the first and last unit,
  // in order, until it returns true (then true, i at that window).
  template <class OnStart>
  __attribute__((target("avx2"), always_inline)) static inline bool Windows(const WideEnds& ends, const EngineUnit* p,
                                                                           std::size_t& i, std::size_t nEnd,
                                                                           OnStart onStart) {
    for (; i + 32 <= nEnd; i += 32) {
      const __m256i c0 = Candidates(ends, p + i), c1 = Candidates(ends, p + i + 8);
      const __m256i c2 = Candidates(ends, p + i + 16), c3 = Candidates(ends, p + i + 24);
      const __m256i any = _mm256_or_si256(_mm256_or_si256(c0, c1), _mm256_or_si256(c2, c3));
      if (_mm256_testz_si256(any, any)) continue;
      std::uint32_t bits = Bits(c0) | Bits(c1) << 8 | Bits(c2) << 16 | Bits(c3) << 24;
      for (; bits != 0; bits &= bits - 1)
        if (onStart(i + static_cast<std::size_t>(__builtin_ctz(bits)))) return true;
    }
    return false;
  }

  // Start positions by their first and last unit, 32 at a time while there
  // are none (most of the text), then eight; only those that have both are
  // compared whole.
  __attribute__((target("avx2"))) std::size_t FindWide(const EngineUnit* p, std::size_t n,
                                                       std::size_t nFrom) const noexcept {
    const WideEnds ends = Ends();
    const std::size_t nEnd = n - ends.m_nLast;  // one past the last start
    std::size_t i = nFrom, nFound = npos;
    const auto stopAtMatch = [&](std::size_t nStart) {
      if (!At(p, n, nStart)) return false;
      nFound = nStart;
      return true;
    };
    if (Windows(ends, p, i, nEnd, stopAtMatch)) return nFound;
    for (; i + 8 <= nEnd; i += 8) {
      for (unsigned bits = Bits(Candidates(ends, p + i)); bits != 0; bits &= bits - 1) {
        const std::size_t nStart = i + static_cast<std::size_t>(__builtin_ctz(bits));
        if (At(p, n, nStart)) return nStart;
      }
    }
    for (; i < nEnd; ++i)
      if (At(p, n, i)) return i;
    return npos;
  }

  // FindWide's windows of 32 start positions, for all their matches; where
  // fewer than 32 are left, returns the first position not yet searched.
  template <class Found>
  __attribute__((target("avx2"))) std::size_t FindAllWide(const EngineUnit* p, std::size_t n, std::size_t& nNext,
                                                          Found& found) const {
    const WideEnds ends = Ends();
    const std::size_t nLength = m_Values.size();
    std::size_t i = 0;
    Windows(ends, p, i, n - ends.m_nLast, [&](std::size_t nStart) {
      if (nStart >= nNext && At(p, n, nStart)) {
        found(nStart, nStart + nLength);
        nNext = nStart + nLength;
      }
      return false;
    });
    return i;
  }
#  endif

  std::vector<std::uint32_t> m_Values;
  std::vector<std::uint32_t> m_Masks;
  bool m_bBoundBefore = false, m_bBoundAfter = false;  // a word boundary there
  bool m_bWordFirst = false, m_bWordLast = false;      // whether the run's ends are word characters
};

// A pattern that is one ASCII class repeated ('[0-9]+', '\w+', '[a-z_]+',
// '\s+') is searched for directly too: each match is the next run of its
// units, whole, as the engine's greedy repeat takes it (it cannot match
// empty, so the global search never steps). As for a plain run, no check of
// the text: U+FFFD and elements beyond U+FFFF are in no such class. Ignoring
// case, a letter matches its two ASCII cases alone (as the dialect has it).
// The class is kept as at most kMostRanges ranges of units.
class ClassRunPattern {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  // Empty when the pattern is not such a repeat.
  void Set(const RegExpUnit_* p, std::size_t n, bool bIgnoreCase) noexcept {
    Clear();
    if (n < 3 || p[n - 1] != '+') return;
    bool members[128] = {};
    --n;
    if (p[0] == '\\') {
      if (n != 2 || !AddEscape(p[1], members)) return;
    } else {
      if (p[0] != '[' || p[n - 1] != ']' || n < 3) return;
      for (std::size_t i = 1; i < n - 1;) {
        const RegExpUnit_ c = p[i];
        if (c == '\\') {
          if (i + 2 >= n || !AddEscape(p[i + 1], members)) return;
          i += 2;
        } else if (IsPlainMember(c)) {
          RegExpUnit_ last = c;
          if (p[i + 1] == '-' && i + 2 < n - 1) {
            last = p[i + 2];
            if (!IsPlainMember(last) || last < c) return;
            i += 3;
          } else {
            ++i;
          }
          for (RegExpUnit_ u = c; u <= last; ++u) members[u] = true;
        } else {
          return;
        }
      }
    }
    // Ignoring case, the dialect writes K and S out to keep KELVIN SIGN and
    // LONG S apart: a class with them is no longer one the engine repeats
    // in place, and on a long enough run it fails where this would not.
    const auto has = [&members](char c) { return members[static_cast<unsigned char>(c)]; };
    if (bIgnoreCase && (has('k') || has('K') || has('s') || has('S'))) return;
    if (bIgnoreCase)
      for (unsigned u = 'a'; u <= 'z'; ++u) members[u] = members[u - 0x20] = members[u] || members[u - 0x20];
    std::size_t nRanges = 0;
    for (unsigned u = 0; u < 128;) {
      if (!members[u]) {
        ++u;
        continue;
      }
      unsigned last = u;
      while (last + 1 < 128 && members[last + 1]) ++last;
      if (nRanges == kMostRanges) return Clear();
      m_First[nRanges] = u;
      m_Span[nRanges] = last - u;
      ++nRanges;
      u = last + 1;
    }
    m_nRanges = nRanges;
  }
  void Clear() noexcept { m_nRanges = 0; }
  bool IsEmpty() const noexcept { return m_nRanges == 0; }

  // The start of the first run at nFrom or later, or npos; nEnd receives its end.
  std::size_t Find(const EngineUnit* p, std::size_t n, std::size_t nFrom, std::size_t& nEnd) const noexcept {
    std::size_t i = nFrom;
#  if defined(QUARN_REGEXP_WIDE_VECTORS_)
    if (HasWideVectors()) {
      switch (m_nRanges) {
        case 1:
          return FindWide<1>(p, n, i, nEnd);
        case 2:
          return FindWide<2>(p, n, i, nEnd);
        case 3:
          return FindWide<3>(p, n, i, nEnd);
        default:
          return FindWide<4>(p, n, i, nEnd);
      }
    }
#  endif
    for (; i < n; ++i)
      if (Has(p[i])) return Found(p, n, i, nEnd);
    return npos;
  }

  // Every run in order, as found(start, end): without a return to the
  // caller after each, a window of units holds all of its runs.
  template <class Found>
  void FindAll(const EngineUnit* p, std::size_t n, Found& found) const {
#  if defined(QUARN_REGEXP_WIDE_VECTORS_)
    if (HasWideVectors()) {
      switch (m_nRanges) {
        case 1:
          return FindAllWide<1>(p, n, found);
        case 2:
          return FindAllWide<2>(p, n, found);
        case 3:
          return FindAllWide<3>(p, n, found);
        default:
          return FindAllWide<4>(p, n, found);
      }
    }
#  endif
    FindAllFrom(p, n, 0, false, 0, found);
  }

 private:
  static constexpr std::size_t kMostRanges = 4;

  // The runs from i on, one unit at a time; bOpen tells whether one began
  // at nRunStart before i.
  template <class Found>
  void FindAllFrom(const EngineUnit* p, std::size_t n, std::size_t i, bool bOpen, std::size_t nRunStart,
                   Found& found) const {
    for (; i < n; ++i) {
      const bool bMember = Has(p[i]);
      if (bMember == bOpen) continue;
      if (bMember) {
        nRunStart = i;
      } else {
        found(nRunStart, i);
      }
      bOpen = bMember;
    }
    if (bOpen) found(nRunStart, n);
  }

  static bool IsPlainMember(RegExpUnit_ c) noexcept {
    return (c >= '0' && c <= '9') || ((c | 0x20u) >= 'a' && (c | 0x20u) <= 'z') || c == '_';
  }
  // The dialect's ASCII class escapes.
  static bool AddEscape(RegExpUnit_ c, bool (&members)[128]) noexcept {
    switch (c) {
      case 'd':
        for (unsigned u = '0'; u <= '9'; ++u) members[u] = true;
        return true;
      case 'w':
        for (unsigned u = 0; u < 128; ++u) members[u] = members[u] || IsPlainMember(static_cast<RegExpUnit_>(u));
        return true;
      case 's':
        for (unsigned u : {0x09u, 0x0Au, 0x0Bu, 0x0Cu, 0x0Du, 0x20u}) members[u] = true;
        return true;
      default:
        return false;
    }
  }
  bool Has(std::uint32_t u) const noexcept {
    for (std::size_t k = 0; k < m_nRanges; ++k)
      if (u - m_First[k] <= m_Span[k]) return true;
    return false;
  }
  // nStart, with the end of the run from there.
  std::size_t Found(const EngineUnit* p, std::size_t n, std::size_t nStart, std::size_t& nEnd) const noexcept {
    std::size_t i = nStart + 1;
    while (i < n && Has(p[i])) ++i;
    nEnd = i;
    return nStart;
  }

#  if defined(QUARN_REGEXP_WIDE_VECTORS_)
  // Which of the eight units at q are in the class, as bits.
  template <std::size_t kRanges>
  __attribute__((target("avx2"), always_inline)) static inline unsigned Members(const __m256i* first,
                                                                                const __m256i* span,
                                                                                const EngineUnit* q) noexcept {
    const __m256i units = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
    __m256i in = _mm256_setzero_si256();
    for (std::size_t k = 0; k < kRanges; ++k) {
      const __m256i offset = _mm256_sub_epi32(units, first[k]);
      in = _mm256_or_si256(in, _mm256_cmpeq_epi32(_mm256_min_epu32(offset, span[k]), offset));
    }
    return static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(in)));
  }
  // 64 units at a time, as bits: a run starts at a member after a unit that
  // is none, ends at a unit that is none after a member.
  template <std::size_t kRanges, class Found>
  __attribute__((target("avx2"))) void FindAllWide(const EngineUnit* p, std::size_t n, Found& found) const {
    __m256i first[kRanges], span[kRanges];
    for (std::size_t k = 0; k < kRanges; ++k) {
      first[k] = _mm256_set1_epi32(static_cast<int>(m_First[k]));
      span[k] = _mm256_set1_epi32(static_cast<int>(m_Span[k]));
    }
    bool bOpen = false;  // a run began at nRunStart, before i
    std::size_t nRunStart = 0, i = 0;
    for (; i + 64 <= n; i += 64) {
      std::uint64_t members = 0;
      for (std::size_t k = 0; k < 8; ++k)
        members |= std::uint64_t{Members<kRanges>(first, span, p + i + 8 * k)} << (8 * k);
      if (members == (bOpen ? ~std::uint64_t{0} : 0)) continue;
      const std::uint64_t before = members << 1 | (bOpen ? 1u : 0u);
      std::uint64_t starts = members & ~before, ends = ~members & before;
      if (bOpen) {
        found(nRunStart, i + static_cast<std::size_t>(__builtin_ctzll(ends)));
        ends &= ends - 1;
        bOpen = false;
      }
      while (starts != 0) {
        const std::size_t nStart = i + static_cast<std::size_t>(__builtin_ctzll(starts));
        starts &= starts - 1;
        if (ends == 0) {
          bOpen = true;
          nRunStart = nStart;
          break;
        }
        found(nStart, i + static_cast<std::size_t>(__builtin_ctzll(ends)));
        ends &= ends - 1;
      }
    }
    FindAllFrom(p, n, i, bOpen, nRunStart, found);
  }

  // Eight units at a time: the run's start, and its end where the same
  // eight hold it (most runs are short), else the eights after it.
  template <std::size_t kRanges>
  __attribute__((target("avx2"))) std::size_t FindWide(const EngineUnit* p, std::size_t n, std::size_t nFrom,
                                                       std::size_t& nEnd) const noexcept {
    __m256i first[kRanges], span[kRanges];
    for (std::size_t k = 0; k < kRanges; ++k) {
      first[k] = _mm256_set1_epi32(static_cast<int>(m_First[k]));
      span[k] = _mm256_set1_epi32(static_cast<int>(m_Span[k]));
    }
    std::size_t i = nFrom;
    for (; i + 8 <= n; i += 8) {
      const unsigned bits = Members<kRanges>(first, span, p + i);
      if (bits == 0) continue;
      const unsigned nAt = static_cast<unsigned>(__builtin_ctz(bits));
      const unsigned rest = ~bits & (0xFFu << nAt) & 0xFFu;
      if (rest != 0) {
        nEnd = i + static_cast<std::size_t>(__builtin_ctz(rest));
        return i + nAt;
      }
      std::size_t j = i + 8;
      for (; j + 8 <= n; j += 8) {
        const unsigned outside = ~Members<kRanges>(first, span, p + j) & 0xFFu;
        if (outside != 0) {
          nEnd = j + static_cast<std::size_t>(__builtin_ctz(outside));
          return i + nAt;
        }
      }
      for (; j < n && Has(p[j]); ++j) {
      }
      nEnd = j;
      return i + nAt;
    }
    for (; i < n; ++i)
      if (Has(p[i])) return Found(p, n, i, nEnd);
    return npos;
  }
#  endif

  std::size_t m_nRanges = 0;
  std::uint32_t m_First[kMostRanges] = {};
  std::uint32_t m_Span[kMostRanges] = {};  // last minus first
};

// The searched text as the engine reads it: the caller's own buffer where
// its elements are 32-bit units, a copy otherwise or once an element turns
// out not to be a UTF-16 unit, with each such element as U+FFFD (the copy is
// left uninitialised until filled: clearing 10 MB first would cost as much
// as a search). In place, the elements are checked behind the engine, while
// what it read is still in the cache, instead of in a pass of their own
// over the whole text first; a search that meets an element beyond U+FFFF
// is then run again on the copy.
class Subject {
 public:
  explicit Subject(BSTR bstr) : Subject(bstr, SysStringLen(bstr)) {}
  Subject(const OLECHAR* pText, std::size_t nSize) : m_pText(pText), m_nSize(nSize) {
    static const EngineUnit s_Empty[1] = {0};
    m_pData = s_Empty;
    if (m_nSize == 0) return;
    if constexpr (sizeof(OLECHAR) == sizeof(EngineUnit)) {
      m_pData = reinterpret_cast<const EngineUnit*>(pText);
      m_nChecked = 0;
    } else {
      Clamp();
    }
  }
  Subject(const Subject&) = delete;
  Subject& operator=(const Subject&) = delete;
  const EngineUnit* data() const noexcept { return m_pData; }
  std::size_t size() const noexcept { return m_nSize; }

  // How far the elements are known to be UTF-16 units.
  std::size_t Checked() const noexcept { return m_nChecked; }
  // Whether the elements up to nEnd are UTF-16 units; checks those not yet checked.
  bool CheckTo(std::size_t nEnd) noexcept {
    if (nEnd <= m_nChecked) return true;
    if (!AllUtf16Units(m_pText + m_nChecked, nEnd - m_nChecked)) return false;
    m_nChecked = nEnd;
    return true;
  }
  bool CheckAll() noexcept { return CheckTo(m_nSize); }
  // Reads the text from the copy from now on.
  void Clamp() {
    m_pCopy.reset(new EngineUnit[m_nSize]);
    for (std::size_t i = 0; i < m_nSize; ++i) m_pCopy[i] = UnitOf(m_pText[i]);
    m_pData = m_pCopy.get();
    m_nChecked = m_nSize;
  }

 private:
  const OLECHAR* m_pText;
  std::size_t m_nSize;
  std::size_t m_nChecked = m_nSize;
  const EngineUnit* m_pData;
  std::unique_ptr<EngineUnit[]> m_pCopy;
};

// The work one Test or Execute may do, in the engine's match steps. The
// engine's own limit holds per start position, so a pattern that backtracks
// catastrophically at every position of a long text would run for hours
// within it. A search therefore runs with a small step limit per start
// position; only where that is not enough are start positions taken in
// windows whose worst case (positions times limit) is charged here, the limit
// raised and the window split as needed. Ordinary patterns never leave the
// first stage and are charged nothing.
struct MatchBudget {
  static constexpr std::uint32_t kStartSteps = 1000;      // per start position, before windows
  static constexpr std::size_t kFirstWindow = 1024;       // start positions
  static constexpr std::uint64_t kWindowWork = 1u << 22;  // widest window retried whole at a higher limit
  explicit MatchBudget(std::size_t nUnits) noexcept
      : m_nRemaining(std::uint64_t{50'000'000} + std::uint64_t{1000} * nUnits) {}
  bool Charge(std::uint64_t nSteps) noexcept {
    if (nSteps > m_nRemaining) return false;
    m_nRemaining -= nSteps;
    return true;
  }
  std::uint64_t m_nRemaining;
};

// The storage of an object's matches, kept for the thread's next object of
// its kind when it goes: a caller that makes an object for each search (as
// the library's own collector does, as a host does with each Execute's
// collection) would otherwise grow a new array, page by page, every time.
// Only up to a size worth keeping (kMostBytes a thread for each kind), and
// never once the thread's own copy is gone (an object may go while the
// thread ends).
template <class T, std::size_t kMostBytes>
class SpareVector {
 public:
  static void Take(std::vector<T>& v) noexcept {
    TakeWhole(v);
    v.clear();
  }
  // With the elements it had: an array used up to a count of its own need
  // not be filled again.
  static void TakeWhole(std::vector<T>& v) noexcept {
    if (v.capacity() != 0 || t_bGone) return;
    v.swap(t_Spare.m_Items);
  }
  static void Give(std::vector<T>& v) noexcept {
    static_assert(std::is_trivially_destructible_v<T>, "the elements are kept as they are");
    if (t_bGone || v.capacity() > kMost || v.capacity() <= t_Spare.m_Items.capacity()) return;
    v.swap(t_Spare.m_Items);
  }

 private:
  static constexpr std::size_t kMost = kMostBytes / sizeof(T);
  struct Spare {
    ~Spare() { t_bGone = true; }
    std::vector<T> m_Items;
  };
  static thread_local Spare t_Spare;
  static thread_local bool t_bGone;  // trivially destroyed: readable to the thread's very end
};
template <class T, std::size_t kMostBytes>
thread_local typename SpareVector<T, kMostBytes>::Spare SpareVector<T, kMostBytes>::t_Spare;
template <class T, std::size_t kMostBytes>
thread_local bool SpareVector<T, kMostBytes>::t_bGone = false;

constexpr std::size_t kSpareBytes = std::size_t{4} << 20;
using SpareOffsets = SpareVector<LONG, kSpareBytes>;

template <class Unit>
BSTR UnitsToBstr(const Unit* p, std::size_t n) {
  BSTR bstr = SysAllocStringLen(nullptr, static_cast<unsigned int>(n));
  if (bstr != nullptr)
    for (std::size_t i = 0; i < n; ++i) bstr[i] = static_cast<OLECHAR>(p[i]);
  return bstr;
}

// Leaves a description for the caller, as a component does when it fails a call.
void ReportError(const std::wstring& description) {
  quarn::CoPtr<ICreateErrorInfo> pCreate;
  if (FAILED(CreateErrorInfo(pCreate.Receive()))) return;
  std::wstring source = L"RegExp";
  std::wstring text = description;
  (void)pCreate->SetGUID(quarn::uuidT<IRegExp2>::uuid());
  (void)pCreate->SetSource(source.data());
  (void)pCreate->SetDescription(text.data());
  quarn::CoPtr<IErrorInfo> pInfo;
  if (SUCCEEDED(pCreate->QueryInterface(quarn::uuidT<IErrorInfo>::uuid(), reinterpret_cast<void**>(pInfo.Receive())))) {
    (void)SetErrorInfo(0, pInfo.Get());
  }
}

std::wstring EngineMessage(int nError) {
  PCRE2_UCHAR32 buffer[256];
  int n = pcre2_get_error_message(nError, buffer, sizeof buffer / sizeof buffer[0]);
  std::wstring s;
  for (int i = 0; i < n; ++i) s.push_back(static_cast<wchar_t>(buffer[i]));
  return s;
}

// The codes a caller of the component knows for pattern errors.
HRESULT CompileErrorCode(int nError) {
  switch (nError) {
    case PCRE2_ERROR_MISSING_CLOSING_PARENTHESIS:
      return static_cast<HRESULT>(0x800A139Cu);
    case PCRE2_ERROR_MISSING_SQUARE_BRACKET:
      return static_cast<HRESULT>(0x800A139Bu);
    case PCRE2_ERROR_QUANTIFIER_OUT_OF_ORDER:
    case PCRE2_ERROR_QUANTIFIER_TOO_BIG:
      return static_cast<HRESULT>(0x800A139Au);
    case PCRE2_ERROR_QUANTIFIER_INVALID:
      return static_cast<HRESULT>(0x800A139Eu);
    default:
      return static_cast<HRESULT>(0x800A1399u);
  }
}

class CoMatchCollection;

// One match. It lives inside its collection and counts through it, so
// handing out a match allocates nothing; the match keeps the collection
// (and the matched text) alive.
class CoMatch final : public IMatch2 {
 public:
  CoMatch(CoMatchCollection* pParent, LONG nFirstIndex, LONG nLength, std::size_t nStored) noexcept
      : m_pParent(pParent), m_nFirstIndex(nFirstIndex), m_nLength(nLength), m_nStored(nStored) {}
  CoMatch(const CoMatch&) = default;
  CoMatch& operator=(const CoMatch&) = default;
  ~CoMatch() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  QUARN_DISPATCH_NOT_IMPLEMENTED_

  HRESULT STDMETHODCALLTYPE get_Value(BSTR* pValue) override;
  HRESULT STDMETHODCALLTYPE get_FirstIndex(LONG* pFirstIndex) override {
    if (pFirstIndex == nullptr) return E_POINTER;
    *pFirstIndex = m_nFirstIndex;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Length(LONG* pLength) override {
    if (pLength == nullptr) return E_POINTER;
    *pLength = m_nLength;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_SubMatches(IDispatch** ppSubMatches) override {
    if (ppSubMatches != nullptr) *ppSubMatches = nullptr;
    return E_NOTIMPL;
  }

 private:
  CoMatchCollection* m_pParent;
  LONG m_nFirstIndex;
  LONG m_nLength;
  std::size_t m_nStored;  // where the matched units start in the collection's store
};

class CoMatchCollection final : public IMatchCollection2 {
  QUARN_UNKNOWN_IMPL(CoMatchCollection)

 public:
  CoMatchCollection() noexcept {
    SpareVector<std::uint16_t, kSpareBytes>::TakeWhole(m_Stored);
    SpareVector<CoMatch, kSpareBytes>::Take(m_Matches);
  }

  QUARN_DISPATCH_NOT_IMPLEMENTED_

  HRESULT STDMETHODCALLTYPE get_Item(LONG index, IDispatch** ppMatch) override {
    if (ppMatch == nullptr) return E_POINTER;
    *ppMatch = nullptr;
    if (index < 0 || static_cast<std::size_t>(index) >= m_Matches.size()) return E_INVALIDARG;
    CoMatch* pMatch = &m_Matches[static_cast<std::size_t>(index)];
    pMatch->AddRef();
    *ppMatch = pMatch;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Count(LONG* pCount) override {
    if (pCount == nullptr) return E_POINTER;
    *pCount = static_cast<LONG>(m_Matches.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get__NewEnum(IUnknown** ppEnum) override {
    if (ppEnum != nullptr) *ppEnum = nullptr;
    return E_NOTIMPL;
  }

  // The matched units are kept, not the searched text: the caller's buffer
  // is matched in place and may be gone before a match's value is read.
  const std::uint16_t* Stored(std::size_t nOffset) const noexcept { return m_Stored.data() + nOffset; }
  void Clear() noexcept {
    m_nStored = 0;
    m_Matches.clear();
  }
  void Add(const Subject& subject, std::size_t nStart, std::size_t nEnd) {
    // Every unit a search finally stands by is a UTF-16 unit: the engine's
    // results on elements beyond them are dropped, the direct searches
    // never match them.
    const std::size_t nStored = m_nStored, nLength = nEnd - nStart;
    if (m_Stored.size() - nStored < nLength) m_Stored.resize(std::max(2 * m_Stored.size(), nStored + nLength + 4096));
    const EngineUnit* pFrom = subject.data() + nStart;
    std::uint16_t* pTo = m_Stored.data() + nStored;
    for (std::size_t i = 0; i < nLength; ++i) pTo[i] = static_cast<std::uint16_t>(pFrom[i]);
    m_nStored = nStored + nLength;
    m_Matches.emplace_back(this, static_cast<LONG>(nStart), static_cast<LONG>(nEnd - nStart), nStored);
  }

 private:
  ~CoMatchCollection() {
    SpareVector<std::uint16_t, kSpareBytes>::Give(m_Stored);
    SpareVector<CoMatch, kSpareBytes>::Give(m_Matches);
  }

  HRESULT QueryInterface_(REFIID riid, void** ppv) {
    return quarn::QueryInterfaceList_<IMatchCollection2, IDispatch>(this, riid, ppv);
  }

  // The matched units, in the first m_nStored; the rest is room.
  std::vector<std::uint16_t> m_Stored;
  std::size_t m_nStored = 0;
  std::vector<CoMatch> m_Matches;
};

HRESULT CoMatch::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  // A host asks for IMatch2 of every match it walks: that first.
  if (riid == quarn::uuidT<IMatch2>::uuid() || riid == quarn::uuidT<IUnknown>::uuid() ||
      riid == quarn::uuidT<IDispatch>::uuid()) {
    AddRef();
    *ppv = static_cast<IMatch2*>(this);
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}
ULONG CoMatch::AddRef() { return m_pParent->AddRef(); }
// May destroy the collection and this match with it: touch nothing after.
ULONG CoMatch::Release() { return m_pParent->Release(); }

HRESULT CoMatch::get_Value(BSTR* pValue) {
  if (pValue == nullptr) return E_POINTER;
  *pValue = UnitsToBstr(m_pParent->Stored(m_nStored), static_cast<std::size_t>(m_nLength));
  return *pValue != nullptr ? S_OK : E_OUTOFMEMORY;
}

class CoRegExp final : public IRegExp2, public IRegExpFindAll_ {
  QUARN_UNKNOWN_IMPL(CoRegExp)

 public:
  CoRegExp() = default;

  static HRESULT Create(IUnknown* pOuter, REFIID riid, void** ppv) {
    if (pOuter != nullptr) return CLASS_E_NOAGGREGATION;
    quarn::CoPtr<CoRegExp> p(new (std::nothrow) CoRegExp, false);
    if (p.IsEmpty()) return E_OUTOFMEMORY;
    return p->QueryInterface(riid, ppv);
  }

  QUARN_DISPATCH_NOT_IMPLEMENTED_

  HRESULT STDMETHODCALLTYPE get_Pattern(BSTR* pPattern) override {
    if (pPattern == nullptr) return E_POINTER;
    *pPattern = UnitsToBstr(m_Pattern.data(), m_Pattern.size());
    return *pPattern != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE put_Pattern(BSTR pattern) override {
    try {
      Units units;
      ToUnits(pattern, SysStringLen(pattern), units);
      if (units != m_Pattern) {
        m_Pattern.swap(units);
        Invalidate_();
      }
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IgnoreCase(VARIANT_BOOL* p) override { return GetFlag_(m_bIgnoreCase, p); }
  HRESULT STDMETHODCALLTYPE put_IgnoreCase(VARIANT_BOOL v) override { return PutFlag_(m_bIgnoreCase, v, true); }
  HRESULT STDMETHODCALLTYPE get_Global(VARIANT_BOOL* p) override { return GetFlag_(m_bGlobal, p); }
  HRESULT STDMETHODCALLTYPE put_Global(VARIANT_BOOL v) override { return PutFlag_(m_bGlobal, v, false); }
  HRESULT STDMETHODCALLTYPE get_Multiline(VARIANT_BOOL* p) override { return GetFlag_(m_bMultiline, p); }
  HRESULT STDMETHODCALLTYPE put_Multiline(VARIANT_BOOL v) override { return PutFlag_(m_bMultiline, v, true); }

  HRESULT STDMETHODCALLTYPE Execute(BSTR sourceString, IDispatch** ppMatches) override;
  HRESULT STDMETHODCALLTYPE Test(BSTR sourceString, VARIANT_BOOL* pMatch) override;
  HRESULT STDMETHODCALLTYPE Replace(BSTR, RegExpReplaceArg_, BSTR* pDestString) override {
    if (pDestString != nullptr) *pDestString = nullptr;
    return E_NOTIMPL;
  }

  HRESULT STDMETHODCALLTYPE FindAll_(const OLECHAR* pText, UINT nLength, const LONG** ppMatches,
                                     UINT* pnMatches) override;

 private:
  HRESULT QueryInterface_(REFIID riid, void** ppv) {
    return quarn::QueryInterfaceList_<IRegExp2, IDispatch, IRegExpFindAll_>(this, riid, ppv);
  }
  ~CoRegExp() {
    SpareOffsets::Give(m_Found);
    Invalidate_();
    pcre2_match_data_free(m_pMatchData);
    pcre2_match_context_free(m_pMatchContext);
    pcre2_jit_stack_free(m_pJitStack);
  }

  static HRESULT GetFlag_(bool b, VARIANT_BOOL* p) {
    if (p == nullptr) return E_POINTER;
    *p = b ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT PutFlag_(bool& b, VARIANT_BOOL v, bool bAffectsCode) {
    bool bNew = v != VARIANT_FALSE;
    if (bNew != b) {
      b = bNew;
      if (bAffectsCode) Invalidate_();
    }
    return S_OK;
  }
  void Invalidate_() {
    pcre2_code_free(m_pCode);
    m_pCode = nullptr;
    m_bCompiled = false;
    m_nCompileError = 0;
    m_Plain.Clear();
    m_ClassRun.Clear();
  }

  HRESULT Compile_();
  bool PrepareContext_(const Subject& subject);
  int Run_(const Subject& subject, std::size_t nOffset, std::size_t nLastStart, std::uint32_t nStartSteps);
  int RunWindow_(const Subject& subject, std::size_t nOffset, std::size_t nWidth, std::uint32_t nStartSteps,
                 MatchBudget& budget, bool& bRaised);
  // Match_'s result when the subject in place turns out to hold elements
  // beyond U+FFFF: none of the engine's codes.
  static constexpr int kNotUtf16Units = INT_MIN;
  int Match_(Subject& subject, std::size_t nOffset, MatchBudget& budget);
  template <class Found>
  int Scan_(Subject& subject, bool bAll, Found& found);
  HRESULT MatchFailure_(int rc);

  Units m_Pattern;
  bool m_bIgnoreCase = false;
  bool m_bGlobal = false;
  bool m_bMultiline = false;

  // The compiled pattern for the current pattern and flags, made on first use.
  bool m_bCompiled = false;
  int m_nCompileError = 0;  // the engine's code when the pattern does not compile
  pcre2_code* m_pCode = nullptr;
  bool m_bJit = false;
  PlainPattern m_Plain;        // when the pattern is a plain run of characters
  ClassRunPattern m_ClassRun;  // when it is one class repeated
  pcre2_match_data* m_pMatchData = nullptr;
  // The limits of the current call, and a larger stack for the compiled
  // matcher, made when a match runs out of the default one.
  pcre2_match_context* m_pMatchContext = nullptr;
  std::uint32_t m_nStepLimit = 0;  // as set in the context
  std::size_t m_nOffsetLimit = 0;
  pcre2_jit_stack* m_pJitStack = nullptr;
  bool m_bJitStackTried = false;
  // The matches of the last search: first index and length of each.
  std::vector<LONG> m_Found;
};

HRESULT CoRegExp::Compile_() {
  if (!m_bCompiled) {
    Units translated;
    bool bBackReferences = false;
    try {
      // Without Multiline the anchors stay plain, so the engine can anchor.
      bBackReferences = quarn::detail::TranslateRegExpPattern_(m_Pattern.data(), m_Pattern.size(), m_bIgnoreCase,
                                                               translated, m_bMultiline);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    pcre2_compile_context* pContext = pcre2_compile_context_create(nullptr);
    if (pContext == nullptr) return E_OUTOFMEMORY;
    pcre2_set_newline(pContext, PCRE2_NEWLINE_LF);
    // Without the u flag, as in JavaScript: the subject is a sequence of units
    // (lone surrogates included) and never checked as UTF-16. Folding case across
    // scripts needs Unicode properties; the dialect keeps \d \w \s \b ASCII then.
    std::uint32_t nOptions =
        PCRE2_ALT_BSUX | PCRE2_MATCH_UNSET_BACKREF | PCRE2_ALLOW_EMPTY_CLASS | PCRE2_DOLLAR_ENDONLY | PCRE2_NEVER_UTF;
    nOptions |= m_bIgnoreCase ? PCRE2_CASELESS | PCRE2_UCP : PCRE2_NEVER_UCP;
    // Multiline: '^' also after a newline that ends the text, as in JavaScript.
    if (m_bMultiline) nOptions |= PCRE2_MULTILINE | PCRE2_ALT_CIRCUMFLEX;
    int nError = 0;
    PCRE2_SIZE nErrorOffset = 0;
    // The windows of start positions that contain a runaway search need it.
    nOptions |= PCRE2_USE_OFFSET_LIMIT;
    std::vector<EngineUnit> units;
    try {
      units.assign(translated.begin(), translated.end());
    } catch (const std::bad_alloc&) {
      pcre2_compile_context_free(pContext);
      return E_OUTOFMEMORY;
    }
    static const EngineUnit s_Empty[1] = {0};
    m_pCode =
        pcre2_compile(units.empty() ? s_Empty : units.data(), units.size(), nOptions, &nError, &nErrorOffset, pContext);
    pcre2_compile_context_free(pContext);
    m_bCompiled = true;
    if (m_pCode == nullptr) {
      m_nCompileError = nError;
    } else {
      // The interpreter gives the same results where the compiler is unavailable.
      // Ignoring case, the compiled matcher compares a back reference by ASCII
      // case alone (a group holding an accented letter would not match its
      // capital): such patterns are left to the interpreter.
      m_bJit = !(m_bIgnoreCase && bBackReferences) && pcre2_jit_compile(m_pCode, PCRE2_JIT_COMPLETE) == 0;
      try {
        m_Plain.Set(m_Pattern.data(), m_Pattern.size(), m_bIgnoreCase);
      } catch (const std::bad_alloc&) {
        m_Plain.Clear();  // the engine searches it then
      }
      m_ClassRun.Set(m_Pattern.data(), m_Pattern.size(), m_bIgnoreCase);
    }
  }
  if (m_nCompileError != 0) {
    ReportError(EngineMessage(m_nCompileError));
    return CompileErrorCode(m_nCompileError);
  }
  if (m_pMatchData == nullptr) {
    // Only the whole match is reported: one pair of offsets is enough.
    m_pMatchData = pcre2_match_data_create(1, nullptr);
    if (m_pMatchData == nullptr) return E_OUTOFMEMORY;
  }
  return S_OK;
}

// The limits that hold for every search of this subject: the interpreter's
// frames and nesting grow with the text, never past a bound made from it.
bool CoRegExp::PrepareContext_(const Subject& subject) {
  if (m_pMatchContext == nullptr) {
    m_pMatchContext = pcre2_match_context_create(nullptr);
    if (m_pMatchContext == nullptr) return false;
    m_nStepLimit = MatchBudget::kStartSteps;
    pcre2_set_match_limit(m_pMatchContext, m_nStepLimit);
    m_nOffsetLimit = PCRE2_UNSET;
    pcre2_set_offset_limit(m_pMatchContext, m_nOffsetLimit);
  }
  const std::size_t nUnits = subject.size();
  const std::size_t nHeapKiB = std::size_t{64} * 1024 + nUnits * 16 / 1024;
  pcre2_set_heap_limit(m_pMatchContext, static_cast<std::uint32_t>(std::min<std::size_t>(nHeapKiB, 0xFFFFFFFFu)));
  pcre2_set_depth_limit(
      m_pMatchContext, static_cast<std::uint32_t>(std::min<std::size_t>(std::size_t{1'000'000} + nUnits, 0xFFFFFFFFu)));
  return true;
}

// One run of the engine from nOffset, a match starting no later than
// nLastStart, at most nStartSteps steps at each start position.
int CoRegExp::Run_(const Subject& subject, std::size_t nOffset, std::size_t nLastStart, std::uint32_t nStartSteps) {
  // Most runs use the same limits as the one before.
  if (nStartSteps != m_nStepLimit) {
    pcre2_set_match_limit(m_pMatchContext, nStartSteps);
    m_nStepLimit = nStartSteps;
  }
  if (nLastStart != m_nOffsetLimit) {
    pcre2_set_offset_limit(m_pMatchContext, nLastStart);
    m_nOffsetLimit = nLastStart;
  }
  if (m_bJit) {
    int rc = pcre2_jit_match(m_pCode, subject.data(), subject.size(), nOffset, 0, m_pMatchData, m_pMatchContext);
    if (rc != PCRE2_ERROR_JIT_STACKLIMIT) return rc;
    if (m_pJitStack == nullptr && !m_bJitStackTried) {
      m_bJitStackTried = true;
      m_pJitStack = pcre2_jit_stack_create(std::size_t{64} * 1024, std::size_t{16} * 1024 * 1024, nullptr);
      if (m_pJitStack != nullptr) {
        pcre2_jit_stack_assign(m_pMatchContext, nullptr, m_pJitStack);
        rc = pcre2_jit_match(m_pCode, subject.data(), subject.size(), nOffset, 0, m_pMatchData, m_pMatchContext);
        if (rc != PCRE2_ERROR_JIT_STACKLIMIT) return rc;
      }
    }
    // Still too deep for the compiled matcher: the interpreter keeps its frames on the heap.
  }
  // The subject is never UTF-checked in this mode; the flag only keeps it so.
  return pcre2_match(m_pCode, subject.data(), subject.size(), nOffset, PCRE2_NO_UTF_CHECK | PCRE2_NO_JIT, m_pMatchData,
                     m_pMatchContext);
}

// A match starting at nOffset .. nOffset + nWidth - 1, charged its worst
// case. A window that needs more steps is retried whole at four times the
// limit while it is narrow enough, then split in halves. bRaised tells
// whether any position needed more than the first limit.
int CoRegExp::RunWindow_(const Subject& subject, std::size_t nOffset, std::size_t nWidth, std::uint32_t nStartSteps,
                         MatchBudget& budget, bool& bRaised) {
  for (;;) {
    if (!budget.Charge(std::uint64_t{nWidth} * nStartSteps)) return PCRE2_ERROR_MATCHLIMIT;
    int rc = Run_(subject, nOffset, nOffset + nWidth - 1, nStartSteps);
    if (rc != PCRE2_ERROR_MATCHLIMIT) return rc;
    bRaised = true;
    if (nStartSteps >= 0xFFFFFFFFu / 4) return rc;
    if (nWidth == 1 || std::uint64_t{nWidth} * nStartSteps * 4 <= MatchBudget::kWindowWork) {
      nStartSteps *= 4;
      continue;
    }
    const std::size_t nHalf = nWidth / 2;
    rc = RunWindow_(subject, nOffset, nHalf, nStartSteps, budget, bRaised);
    if (rc != PCRE2_ERROR_NOMATCH) return rc;
    return RunWindow_(subject, nOffset + nHalf, nWidth - nHalf, nStartSteps, budget, bRaised);
  }
}

int CoRegExp::Match_(Subject& subject, std::size_t nOffset, MatchBudget& budget) {
  const std::size_t nSize = subject.size();
  for (;;) {
    int rc = Run_(subject, nOffset, PCRE2_UNSET, MatchBudget::kStartSteps);
    if (rc != PCRE2_ERROR_MATCHLIMIT) return rc;
    // The budget is spent only on the text as it is finally read.
    if (!subject.CheckAll()) return kNotUtf16Units;
    // Some start position from here on needs more: take the positions in
    // windows, wider while none does, until that position is passed.
    std::size_t nWidth = MatchBudget::kFirstWindow;
    for (;;) {
      nWidth = std::min(nWidth, nSize - nOffset + 1);
      bool bRaised = false;
      rc = RunWindow_(subject, nOffset, nWidth, MatchBudget::kStartSteps, budget, bRaised);
      if (rc != PCRE2_ERROR_NOMATCH) return rc;
      nOffset += nWidth;
      if (nOffset > nSize) return PCRE2_ERROR_NOMATCH;
      if (bRaised) break;
      nWidth *= 2;
    }
  }
}

HRESULT CoRegExp::MatchFailure_(int rc) {
  ReportError(EngineMessage(rc));
  return rc == PCRE2_ERROR_NOMEMORY || rc == PCRE2_ERROR_HEAPLIMIT ? E_OUTOFMEMORY : E_FAIL;
}

// The matches of the subject (the first alone unless bAll), each handed to
// found.Add(subject, start, end) as soon as it is found, while the text
// around it is still in the cache. Where the subject in place turns out to
// hold elements beyond U+FFFF, found.Clear() drops them and the search runs
// again on the copy. Returns 0 or the engine's failure.
template <class Found>
int CoRegExp::Scan_(Subject& s, bool bAll, Found& found) {
  if (!m_Plain.IsEmpty() && bAll) {
    found.Clear();
    auto add = [&s, &found](std::size_t nStart, std::size_t nEnd) { found.Add(s, nStart, nEnd); };
    m_Plain.FindAll(s.data(), s.size(), add);
    return 0;
  }
  if (!m_Plain.IsEmpty()) {
    found.Clear();
    for (std::size_t nFrom = 0;;) {
      const std::size_t nStart = m_Plain.Find(s.data(), s.size(), nFrom);
      if (nStart == PlainPattern::npos) return 0;
      nFrom = nStart + m_Plain.Size();
      found.Add(s, nStart, nFrom);
      if (!bAll) return 0;
    }
  }
  if (!m_ClassRun.IsEmpty()) {
    found.Clear();
    if (bAll) {
      auto add = [&s, &found](std::size_t nStart, std::size_t nEnd) { found.Add(s, nStart, nEnd); };
      m_ClassRun.FindAll(s.data(), s.size(), add);
    } else {
      std::size_t nEnd = 0;
      const std::size_t nStart = m_ClassRun.Find(s.data(), s.size(), 0, nEnd);
      if (nStart != ClassRunPattern::npos) found.Add(s, nStart, nEnd);
    }
    return 0;
  }
  // Far enough apart that a check is worth a call, close enough that what
  // the engine read is still in the cache.
  constexpr std::size_t kCheckStep = 4096;
  for (;;) {
    found.Clear();
    MatchBudget budget(s.size());
    const PCRE2_SIZE* pOffsets = pcre2_get_ovector_pointer(m_pMatchData);
    // Every search starts where the last match ended, one unit further after
    // an empty match (as JavaScript's global search does): each unit is
    // passed over once, and the matches come in order without overlap.
    std::size_t nOffset = 0;
    int rc = 0;
    bool bUnits = true;
    while (nOffset <= s.size()) {
      rc = Match_(s, nOffset, budget);
      if (rc == kNotUtf16Units) {
        bUnits = false;
        break;
      }
      if (rc < 0) break;
      const std::size_t nStart = pOffsets[0], nEnd = pOffsets[1];
      found.Add(s, nStart, nEnd);
      if (nEnd >= s.Checked() + kCheckStep && !s.CheckTo(nEnd)) {
        bUnits = false;
        break;
      }
      if (!bAll) break;
      nOffset = nEnd > nStart ? nEnd : nStart + 1;
    }
    // The engine may have read anywhere: the result stands only once the
    // whole text has passed.
    if (bUnits && s.CheckAll()) return rc == PCRE2_ERROR_NOMATCH || rc >= 0 ? 0 : rc;
    s.Clamp();
  }
}

// The matches as first index and length of each.
struct FoundOffsets {
  void Clear() noexcept { m_Offsets.clear(); }
  void Add(const Subject&, std::size_t nStart, std::size_t nEnd) {
    m_Offsets.push_back(static_cast<LONG>(nStart));
    m_Offsets.push_back(static_cast<LONG>(nEnd - nStart));
  }
  std::vector<LONG>& m_Offsets;
};

HRESULT CoRegExp::Test(BSTR sourceString, VARIANT_BOOL* pMatch) {
  if (pMatch == nullptr) return E_POINTER;
  *pMatch = VARIANT_FALSE;
  HRESULT hr = Compile_();
  if (FAILED(hr)) return hr;
  try {
    Subject subject(sourceString);
    if (!PrepareContext_(subject)) return E_OUTOFMEMORY;
    SpareOffsets::Take(m_Found);
    FoundOffsets found{m_Found};
    int rc = Scan_(subject, false, found);
    if (rc < 0) return MatchFailure_(rc);
    *pMatch = m_Found.empty() ? VARIANT_FALSE : VARIANT_TRUE;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT CoRegExp::Execute(BSTR sourceString, IDispatch** ppMatches) {
  if (ppMatches == nullptr) return E_POINTER;
  *ppMatches = nullptr;
  HRESULT hr = Compile_();
  if (FAILED(hr)) return hr;
  quarn::CoPtr<CoMatchCollection> pMatches;
  try {
    Subject s(sourceString);
    if (!PrepareContext_(s)) return E_OUTOFMEMORY;
    pMatches.Attach(new CoMatchCollection);
    int rc = Scan_(s, m_bGlobal, *pMatches.Get());
    if (rc < 0) return MatchFailure_(rc);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  *ppMatches = static_cast<IMatchCollection2*>(pMatches.Detach());
  return S_OK;
}

HRESULT CoRegExp::FindAll_(const OLECHAR* pText, UINT nLength, const LONG** ppMatches, UINT* pnMatches) {
  if (ppMatches == nullptr || pnMatches == nullptr) return E_POINTER;
  *ppMatches = nullptr;
  *pnMatches = 0;
  HRESULT hr = Compile_();
  if (FAILED(hr)) return hr;
  try {
    Subject s(pText, nLength);
    if (!PrepareContext_(s)) return E_OUTOFMEMORY;
    SpareOffsets::Take(m_Found);
    FoundOffsets found{m_Found};
    int rc = Scan_(s, m_bGlobal, found);
    if (rc < 0) {
      m_Found.clear();
      return MatchFailure_(rc);
    }
  } catch (const std::bad_alloc&) {
    m_Found.clear();
    return E_OUTOFMEMORY;
  }
  *ppMatches = m_Found.data();
  *pnMatches = static_cast<UINT>(m_Found.size() / 2);
  return S_OK;
}

// The class is there as soon as the library is loaded.
struct RegExpRegistration {
  RegExpRegistration() { quarn::RegisterComClass_(quarn::uuidT<RegExp>::uuid(), &CoRegExp::Create); }
} s_RegExpRegistration;

}  // namespace

#endif  // !_WIN32
