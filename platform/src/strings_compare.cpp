// Case-insensitive and linguistic comparison.
//
// Linguistic comparison uses ICU collators. Opening one costs about 0.5 us,
// so collators are opened once per (locale, variant) and kept for the life
// of the process; comparing through a const collator is thread-safe in
// ICU, so one shared set serves every thread. Each thread remembers its
// last few (locale, flags) decisions, so a search that compares at many
// positions takes no lock and allocates nothing for short strings.
#include "quarn/platform/strings.h"

#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/uloc.h>
#include <unicode/unorm2.h>
#include <unicode/utf16.h>
#include <unicode/ustring.h>

#include <cctype>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "strings_internal.h"

namespace quarn {

namespace {

// ---------------------------------------------------------------------------
// Simple case folding.

// The code point at p[i], advancing i past it; a lone surrogate stands for
// itself.
inline std::uint32_t NextCodePoint(const wchar_t* p, int n, int& i) noexcept {
  std::uint32_t c = strings_internal::Unit_(p[i++]);
  if (c >= 0xD800 && c <= 0xDBFF && i < n) {
    std::uint32_t d = strings_internal::Unit_(p[i]);
    if (d >= 0xDC00 && d <= 0xDFFF) {
      ++i;
      c = 0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00);
    }
  }
  return c;
}

inline std::uint32_t FoldAscii(std::uint32_t c) noexcept { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

// The narrow text that wide text was decoded from, with the first source
// byte of each unit's character: every undecodable sequence decodes to
// U+FFFD, and only its bytes tell one from another.
struct NarrowSource {
  const char* m_pBytes;
  int m_nBytes;
  const int* m_pOffsets;  // one per unit
  int m_nUnits;
};

// Byte order of the sequences behind unit i of one text and unit j of another.
int CompareSourceBytes(const NarrowSource& a, int i, const NarrowSource& b, int j) noexcept {
  int ia = a.m_pOffsets[i], ea = i + 1 < a.m_nUnits ? a.m_pOffsets[i + 1] : a.m_nBytes;
  int ib = b.m_pOffsets[j], eb = j + 1 < b.m_nUnits ? b.m_pOffsets[j + 1] : b.m_nBytes;
  return strings_internal::StrCompare_(a.m_pBytes + ia, ea - ia, b.m_pBytes + ib, eb - ib);
}

constexpr std::uint32_t kReplacement = 0xFFFD;

// How CompareFolded treats two U+FFFD: as equal (wide text); by stopping
// with 0 and *pbReplacements set, so that the caller can decide with the
// sources (decoded narrow text); by the bytes behind them (with the sources).
enum class Replacements { kEqual, kReport, kCompareBytes };

// Folded code point order.
template <Replacements kMode>
int CompareFolded(const wchar_t* a, int na, const wchar_t* b, int nb, const NarrowSource* pSourceA = nullptr,
                  const NarrowSource* pSourceB = nullptr, bool* pbReplacements = nullptr) noexcept {
  constexpr bool bBytes = kMode != Replacements::kEqual;
  int i = 0, j = 0;
  while (i < na && j < nb) {
    std::uint32_t x = strings_internal::Unit_(a[i]), y = strings_internal::Unit_(b[j]);
    // Equal units need no folding, unless a lead surrogate: the pairs'
    // trails may still fold alike.
    if (x == y && (x < 0xD800 || x > 0xDBFF) && !(bBytes && x == kReplacement)) {
      ++i;
      ++j;
      continue;
    }
    if (x < 0x80 && y < 0x80) {
      x = FoldAscii(x);
      y = FoldAscii(y);
      ++i;
      ++j;
    } else {
      [[maybe_unused]] int i0 = i, j0 = j;
      x = static_cast<std::uint32_t>(u_foldCase(static_cast<UChar32>(NextCodePoint(a, na, i)), U_FOLD_CASE_DEFAULT));
      y = static_cast<std::uint32_t>(u_foldCase(static_cast<UChar32>(NextCodePoint(b, nb, j)), U_FOLD_CASE_DEFAULT));
      if constexpr (kMode == Replacements::kReport) {
        if (x == kReplacement && y == kReplacement) {
          *pbReplacements = true;
          return 0;
        }
      } else if constexpr (kMode == Replacements::kCompareBytes) {
        if (x == kReplacement && y == kReplacement) {
          int r = CompareSourceBytes(*pSourceA, i0, *pSourceB, j0);
          if (r != 0) return r;
        }
      }
    }
    if (x != y) return x < y ? -1 : 1;
  }
  return i < na ? 1 : j < nb ? -1 : 0;
}

// Wide text of a narrow string in the default ANSI code page, on the stack
// when short.
class WideText {
 public:
  WideText(const char* p, int n) {
    QUARN_ASSERT_IN(strings_internal::kModule, n >= 0);
    QUARN_ASSERT_IN(strings_internal::kModule, p != nullptr || n == 0);
    wchar_t* pDst = m_Small;
    if (n > kSmall) {
      m_Large.resize(static_cast<size_t>(n));
      pDst = m_Large.data();
    }
    m_nLength = n == 0 ? 0 : strings_internal::ConvertCP_(0, p, n, pDst);
    m_pText = pDst;
  }
  const wchar_t* Get() const noexcept { return m_pText; }
  int GetLength() const noexcept { return m_nLength; }

 private:
  static constexpr int kSmall = 256;
  wchar_t m_Small[kSmall];
  std::vector<wchar_t> m_Large;
  const wchar_t* m_pText = nullptr;
  int m_nLength = 0;
};

// As WideText, with the source of each unit.
class WideTextWithSource {
 public:
  WideTextWithSource(const char* p, int n) {
    m_Text.resize(static_cast<size_t>(n));
    m_Offsets.resize(static_cast<size_t>(n));
    int nUnits = n == 0 ? 0 : strings_internal::ConvertCPWithOffsets_(0, p, n, m_Text.data(), m_Offsets.data());
    m_Source = NarrowSource{p, n, m_Offsets.data(), nUnits};
  }
  const wchar_t* Get() const noexcept { return m_Text.data(); }
  int GetLength() const noexcept { return m_Source.m_nUnits; }
  const NarrowSource* GetSource() const noexcept { return &m_Source; }

 private:
  std::vector<wchar_t> m_Text;
  std::vector<int> m_Offsets;
  NarrowSource m_Source;
};

// ---------------------------------------------------------------------------
// Collators.

// Variants of one locale's collator, chosen by the comparison flags.
enum : unsigned {
  kVariantWordSort = 1,        // no SORT_STRINGSORT: hyphen and apostrophe weigh little
  kVariantIgnoreNonSpace = 2,  // NORM_IGNORENONSPACE: primary strength and case (see Choice)
  kVariantIgnoreSymbols = 4,   // NORM_IGNORESYMBOLS: punctuation and spaces ignored
};

// The user's default locale for 1024 and 2048: ICU's default, which comes
// from the environment. The POSIX locale sorts code points, not text, so it
// counts as en_US.
std::string UserDefaultLocale() {
  std::string s = uloc_getDefault();
  std::string lower;
  for (char c : s) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower.empty() || lower == "c" || lower == "posix" || lower.rfind("en_us_posix", 0) == 0 ||
      lower.rfind("c.", 0) == 0)
    return "en_US";
  return s;
}

std::string LocaleOfLcid(unsigned long lcid) {
  auto n = static_cast<std::uint32_t>(lcid & 0xFFFFu);  // the sort identifier bits are not used
  unsigned nPrimary = n & 0x3FF;
  if (nPrimary == 0) return UserDefaultLocale();  // neutral, user default, system default
  if (n == 0x7F) return "";                       // invariant: root
  char buffer[ULOC_FULLNAME_CAPACITY];
  UErrorCode err = U_ZERO_ERROR;
  int32_t len = uloc_getLocaleForLCID(n, buffer, sizeof(buffer), &err);
  if (U_FAILURE(err) || len <= 0) ThrowException("Locale %lu is not supported", lcid);
  return std::string(buffer, static_cast<size_t>(len));
}

UCollator* OpenCollator(const std::string& locale, unsigned nVariant) {
  UErrorCode err = U_ZERO_ERROR;
  UCollator* base = ucol_open(locale.c_str(), &err);
  if (U_FAILURE(err) || base == nullptr)
    ThrowException("No collation for locale %s (%s)", locale.c_str(), u_errorName(err));
  UCollator* c = base;
  if (nVariant & kVariantWordSort) {
    // The locale's own tailoring plus tertiary-only weights for '-' and '\''.
    int32_t nRules = 0;
    const UChar* pRules = ucol_getRules(base, &nRules);
    std::u16string rules(reinterpret_cast<const char16_t*>(pRules), static_cast<size_t>(nRules));
    rules += u"&[last secondary ignorable]<<<\\-<<<''";
    UParseError parseError;
    UErrorCode err2 = U_ZERO_ERROR;
    UCollator* word = ucol_openRules(reinterpret_cast<const UChar*>(rules.data()), static_cast<int32_t>(rules.size()),
                                     UCOL_DEFAULT, UCOL_DEFAULT_STRENGTH, &parseError, &err2);
    if (U_SUCCESS(err2) && word != nullptr) {
      ucol_close(base);
      c = word;
    }
  }
  if (nVariant & kVariantIgnoreNonSpace) {
    ucol_setStrength(c, UCOL_PRIMARY);
    ucol_setAttribute(c, UCOL_CASE_LEVEL, UCOL_ON, &err);
  }
  if (nVariant & kVariantIgnoreSymbols) ucol_setAttribute(c, UCOL_ALTERNATE_HANDLING, UCOL_SHIFTED, &err);
  if (U_FAILURE(err)) {
    ucol_close(c);
    ThrowException("No collation for locale %s (%s)", locale.c_str(), u_errorName(err));
  }
  return c;
}

std::mutex g_CollatorsMutex;
// Never destroyed: comparisons may run during exit, and the collators stay
// reachable for leak checkers.
std::map<std::string, UCollator*>* g_pCollators = nullptr;

const UCollator* GetCollator(const std::string& locale, unsigned nVariant) {
  std::string key = locale;
  key += '#';
  key += static_cast<char>('0' + nVariant);
  std::lock_guard<std::mutex> lock(g_CollatorsMutex);
  if (g_pCollators == nullptr) g_pCollators = new std::map<std::string, UCollator*>;
  auto it = g_pCollators->find(key);
  if (it != g_pCollators->end()) return it->second;
  UCollator* c = OpenCollator(locale, nVariant);
  g_pCollators->emplace(key, c);
  return c;
}

struct Choice {
  const UCollator* m_pCollator;
  bool m_bFold;
  // NORM_IGNORENONSPACE: the full-strength collator that decides, on the
  // texts without their nonspacing marks, what m_pCollator finds equal.
  const UCollator* m_pWithoutMarks;
  // The collation is shifted: ucol_strcoll alone is not enough (see Collate).
  bool m_bSortKeys;
};

// Whether a collator ignores punctuation and spaces (alternate shifted).
bool IsShifted(const UCollator* c) {
  UErrorCode err = U_ZERO_ERROR;
  return ucol_getAttribute(c, UCOL_ALTERNATE_HANDLING, &err) == UCOL_SHIFTED && U_SUCCESS(err);
}

Choice MakeChoice(unsigned long lcid, unsigned long flags) {
  unsigned nVariant = 0;
  // Ignored symbols include hyphen and apostrophe: the word-sort weights,
  // which are not variable, would keep them.
  if (flags & NORM_IGNORESYMBOLS) {
    nVariant |= kVariantIgnoreSymbols;
  } else if ((flags & SORT_STRINGSORT) == 0) {
    nVariant |= kVariantWordSort;
  }
  std::string locale = LocaleOfLcid(lcid);
  bool bFold = (flags & NORM_IGNORECASE) != 0;
  const UCollator* pCollator = GetCollator(locale, nVariant);
  bool bSortKeys = IsShifted(pCollator);
  if ((flags & NORM_IGNORENONSPACE) == 0) return Choice{pCollator, bFold, nullptr, bSortKeys};
  return Choice{GetCollator(locale, nVariant | kVariantIgnoreNonSpace), bFold, pCollator, bSortKeys};
}

// The last few decisions of this thread.
struct ChoiceCache {
  struct Entry {
    unsigned long m_nLcid;
    unsigned long m_nFlags;
    Choice m_Choice;
    bool m_bUsed;
  };
  Entry m_Entries[4] = {};
  int m_nNext = 0;

  Choice Get(unsigned long lcid, unsigned long flags) {
    for (const Entry& e : m_Entries)
      if (e.m_bUsed && e.m_nLcid == lcid && e.m_nFlags == flags) return e.m_Choice;
    Choice c = MakeChoice(lcid, flags);
    m_Entries[m_nNext] = Entry{lcid, flags, c, true};
    m_nNext = (m_nNext + 1) % 4;
    return c;
  }
};

thread_local ChoiceCache t_Choices;

// UTF-16 in UChar units, optionally case folded; on the stack when short.
class UText16 {
 public:
  UText16(const wchar_t* p, int n, bool bFold) {
    QUARN_ASSERT_IN(strings_internal::kModule, n >= 0);
    QUARN_ASSERT_IN(strings_internal::kModule, p != nullptr || n == 0);
    UChar* pUnits = Buffer_(m_Plain, m_PlainLarge, n);
    std::uint32_t nAll = 0;
    for (int i = 0; i < n; ++i) {
      nAll |= static_cast<std::uint32_t>(p[i]);
      pUnits[i] = static_cast<UChar>(strings_internal::Utf16Unit_(p[i]));
    }
    m_pText = pUnits;
    m_nLength = n;
    if (bFold && nAll < 0x80) {
      // ASCII folds to its lower case, one unit for one.
      for (int i = 0; i < n; ++i)
        if (pUnits[i] >= u'A' && pUnits[i] <= u'Z') pUnits[i] = static_cast<UChar>(pUnits[i] + 32);
    } else if (bFold && n > 0) {
      // Full folding may lengthen the text (ß -> ss): at most three units each.
      UChar* pFolded = Buffer_(m_Folded, m_FoldedLarge, 3 * n);
      UErrorCode err = U_ZERO_ERROR;
      int32_t len = u_strFoldCase(pFolded, 3 * n, pUnits, n, U_FOLD_CASE_DEFAULT, &err);
      if (U_FAILURE(err)) ThrowException("Case folding failed (%s)", u_errorName(err));
      m_pText = pFolded;
      m_nLength = len;
    }
  }
  const UChar* Get() const noexcept { return m_pText; }
  int GetLength() const noexcept { return m_nLength; }

 private:
  static constexpr int kSmall = 128;
  template <int N>
  static UChar* Buffer_(UChar (&small)[N], std::vector<UChar>& large, int n) {
    if (n <= N) return small;
    large.resize(static_cast<size_t>(n));
    return large.data();
  }
  UChar m_Plain[kSmall];
  UChar m_Folded[3 * kSmall];
  std::vector<UChar> m_PlainLarge;
  std::vector<UChar> m_FoldedLarge;
  const UChar* m_pText = nullptr;
  int m_nLength = 0;
};

// UTF-16 text after canonical decomposition, without its nonspacing marks
// (category Mn: accents, and the marks that canonically decompose from
// precomposed letters); on the stack when short.
class TextWithoutMarks {
 public:
  TextWithoutMarks(const UChar* p, int n) {
    m_pText = p;
    m_nLength = n;
    // Nothing below U+00C0 decomposes or is a nonspacing mark.
    bool bPlain = true;
    for (int i = 0; i < n && bPlain; ++i) bPlain = p[i] < 0xC0;
    if (bPlain) return;
    UErrorCode err = U_ZERO_ERROR;
    const UNormalizer2* pNFD = unorm2_getNFDInstance(&err);
    if (U_FAILURE(err)) ThrowException("Normalisation failed (%s)", u_errorName(err));
    UChar* pOut = m_Small;
    int32_t nCapacity = kSmall;
    int32_t len = unorm2_normalize(pNFD, p, n, pOut, nCapacity, &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      err = U_ZERO_ERROR;
      m_Large.resize(static_cast<size_t>(len));
      pOut = m_Large.data();
      len = unorm2_normalize(pNFD, p, n, pOut, len, &err);
    }
    if (U_FAILURE(err)) ThrowException("Normalisation failed (%s)", u_errorName(err));
    int32_t nKept = 0;
    for (int32_t i = 0; i < len;) {
      int32_t nStart = i;
      UChar32 c;
      U16_NEXT(pOut, i, len, c);
      if (u_charType(c) == U_NON_SPACING_MARK) continue;
      while (nStart < i) pOut[nKept++] = pOut[nStart++];
    }
    m_pText = pOut;
    m_nLength = nKept;
  }
  const UChar* Get() const noexcept { return m_pText; }
  int GetLength() const noexcept { return m_nLength; }

 private:
  static constexpr int kSmall = 256;
  UChar m_Small[kSmall];
  std::vector<UChar> m_Large;
  const UChar* m_pText;
  int m_nLength;
};

// A collator's sort key for a text; on the stack when short.
class SortKey {
 public:
  SortKey(const UCollator* c, const UChar* p, int n) {
    m_pKey = m_Small;
    m_nLength = ucol_getSortKey(c, p, n, m_Small, kSmall);
    if (m_nLength > kSmall) {
      m_Large.resize(static_cast<size_t>(m_nLength));
      m_pKey = m_Large.data();
      m_nLength = ucol_getSortKey(c, p, n, m_pKey, m_nLength);
    }
    if (m_nLength <= 0) ThrowException("No sort key for a text of %d units", n);
  }
  // Byte order of the keys, which is the collation order.
  int Compare(const SortKey& other) const noexcept {
    return strings_internal::StrCompare_(reinterpret_cast<const char*>(m_pKey), m_nLength,
                                         reinterpret_cast<const char*>(other.m_pKey), other.m_nLength);
  }

 private:
  static constexpr int kSmall = 512;
  std::uint8_t m_Small[kSmall];
  std::vector<std::uint8_t> m_Large;
  std::uint8_t* m_pKey;
  int32_t m_nLength;
};

// Whether ucol_strcoll may get a shifted comparison wrong: it skips the
// texts' identical prefix (from a safe point inside it), and what follows can
// depend on the prefix (an ignorable after a variable character is ignored as
// well), so that the answer contradicts the collator's own order ("" = "//" =
// "/'" but "//" < "/'"). A prefix of ASCII letters and digits alone holds no
// variable character: comparing after it starts in the state it would reach.
bool PrefixMayMislead(const UChar* a, int na, const UChar* b, int nb) noexcept {
  for (int i = 0, n = na < nb ? na : nb; i < n && a[i] == b[i]; ++i) {
    UChar c = a[i];
    if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'))) return true;
  }
  return false;
}

// Sort keys are built over the whole text, so their order is always an
// order; they cost several comparisons, so they are taken only where the
// prefix could mislead ucol_strcoll.
int Collate(const UCollator* c, bool bShifted, const UChar* a, int na, const UChar* b, int nb) {
  if (bShifted && PrefixMayMislead(a, na, b, nb)) {
    SortKey x(c, a, na), y(c, b, nb);
    int r = x.Compare(y);
    return r < 0 ? -1 : r > 0 ? 1 : 0;
  }
  UCollationResult r = ucol_strcoll(c, a, na, b, nb);
  return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
}

int CompareWithChoice(const Choice& choice, const wchar_t* a, int na, const wchar_t* b, int nb) {
  // Equal units collate equal; a search meets this case at every hit.
  if (na == nb && (na == 0 || std::memcmp(a, b, sizeof(wchar_t) * static_cast<size_t>(na)) == 0)) return 0;
  UText16 x(a, na, choice.m_bFold);
  UText16 y(b, nb, choice.m_bFold);
  int r = Collate(choice.m_pCollator, choice.m_bSortKeys, x.Get(), x.GetLength(), y.Get(), y.GetLength());
  if (r == 0 && choice.m_pWithoutMarks != nullptr) {
    // Equal up to accents and case: what differs beyond them, width and
    // kana type, still counts. The first comparison keeps the letters that
    // are marks (most Indic vowel signs), which differ in their primary
    // weights.
    TextWithoutMarks sx(x.Get(), x.GetLength());
    TextWithoutMarks sy(y.Get(), y.GetLength());
    r = Collate(choice.m_pWithoutMarks, choice.m_bSortKeys, sx.Get(), sx.GetLength(), sy.Get(), sy.GetLength());
  }
  return r;
}

}  // namespace

namespace strings_internal {

int StrCompareIC_(const wchar_t* a, int na, const wchar_t* b, int nb) {
  QUARN_ASSERT_IN(strings_internal::kModule, na >= 0 && nb >= 0);
  return CompareFolded<Replacements::kEqual>(a, na, b, nb);
}

int StrCompareIC_(const char* a, int na, const char* b, int nb) {
  QUARN_ASSERT_IN(strings_internal::kModule, na >= 0 && nb >= 0);
  // Single-byte pages compare byte by byte through a folding table; the
  // others by their UTF-16 text.
  if (const SingleByteTable_* t = GetSingleByteTable_(0)) {
    int n = na < nb ? na : nb;
    for (int i = 0; i < n; ++i) {
      auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
      if (x == y) continue;
      std::uint32_t fx = SingleByteFolded_(t, x), fy = SingleByteFolded_(t, y);
      if (fx != fy) return fx < fy ? -1 : 1;
    }
    return na < nb ? -1 : na > nb ? 1 : 0;
  }
  bool bReplacements = false;
  int r;
  {
    WideText x(a, na), y(b, nb);
    r = CompareFolded<Replacements::kReport>(x.Get(), x.GetLength(), y.Get(), y.GetLength(), nullptr, nullptr,
                                             &bReplacements);
  }
  if (!bReplacements) return r;
  // Both have undecodable bytes (or U+FFFD itself) at one place, which is
  // rare: decode again, keeping where each unit came from.
  WideTextWithSource x(a, na), y(b, nb);
  return CompareFolded<Replacements::kCompareBytes>(x.Get(), x.GetLength(), y.Get(), y.GetLength(), x.GetSource(),
                                                    y.GetSource());
}

int StrCompareEx_(unsigned long lcid, unsigned long flags, const wchar_t* a, int na, const wchar_t* b, int nb) {
  QUARN_ASSERT_IN(strings_internal::kModule, na >= 0 && nb >= 0);
  return CompareWithChoice(t_Choices.Get(lcid, flags), a, na, b, nb);
}

int StrCompareEx_(unsigned long lcid, unsigned long flags, const char* a, int na, const char* b, int nb) {
  QUARN_ASSERT_IN(strings_internal::kModule, na >= 0 && nb >= 0);
  WideText x(a, na), y(b, nb);
  return CompareWithChoice(t_Choices.Get(lcid, flags), x.Get(), x.GetLength(), y.Get(), y.GetLength());
}

const UCollator* CollatorOf_(unsigned long lcid, unsigned long flags) { return t_Choices.Get(lcid, flags).m_pCollator; }

}  // namespace strings_internal

CollationComparer::CollationComparer(unsigned long lcid, unsigned long flags) {
  Choice c = t_Choices.Get(lcid, flags);
  m_pCollator = c.m_pCollator;
  m_pCollatorWithoutMarks = c.m_pWithoutMarks;
  m_bFoldCase = c.m_bFold;
  m_bSortKeys = c.m_bSortKeys;
}

int CollationComparer::Compare(const wchar_t* a, int na, const wchar_t* b, int nb) const {
  QUARN_ASSERT_IN(strings_internal::kModule, na >= 0 && nb >= 0);
  return CompareWithChoice(Choice{static_cast<const UCollator*>(m_pCollator), m_bFoldCase,
                                  static_cast<const UCollator*>(m_pCollatorWithoutMarks), m_bSortKeys},
                           a, na, b, nb);
}

}  // namespace quarn
