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
// The tables describe each UTF-16 unit by its text s: the unit itself, or
// its case folding when ignoring case (the comparison folds both strings
// first). The unit is "simple" when
// - no code point of s or of its canonical decomposition takes part in a
//   contraction or prefix rule of the collator, so its collation elements
//   do not depend on its neighbours;
// - s starts with a starter (lead combining class 0) and is FCD, so any
//   concatenation of simple texts is FCD and nothing in it is reordered;
// - of its collation elements exactly one has a primary weight, and that
//   one comes first (a base letter, then perhaps accents).
// A simple unit has a primary (the id of that primary weight) and a class
// (the id of its tertiary sort key); it is "single" when that element is
// its only one.
//
// A unit that meets all but the first condition is "contextual": it acts as
// a simple unit wherever no rule it takes part in can apply, which the
// tables decide from its neighbours. (The root collation has such rules for
// the Catalan "l·", so 'l' and 'L' are contextual; "ll" is not a rule.)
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
#include "quarn/text.h"

#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/ucoleitr.h>
#include <unicode/uloc.h>
#include <unicode/unorm2.h>
#include <unicode/uset.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#  include <emmintrin.h>
#endif

namespace quarn {

namespace {

constexpr const char* kModule = "source\\quarn_text";

constexpr unsigned long kFlagsCaseSensitive = SORT_STRINGSORT;
constexpr unsigned long kFlagsIgnoreCase = SORT_STRINGSORT | NORM_IGNORECASE;

// ---------------------------------------------------------------------------
// Unit tables, one set per mode (0: case counts, 1: ignoring case), filled
// a page of 256 units at a time on first need. A filled entry never changes,
// so readers take no lock; a reader that finds an entry unfilled fills its
// page under the lock.

constexpr int kModes = 2;
constexpr int kPageShift = 8;
constexpr int kPages = 0x10000 >> kPageShift;

// Info of a unit: 0 = not filled yet; kNotSimple (contextual units too);
// else primary << 16 | class, both ids in 1..0xFFFE (there are fewer
// distinct ones than units).
constexpr std::uint32_t kNotSimple = 0xFFFFFFFFu;

inline std::uint32_t ClassOf(std::uint32_t info) noexcept { return info & 0xFFFFu; }
inline std::uint32_t PrimaryOf(std::uint32_t info) noexcept { return info >> 16; }

// The class of a single simple unit, 0 for every other unit (and while
// unfilled).
std::atomic<std::uint16_t> g_Single[kModes][0x10000];
std::atomic<std::uint32_t> g_Info[kModes][0x10000];
std::atomic<bool> g_PageFilled[kModes][kPages];

// A contextual unit: what it is where it acts as simple, and the code points
// that, next to it, could take part in one of its rules.
struct ContextualUnit {
  static constexpr int kMaxNeighbours = 12;
  std::uint32_t m_nInfo;
  std::uint32_t m_nSingle;
  // At the start of a piece its first primary is its own whatever follows:
  // the rules it begins give the same first primary.
  bool m_bOwnLead;
  // The code points a neighbour sees: first and last of s and of its
  // decomposition.
  UChar32 m_First[2];
  UChar32 m_Last[2];
  int m_nLeft;
  int m_nRight;
  UChar32 m_Left[kMaxNeighbours];   // may precede it in a rule
  UChar32 m_Right[kMaxNeighbours];  // may follow it in a rule
};

constexpr int kMaxContextual = 4096;
// 0: not contextual; else 1 + index into g_Contextual. Stored after the
// entry it names (release), so a reader that sees it sees the entry.
std::atomic<std::uint16_t> g_ContextualIndex[kModes][0x10000];
ContextualUnit g_Contextual[kModes][kMaxContextual];
int g_nContextual[kModes];  // written under the build lock only

class TableBuilder {
 public:
  TableBuilder() {
    UErrorCode err = U_ZERO_ERROR;
    // The very collator StrCompareEx uses for this search, so the tables
    // follow its locale and settings.
    const CollationComparer comparer(LOCALE_USER_DEFAULT, SORT_STRINGSORT);
    m_pCollator.reset(ucol_clone(static_cast<const UCollator*>(comparer.GetCollator_()), &err));
    Check(err, "ucol_clone");
    m_pPrimary.reset(ucol_clone(m_pCollator.get(), &err));
    Check(err, "ucol_clone");
    ucol_setStrength(m_pPrimary.get(), UCOL_PRIMARY);
    m_pElements.reset(ucol_openElements(m_pCollator.get(), nullptr, 0, &err));
    Check(err, "ucol_openElements");
    m_pNFD = unorm2_getNFDInstance(&err);
    Check(err, "unorm2_getNFDInstance");
    m_pFCD = unorm2_getInstance(nullptr, "nfc", UNORM2_FCD, &err);
    Check(err, "unorm2_getInstance");
    m_bShifted = ucol_getAttribute(m_pCollator.get(), UCOL_ALTERNATE_HANDLING, &err) == UCOL_SHIFTED;
    m_nVariableTop = ucol_getVariableTop(m_pCollator.get(), &err);
    Check(err, "ucol_getVariableTop");
    CollectRules();
  }
  TableBuilder(const TableBuilder&) = delete;
  TableBuilder& operator=(const TableBuilder&) = delete;

  void FillPage(int nMode, int nPage) {
    for (int u = nPage << kPageShift, nEnd = u + (1 << kPageShift); u < nEnd; ++u) {
      bool bSingle = false;
      int nContextual = 0;
      std::uint32_t info = Describe(nMode, static_cast<UChar>(u), bSingle, nContextual);
      g_Single[nMode][u].store(bSingle ? static_cast<std::uint16_t>(ClassOf(info)) : 0, std::memory_order_relaxed);
      g_Info[nMode][u].store(info, std::memory_order_relaxed);
      g_ContextualIndex[nMode][u].store(static_cast<std::uint16_t>(nContextual), std::memory_order_release);
    }
  }

 private:
  // The neighbours each code point can have inside the collator's rules
  // (contractions, and prefix rules with their prefixes).
  struct RuleNeighbours {
    std::vector<UChar32> m_Left;
    std::vector<UChar32> m_Right;
    std::vector<std::u16string> m_Begun;  // the rule texts that begin with it
    bool m_bAlone = false;                // listed on its own: no neighbours known
  };

  static void Check(UErrorCode err, const char* what) {
    if (U_FAILURE(err)) ThrowException("Text search tables: %s failed (%s)", what, u_errorName(err));
  }

  static void AddOnce(std::vector<UChar32>& v, UChar32 c) {
    if (std::find(v.begin(), v.end(), c) == v.end()) v.push_back(c);
  }

  void CollectRules() {
    UErrorCode err = U_ZERO_ERROR;
    USet* pContractions = uset_openEmpty();
    // Without the expansions, which take a third of the time and are not needed.
    ucol_getContractionsAndExpansions(m_pCollator.get(), pContractions, nullptr, true, &err);
    std::vector<UChar> text(64);
    std::vector<UChar32> cps;
    int32_t nItems = U_SUCCESS(err) ? uset_getItemCount(pContractions) : 0;
    for (int32_t i = 0; i < nItems && U_SUCCESS(err); ++i) {
      UChar32 first = 0, last = 0;
      int32_t n = uset_getItem(pContractions, i, &first, &last, text.data(), static_cast<int32_t>(text.size()), &err);
      if (err == U_BUFFER_OVERFLOW_ERROR) {
        err = U_ZERO_ERROR;
        text.resize(static_cast<size_t>(n) + 1);
        n = uset_getItem(pContractions, i, &first, &last, text.data(), static_cast<int32_t>(text.size()), &err);
      }
      if (U_FAILURE(err)) break;
      if (n == 0) {
        for (UChar32 c = first; c <= last; ++c) m_Rules[c].m_bAlone = true;
        continue;
      }
      cps.clear();
      for (int32_t k = 0; k < n;) {
        UChar32 c;
        U16_NEXT(text.data(), k, n, c);
        cps.push_back(c);
      }
      m_Rules[cps[0]].m_Begun.emplace_back(reinterpret_cast<const char16_t*>(text.data()), static_cast<size_t>(n));
      for (size_t k = 0; k < cps.size(); ++k) {
        RuleNeighbours& r = m_Rules[cps[k]];
        if (k > 0) AddOnce(r.m_Left, cps[k - 1]);
        if (k + 1 < cps.size()) AddOnce(r.m_Right, cps[k + 1]);
      }
    }
    uset_close(pContractions);
    Check(err, "ucol_getContractionsAndExpansions");
  }

  bool InRules(UChar32 c) const { return m_Rules.find(c) != m_Rules.end(); }

  // Whether every code point is free of rules (bFree) and none is a
  // surrogate or a noncharacter.
  bool CheckCodePoints(const UChar* s, int32_t n, bool& bFree) const {
    for (int32_t k = 0; k < n;) {
      UChar32 c;
      U16_NEXT(s, k, n, c);
      if (U_IS_SURROGATE(c) || (c & 0xFFFE) == 0xFFFE) return false;
      if (InRules(c)) bFree = false;
    }
    return true;
  }

  std::uint32_t Describe(int nMode, UChar u, bool& bSingle, int& nContextual) {
    bSingle = false;
    nContextual = 0;
    if (U16_IS_SURROGATE(u) || u == 0xFFFE || u == 0xFFFF) return kNotSimple;
    UChar s[8];
    int32_t n = 1;
    s[0] = u;
    UErrorCode err = U_ZERO_ERROR;
    if (nMode == 1) {
      n = u_strFoldCase(s, 8, &u, 1, U_FOLD_CASE_DEFAULT, &err);
      if (U_FAILURE(err) || n <= 0) return kNotSimple;
    }
    UChar d[32];
    int32_t nd = unorm2_normalize(m_pNFD, s, n, d, 32, &err);
    bool bFree = true;
    if (U_FAILURE(err) || nd <= 0 || !CheckCodePoints(s, n, bFree) || !CheckCodePoints(d, nd, bFree)) return kNotSimple;
    UChar32 c0;
    {
      int32_t k = 0;
      U16_NEXT(s, k, n, c0);
    }
    if (u_getIntPropertyValue(c0, UCHAR_LEAD_CANONICAL_COMBINING_CLASS) != 0) return kNotSimple;
    if (!unorm2_isNormalized(m_pFCD, s, n, &err) || U_FAILURE(err)) return kNotSimple;

    // The iterator splits a long element into a first half and a
    // continuation (low byte 0xC0 set); completely ignorable elements are 0.
    ucol_setText(m_pElements.get(), s, n, &err);
    int nElements = 0, nPrimaries = 0;
    bool bPrimaryFirst = false;
    for (;;) {
      int32_t ce = ucol_next(m_pElements.get(), &err);
      if (U_FAILURE(err)) return kNotSimple;
      if (ce == UCOL_NULLORDER) break;
      if (ce == 0 || (ce & 0xC0) == 0xC0) continue;
      bool bPrimary = ucol_primaryOrder(ce) != 0;
      // Shifted: a variable element weighs nothing on the compared levels.
      if (bPrimary && m_bShifted && (static_cast<std::uint32_t>(ucol_primaryOrder(ce)) << 16) <= m_nVariableTop)
        return kNotSimple;
      if (nElements == 0) bPrimaryFirst = bPrimary;
      if (bPrimary) ++nPrimaries;
      ++nElements;
    }
    if (nElements == 0 || !bPrimaryFirst || nPrimaries != 1) return kNotSimple;

    std::uint32_t info =
        Id(m_Primaries[nMode], m_pPrimary.get(), s, n) << 16 | Id(m_Classes[nMode], m_pCollator.get(), s, n);
    if (bFree) {
      bSingle = nElements == 1;
      return info;
    }
    nContextual = MakeContextual(nMode, s, n, d, nd, info, nElements == 1);
    return kNotSimple;
  }

  // The primary of the first collation element of a text (both halves of a
  // long one), or 0 when that element has none.
  std::uint64_t FirstPrimary(const UChar* s, int32_t n) {
    UErrorCode err = U_ZERO_ERROR;
    ucol_setText(m_pElements.get(), s, n, &err);
    std::uint64_t p = 0;
    bool bFirst = true;
    for (;;) {
      int32_t ce = ucol_next(m_pElements.get(), &err);
      if (U_FAILURE(err) || ce == UCOL_NULLORDER) break;
      bool bContinuation = (ce & 0xC0) == 0xC0;
      if (bFirst) {
        if (ce == 0) continue;
        if (bContinuation) break;
        p = static_cast<std::uint64_t>(ucol_primaryOrder(ce)) << 16;
        bFirst = false;
      } else {
        if (bContinuation) p |= static_cast<std::uint64_t>(ucol_primaryOrder(ce));
        break;
      }
    }
    return p;
  }

  // A contextual unit's entry, or 0 when its neighbours are not known
  // closely enough (it is then never simple).
  int MakeContextual(int nMode, const UChar* s, int32_t n, const UChar* d, int32_t nd, std::uint32_t info,
                     bool bSingle) {
    if (g_nContextual[nMode] >= kMaxContextual) return 0;
    ContextualUnit& x = g_Contextual[nMode][g_nContextual[nMode]];
    x.m_nInfo = info;
    x.m_nSingle = bSingle ? ClassOf(info) : 0;
    x.m_bOwnLead = true;
    int32_t k = 0;
    U16_NEXT(s, k, n, x.m_First[0]);
    k = 0;
    U16_NEXT(d, k, nd, x.m_First[1]);
    k = n;
    U16_PREV(s, 0, k, x.m_Last[0]);
    k = nd;
    U16_PREV(d, 0, k, x.m_Last[1]);
    // Rules reach it through its first code points from the left and its
    // last ones from the right; code points inside stay inside.
    std::vector<UChar32> left, right;
    const std::uint64_t nOwnLead = FirstPrimary(s, n);
    for (UChar32 c : x.m_First) {
      auto it = m_Rules.find(c);
      if (it == m_Rules.end()) continue;
      if (it->second.m_bAlone) return 0;
      for (UChar32 l : it->second.m_Left) AddOnce(left, l);
      for (const std::u16string& rule : it->second.m_Begun) {
        if (FirstPrimary(reinterpret_cast<const UChar*>(rule.data()), static_cast<int32_t>(rule.size())) != nOwnLead)
          x.m_bOwnLead = false;
      }
    }
    if (nOwnLead == 0) x.m_bOwnLead = false;
    for (UChar32 c : x.m_Last) {
      auto it = m_Rules.find(c);
      if (it == m_Rules.end()) continue;
      if (it->second.m_bAlone) return 0;
      for (UChar32 r : it->second.m_Right) AddOnce(right, r);
    }
    if (left.size() > ContextualUnit::kMaxNeighbours || right.size() > ContextualUnit::kMaxNeighbours) return 0;
    x.m_nLeft = static_cast<int>(left.size());
    x.m_nRight = static_cast<int>(right.size());
    std::copy(left.begin(), left.end(), x.m_Left);
    std::copy(right.begin(), right.end(), x.m_Right);
    return ++g_nContextual[nMode];
  }

  static std::uint32_t Id(std::unordered_map<std::string, std::uint16_t>& ids, const UCollator* pCollator,
                          const UChar* s, int32_t n) {
    std::uint8_t key[128];
    int32_t nKey = ucol_getSortKey(pCollator, s, n, key, static_cast<int32_t>(sizeof key));
    std::string k;
    if (nKey <= static_cast<int32_t>(sizeof key)) {
      k.assign(reinterpret_cast<const char*>(key), static_cast<size_t>(nKey));
    } else {
      std::vector<std::uint8_t> large(static_cast<size_t>(nKey));
      ucol_getSortKey(pCollator, s, n, large.data(), nKey);
      k.assign(reinterpret_cast<const char*>(large.data()), large.size());
    }
    auto it = ids.find(k);
    if (it != ids.end()) return it->second;
    // One id per unit at most, so they stay below 0xFFFF.
    QUARN_ASSERT_IN(kModule, ids.size() < 0xFFFE);
    std::uint16_t id = static_cast<std::uint16_t>(ids.size() + 1);
    ids.emplace(std::move(k), id);
    return id;
  }

  struct CloseCollator {
    void operator()(UCollator* p) const noexcept { ucol_close(p); }
  };
  struct CloseElements {
    void operator()(UCollationElements* p) const noexcept { ucol_closeElements(p); }
  };
  std::unique_ptr<UCollator, CloseCollator> m_pCollator;
  std::unique_ptr<UCollator, CloseCollator> m_pPrimary;
  std::unique_ptr<UCollationElements, CloseElements> m_pElements;
  bool m_bShifted = false;
  std::uint32_t m_nVariableTop = 0;
  const UNormalizer2* m_pNFD = nullptr;
  const UNormalizer2* m_pFCD = nullptr;
  std::unordered_map<UChar32, RuleNeighbours> m_Rules;
  std::unordered_map<std::string, std::uint16_t> m_Classes[kModes];
  std::unordered_map<std::string, std::uint16_t> m_Primaries[kModes];
};

std::mutex g_BuildMutex;

void FillPage(int nMode, int nPage) {
  std::lock_guard<std::mutex> lock(g_BuildMutex);
  if (g_PageFilled[nMode][nPage].load(std::memory_order_relaxed)) return;
  static std::unique_ptr<TableBuilder> s_pBuilder;
  if (!s_pBuilder) s_pBuilder = std::make_unique<TableBuilder>();
  s_pBuilder->FillPage(nMode, nPage);
  g_PageFilled[nMode][nPage].store(true, std::memory_order_release);
}

bool ContainsCodePoint(const UChar32* p, int n, UChar32 c) noexcept {
  for (int i = 0; i < n; ++i)
    if (p[i] == c) return true;
  return false;
}

// ---------------------------------------------------------------------------
// The unit views the search reads: wide text directly through the tables,
// narrow text through a byte table made for the default ANSI code page.

class WideUnits {
 public:
  explicit WideUnits(int nMode) noexcept
      : m_pSingle(g_Single[nMode]), m_pInfo(g_Info[nMode]), m_pContextual(g_ContextualIndex[nMode]), m_nMode(nMode) {}

  // Values above 0xFFFF are not UTF-16 units; the comparison reads them as
  // U+FFFD, and they are left to it.
  std::uint32_t Single(wchar_t c) const noexcept {
    auto u = static_cast<std::uint32_t>(c);
    return u <= 0xFFFF ? m_pSingle[u].load(std::memory_order_relaxed) : 0;
  }
  std::uint32_t Info(wchar_t c) const {
    auto u = static_cast<std::uint32_t>(c);
    if (u > 0xFFFF) return kNotSimple;
    std::uint32_t info = m_pInfo[u].load(std::memory_order_relaxed);
    if (info == 0) {
      FillPage(m_nMode, static_cast<int>(u >> kPageShift));
      info = m_pInfo[u].load(std::memory_order_relaxed);
    }
    return info;
  }
  // The entry of a contextual unit, else null. Call after Info.
  const ContextualUnit* Contextual(wchar_t c) const noexcept {
    auto u = static_cast<std::uint32_t>(c);
    if (u > 0xFFFF) return nullptr;
    std::uint16_t k = m_pContextual[u].load(std::memory_order_acquire);
    return k == 0 ? nullptr : &g_Contextual[m_nMode][k - 1];
  }
  // Each unit is compared as itself.
  bool IsTrailingAligned() const noexcept { return true; }

 private:
  const std::atomic<std::uint16_t>* m_pSingle;
  const std::atomic<std::uint32_t>* m_pInfo;
  const std::atomic<std::uint16_t>* m_pContextual;
  int m_nMode;
};

bool IsSingleByteCodePage(unsigned nCodePage) noexcept {
  return nCodePage == 874 || (nCodePage >= 1250 && nCodePage <= 1258) || (nCodePage >= 28591 && nCodePage <= 28605);
}

// The comparison converts narrow text through the default ANSI code page.
// A byte is described by the unit it converts to when it always converts on
// its own: every byte of a single-byte page, and the ASCII bytes of the
// others (never the first byte of a sequence there). Other bytes are left
// to the comparison.
struct ByteDecoding {
  static constexpr std::uint32_t kNotAlone = 0xFFFFFFFFu;
  unsigned m_nCodePage;
  std::uint32_t m_Unit[256];
  // In the double-byte pages an ASCII byte can be the second byte of a
  // character, so units cannot be aligned from the end of a piece.
  bool m_bTrailingAligned;
};

// Made once per code page (converting 256 bytes one by one costs some
// microseconds, too much for every search of a short text) and kept.
const ByteDecoding& GetByteDecoding(unsigned nCodePage) {
  constexpr int kMaxPages = 16;
  static std::atomic<const ByteDecoding*> s_Pages[kMaxPages];
  for (auto& slot : s_Pages) {
    const ByteDecoding* p = slot.load(std::memory_order_acquire);
    if (p == nullptr) break;
    if (p->m_nCodePage == nCodePage) return *p;
  }
  auto pNew = std::make_unique<ByteDecoding>();
  pNew->m_nCodePage = nCodePage;
  const bool bSingleByte = IsSingleByteCodePage(nCodePage);
  pNew->m_bTrailingAligned = bSingleByte || nCodePage == CP_UTF8;
  const bool bConvertible = detail::MaxConvertedLength_(nCodePage, 1, false) <= 8;
  for (int b = 0; b < 256; ++b) {
    pNew->m_Unit[b] = ByteDecoding::kNotAlone;
    if ((b >= 0x80 && !bSingleByte) || !bConvertible) continue;
    char c = static_cast<char>(b);
    wchar_t w[8];
    if (detail::ConvertCP_(nCodePage, &c, 1, w) == 1) pNew->m_Unit[b] = static_cast<std::uint32_t>(w[0]);
  }
  std::lock_guard<std::mutex> lock(g_BuildMutex);
  for (auto& slot : s_Pages) {
    const ByteDecoding* p = slot.load(std::memory_order_relaxed);
    if (p != nullptr && p->m_nCodePage == nCodePage) return *p;
    if (p == nullptr) {
      // Kept for the life of the process, like the unit tables.
      slot.store(pNew.get(), std::memory_order_release);
      return *pNew.release();
    }
  }
  // More code pages than slots: this one is not kept.
  static thread_local std::unique_ptr<ByteDecoding> t_pLast;
  t_pLast = std::move(pNew);
  return *t_pLast;
}

class NarrowUnits {
 public:
  explicit NarrowUnits(int nMode) {
    const ByteDecoding& decoding = GetByteDecoding(GetDefaultAnsiCodePage());
    m_bTrailingAligned = decoding.m_bTrailingAligned;
    WideUnits wide(nMode);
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
        if (nFind >= 2 && m_Find[1].m_bSimple) {
          const FindUnit& second = m_Find[1];
          m_SecondBytes.Prepare([&](char c) {
            std::uint32_t info = m_Units.Info(c);
            return info == kNotSimple || PrimaryOf(info) == second.m_nPrimary;
          });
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
    const int n = m_nText, m = m_nFind;
    const bool bSecond = m >= 2 && m_Find[1].m_bSimple;
    int nPos = 0;
    while (nPos + 16 <= n) {
      const int nBlock = nPos;
      unsigned bits = m_FirstBytes.Mask(p + nBlock);
      nPos = nBlock + 16;
      while (bits != 0) {
        const int q = nBlock + __builtin_ctz(bits);
        bits &= bits - 1;
        if (!m_FirstBytes.IsMember(static_cast<char>(p[q]))) continue;
        if (bSecond && q + 1 < n && m_Units.Info(static_cast<char>(p[q])) != kNotSimple &&
            !m_SecondBytes.IsMember(static_cast<char>(p[q + 1])))
          continue;
        int nLen = 0;
        if (!Decide(q, nLen)) continue;
        found(q, nLen);
        if (q + m >= nBlock + 16) {
          nPos = q + m;
          break;
        }
        bits &= ~((2u << (q + m - 1 - nBlock)) - 1);
      }
    }
    return nPos;
  }
#endif

  // Whether the neighbour leaves a contextual unit's rules out: a simple
  // unit never takes part in one, a contextual one must not bring a code
  // point the rules name on that side.
  bool IsHarmlessNeighbour(C c, const UChar32* pNames, int nNames, bool bLeft) const {
    if (m_Units.Info(c) != kNotSimple) return true;
    const ContextualUnit* x = m_Units.Contextual(c);
    if (x == nullptr) return false;
    const UChar32* pSeen = bLeft ? x->m_Last : x->m_First;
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
  ByteScan m_FirstBytes;
  ByteScan m_SecondBytes;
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
  const int nMode = m_bIgnoreCase ? 1 : 0;
  UnitsOf<C> units(nMode);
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
