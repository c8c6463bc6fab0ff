// The tables of CollationUnits, built from the collator of the comparison.
#include "quarn/platform/collationunits.h"

#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/ucoleitr.h>
#include <unicode/unorm2.h>
#include <unicode/uset.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "quarn/platform/exceptions.h"
#include "quarn/platform/wintypes.h"
#include "strings_internal.h"

namespace quarn {

namespace {

// Builds lookup tables that give UTF-16 code units class and primary ids taken from the collator's
// sort keys, so that equal ids mean equal weights. CollationUnits::FillPage_ takes g_BuildMutex,
// creates the single builder on first need and has it fill one page, then publishes the page
// through its flag. For each unit the builder folds case (second table), decomposes, walks the
// collation elements and rejects what has no fixed weight of its own. Units named in the
// collator's rules get a separate contextual entry listing their neighbours. The builder lives on
// between pages, so ids agree across them.
constexpr int kModes = 2;
constexpr std::uint32_t kNotSimple = CollationUnits::kNotSimple;

inline std::uint32_t ClassOf(std::uint32_t info) noexcept { return CollationUnits::ClassOf(info); }

// Held for the whole filling of a page: the builder's element iterator and id maps, and a table's
// contextual count, are changed without any other lock.
std::mutex g_BuildMutex;

}  // namespace

class CollationUnitsBuilder_ {
 public:
  CollationUnitsBuilder_() {
    UErrorCode err = U_ZERO_ERROR;
    // The very collator StrCompareEx uses for this search, so the tables
    // follow its locale and settings.
    m_pCollator.reset(ucol_clone(strings_internal::CollatorOf_(LOCALE_USER_DEFAULT, SORT_STRINGSORT), &err));
    Check(err, "ucol_clone");
    m_pPrimary.reset(ucol_clone(m_pCollator.get(), &err));
    Check(err, "ucol_clone");
    // At primary strength a sort key leaves out accent and case differences, so ids made with this
    // clone group units that ids from m_pCollator may keep apart.
    ucol_setStrength(m_pPrimary.get(), UCOL_PRIMARY);
    m_pElements.reset(ucol_openElements(m_pCollator.get(), nullptr, 0, &err));
    Check(err, "ucol_openElements");
    m_pNFD = unorm2_getNFDInstance(&err);
    Check(err, "unorm2_getNFDInstance");
    m_pFCD = unorm2_getInstance(nullptr, "nfc", UNORM2_FCD, &err);
    Check(err, "unorm2_getInstance");
    // ICU calls do nothing once err holds a failure, so the one check after ucol_getVariableTop
    // covers this call too.
    m_bShifted = ucol_getAttribute(m_pCollator.get(), UCOL_ALTERNATE_HANDLING, &err) == UCOL_SHIFTED;
    m_nVariableTop = ucol_getVariableTop(m_pCollator.get(), &err);
    Check(err, "ucol_getVariableTop");
    CollectRules();
  }
  CollationUnitsBuilder_(const CollationUnitsBuilder_&) = delete;
  CollationUnitsBuilder_& operator=(const CollationUnitsBuilder_&) = delete;

  void FillPage(CollationUnits& t, int nPage) {
    const int nMode = t.m_bIgnoreCase ? 1 : 0;
    for (int u = nPage << CollationUnits::kPageShift, nEnd = u + (1 << CollationUnits::kPageShift); u < nEnd; ++u) {
      bool bSingle = false;
      int nContextual = 0;
      std::uint32_t info = Describe(t, nMode, static_cast<UChar>(u), bSingle, nContextual);
      // Ids start at 1, so 0 can mean that the unit has no single-element class.
      t.m_Single[u].store(bSingle ? static_cast<std::uint16_t>(ClassOf(info)) : 0, std::memory_order_relaxed);
      t.m_Info[u].store(info, std::memory_order_relaxed);
      // Stored last with release order: a reader that acquires this value also sees the two stores
      // above and the contextual entry it points to.
      t.m_ContextualIndex[u].store(static_cast<std::uint16_t>(nContextual), std::memory_order_release);
    }
  }

 private:
  // The neighbours each code point can have inside the collator's rules
  // (contractions, and prefix rules with their prefixes).
  struct RuleNeighbours {
    // For a rule text of code points a, b, c, CollectRules gives b the left neighbour a and the
    // right neighbour c; only a lists the text in m_Begun.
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
      // On overflow n is the length needed: a text of 70 units resizes the buffer to 71. The error
      // must be cleared first, or the second call would return at once.
      if (err == U_BUFFER_OVERFLOW_ERROR) {
        err = U_ZERO_ERROR;
        text.resize(static_cast<size_t>(n) + 1);
        n = uset_getItem(pContractions, i, &first, &last, text.data(), static_cast<int32_t>(text.size()), &err);
      }
      if (U_FAILURE(err)) break;
      // Length 0 marks a range of code points, not a text. It names no neighbours, so
      // MakeContextual later refuses these code points.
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
    // Closed before the check, which may throw and would otherwise leak the set.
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
      // The mask catches the last two code points of each plane: 0x1FFFF & 0xFFFE is 0xFFFE. bFree
      // is only ever cleared here, so the caller can gather it over several texts.
      if (U_IS_SURROGATE(c) || (c & 0xFFFE) == 0xFFFE) return false;
      if (InRules(c)) bFree = false;
    }
    return true;
  }

  // Gives one of three results: an info value with nContextual 0 for a unit free of rules,
  // kNotSimple with a contextual number for a unit in rules, or kNotSimple with 0 when neither
  // works.
  std::uint32_t Describe(CollationUnits& t, int nMode, UChar u, bool& bSingle, int& nContextual) {
    bSingle = false;
    nContextual = 0;
    if (U16_IS_SURROGATE(u) || u == 0xFFFE || u == 0xFFFF) return kNotSimple;
    UChar s[8];
    int32_t n = 1;
    s[0] = u;
    UErrorCode err = U_ZERO_ERROR;
    if (nMode == 1) {
      // Folding can lengthen the text: U+00DF becomes "ss", whose two primaries are refused
      // further down.
      n = u_strFoldCase(s, 8, &u, 1, U_FOLD_CASE_DEFAULT, &err);
      if (U_FAILURE(err) || n <= 0) return kNotSimple;
    }
    UChar d[32];
    // Rules may name the composed character or its parts, so both forms are checked: U+00E9
    // decomposes to e and U+0301, and a rule with any of the three makes it contextual.
    int32_t nd = unorm2_normalize(m_pNFD, s, n, d, 32, &err);
    bool bFree = true;
    if (U_FAILURE(err) || nd <= 0 || !CheckCodePoints(s, n, bFree) || !CheckCodePoints(d, nd, bFree)) return kNotSimple;
    UChar32 c0;
    {
      int32_t k = 0;
      U16_NEXT(s, k, n, c0);
    }
    // A leading combining mark can reorder or join with the text before it, so it has no weight of
    // its own.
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
    // Exactly one primary, and it comes first. An accented letter with a base element and an
    // accent-only element passes with nElements 2 and nPrimaries 1, but is not single.
    if (nElements == 0 || !bPrimaryFirst || nPrimaries != 1) return kNotSimple;

    // The primary id fills the high half and the class id the low half: ids 3 and 7 give
    // 0x00030007. Each mode has its own maps, so ids of the two tables must not be compared.
    std::uint32_t info =
        Id(m_Primaries[nMode], m_pPrimary.get(), s, n) << 16 | Id(m_Classes[nMode], m_pCollator.get(), s, n);
    if (bFree) {
      bSingle = nElements == 1;
      return info;
    }
    nContextual = MakeContextual(t, s, n, d, nd, info, nElements == 1);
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
        // The first half goes in the upper 16 bits and a continuation fills the lower: 0x1234 and
        // 0x5678 give 0x12345678.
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
  int MakeContextual(CollationUnits& t, const UChar* s, int32_t n, const UChar* d, int32_t nd, std::uint32_t info,
                     bool bSingle) {
    if (t.m_nContextual >= CollationUnits::kMaxContextual) return 0;
    // The slot is claimed only by the increment at the end. An early return leaves it partly
    // written for the next unit, so every field must be set anew here.
    CollationUnits::Contextual& x = t.m_Contextual[t.m_nContextual];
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
      // m_bOwnLead holds only if each rule beginning here starts with the unit's own primary.
      // Where "ch" sorts as a letter of its own, c loses it.
      for (const std::u16string& rule : it->second.m_Begun) {
        if (FirstPrimary(reinterpret_cast<const UChar*>(rule.data()), static_cast<int32_t>(rule.size())) != nOwnLead)
          x.m_bOwnLead = false;
      }
    }
    // Two texts without a leading primary would both read 0 and pass the comparison above as
    // equal.
    if (nOwnLead == 0) x.m_bOwnLead = false;
    for (UChar32 c : x.m_Last) {
      auto it = m_Rules.find(c);
      if (it == m_Rules.end()) continue;
      if (it->second.m_bAlone) return 0;
      for (UChar32 r : it->second.m_Right) AddOnce(right, r);
    }
    // Too many neighbours refuse the unit instead of cutting the list, since a dropped neighbour
    // would hide a rule.
    if (left.size() > CollationUnits::Contextual::kMaxNeighbours ||
        right.size() > CollationUnits::Contextual::kMaxNeighbours)
      return 0;
    x.m_nLeft = static_cast<int>(left.size());
    x.m_nRight = static_cast<int>(right.size());
    std::copy(left.begin(), left.end(), x.m_Left);
    std::copy(right.begin(), right.end(), x.m_Right);
    // Numbers are one-based: slot 0 is returned as 1, leaving 0 for no entry.
    return ++t.m_nContextual;
  }

  static std::uint32_t Id(std::unordered_map<std::string, std::uint16_t>& ids, const UCollator* pCollator,
                          const UChar* s, int32_t n) {
    std::uint8_t key[128];
    int32_t nKey = ucol_getSortKey(pCollator, s, n, key, static_cast<int32_t>(sizeof key));
    std::string k;
    // The returned size is the full key length even when the buffer was too small; the key is then
    // made again in a buffer that fits.
    if (nKey <= static_cast<int32_t>(sizeof key)) {
      k.assign(reinterpret_cast<const char*>(key), static_cast<size_t>(nKey));
    } else {
      std::vector<std::uint8_t> large(static_cast<size_t>(nKey));
      ucol_getSortKey(pCollator, s, n, large.data(), nKey);
      k.assign(reinterpret_cast<const char*>(large.data()), large.size());
    }
    auto it = ids.find(k);
    // Equal sort keys mean the collator finds the texts equal, so they share an id.
    if (it != ids.end()) return it->second;
    // One id per unit at most, so they stay below 0xFFFF.
    QUARN_ASSERT_IN(strings_internal::kModule, ids.size() < 0xFFFE);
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
  // Declared before m_pElements so that it is destroyed after the iterator that reads it.
  std::unique_ptr<UCollator, CloseCollator> m_pCollator;
  std::unique_ptr<UCollator, CloseCollator> m_pPrimary;
  std::unique_ptr<UCollationElements, CloseElements> m_pElements;
  bool m_bShifted = false;
  std::uint32_t m_nVariableTop = 0;
  // Shared instances owned by ICU, which must not be closed.
  const UNormalizer2* m_pNFD = nullptr;
  const UNormalizer2* m_pFCD = nullptr;
  std::unordered_map<UChar32, RuleNeighbours> m_Rules;
  std::unordered_map<std::string, std::uint16_t> m_Classes[kModes];
  std::unordered_map<std::string, std::uint16_t> m_Primaries[kModes];
};

// Constant initialisation makes the tables usable from other static initialisers. Index 0 respects
// case and index 1 ignores it, as in Get and FillPage.
constinit CollationUnits CollationUnits::s_Tables_[kModes] = {CollationUnits(false), CollationUnits(true)};

const CollationUnits& CollationUnits::Get(bool bIgnoreCase) noexcept { return s_Tables_[bIgnoreCase ? 1 : 0]; }

void CollationUnits::FillPage_(int nPage) const {
  std::lock_guard<std::mutex> lock(g_BuildMutex);
  // Another thread may have filled the page while this one waited. The mutex already orders the
  // data, so a relaxed read is enough.
  if (m_PageFilled[nPage].load(std::memory_order_relaxed)) return;
  static std::unique_ptr<CollationUnitsBuilder_> s_pBuilder;
  // If the constructor throws, the pointer stays null and the next call tries again.
  if (!s_pBuilder) s_pBuilder = std::make_unique<CollationUnitsBuilder_>();
  // The tables are the process's own (s_Tables_), never const objects.
  CollationUnits& self = const_cast<CollationUnits&>(*this);
  s_pBuilder->FillPage(self, nPage);
  // Set only after the whole page is written; a reader that acquires true sees all its entries.
  self.m_PageFilled[nPage].store(true, std::memory_order_release);
}

}  // namespace quarn
