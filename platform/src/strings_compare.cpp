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
  std::uint32_t c = detail::Unit_(p[i++]);
  if (c >= 0xD800 && c <= 0xDBFF && i < n) {
    std::uint32_t d = detail::Unit_(p[i]);
    if (d >= 0xDC00 && d <= 0xDFFF) {
      ++i;
      c = 0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00);
    }
  }
  return c;
}

inline std::uint32_t FoldAscii(std::uint32_t c) noexcept { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

int CompareFoldedWide(const wchar_t* a, int na, const wchar_t* b, int nb) noexcept {
  int i = 0, j = 0;
  while (i < na && j < nb) {
    std::uint32_t x = detail::Unit_(a[i]), y = detail::Unit_(b[j]);
    // Equal units need no folding, unless a lead surrogate: the pairs'
    // trails may still fold alike.
    if (x == y && (x < 0xD800 || x > 0xDBFF)) {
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
      x = static_cast<std::uint32_t>(u_foldCase(static_cast<UChar32>(NextCodePoint(a, na, i)), U_FOLD_CASE_DEFAULT));
      y = static_cast<std::uint32_t>(u_foldCase(static_cast<UChar32>(NextCodePoint(b, nb, j)), U_FOLD_CASE_DEFAULT));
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
    QUARN_STRINGS_ASSERT_(n >= 0);
    QUARN_STRINGS_ASSERT_(p != nullptr || n == 0);
    wchar_t* pDst = m_Small;
    if (n > kSmall) {
      m_Large.resize(static_cast<size_t>(n));
      pDst = m_Large.data();
    }
    m_nLength = n == 0 ? 0 : detail::ConvertCP_(0, p, n, pDst);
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

// ---------------------------------------------------------------------------
// Collators.

// Variants of one locale's collator, chosen by the comparison flags.
enum : unsigned {
  kVariantWordSort = 1,       // no SORT_STRINGSORT: hyphen and apostrophe weigh little
  kVariantIgnoreNonSpace = 2, // NORM_IGNORENONSPACE: accents ignored
  kVariantIgnoreSymbols = 4,  // NORM_IGNORESYMBOLS: punctuation and spaces ignored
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
  if (U_FAILURE(err) || base == nullptr) ThrowException("No collation for locale %s (%s)", locale.c_str(), u_errorName(err));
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
};

Choice MakeChoice(unsigned long lcid, unsigned long flags) {
  unsigned nVariant = 0;
  if ((flags & SORT_STRINGSORT) == 0) nVariant |= kVariantWordSort;
  if (flags & NORM_IGNORENONSPACE) nVariant |= kVariantIgnoreNonSpace;
  if (flags & NORM_IGNORESYMBOLS) nVariant |= kVariantIgnoreSymbols;
  return Choice{GetCollator(LocaleOfLcid(lcid), nVariant), (flags & NORM_IGNORECASE) != 0};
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
    QUARN_STRINGS_ASSERT_(n >= 0);
    QUARN_STRINGS_ASSERT_(p != nullptr || n == 0);
    UChar* pUnits = Buffer_(m_Plain, m_PlainLarge, n);
    std::uint32_t nAll = 0;
    for (int i = 0; i < n; ++i) {
      auto u = static_cast<std::uint32_t>(p[i]);
      nAll |= u;
      pUnits[i] = u <= 0xFFFF ? static_cast<UChar>(u) : UChar(0xFFFD);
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

int CompareWithChoice(const Choice& choice, const wchar_t* a, int na, const wchar_t* b, int nb) {
  // Equal units collate equal; a search meets this case at every hit.
  if (na == nb && (na == 0 || std::memcmp(a, b, sizeof(wchar_t) * static_cast<size_t>(na)) == 0)) return 0;
  UText16 x(a, na, choice.m_bFold);
  UText16 y(b, nb, choice.m_bFold);
  UCollationResult r = ucol_strcoll(choice.m_pCollator, x.Get(), x.GetLength(), y.Get(), y.GetLength());
  return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
}

}  // namespace

namespace detail {

int StrCompareIC_(const wchar_t* a, int na, const wchar_t* b, int nb) {
  QUARN_STRINGS_ASSERT_(na >= 0 && nb >= 0);
  return CompareFoldedWide(a, na, b, nb);
}

int StrCompareIC_(const char* a, int na, const char* b, int nb) {
  QUARN_STRINGS_ASSERT_(na >= 0 && nb >= 0);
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
  WideText x(a, na), y(b, nb);
  return CompareFoldedWide(x.Get(), x.GetLength(), y.Get(), y.GetLength());
}

int StrCompareEx_(unsigned long lcid, unsigned long flags, const wchar_t* a, int na, const wchar_t* b, int nb) {
  QUARN_STRINGS_ASSERT_(na >= 0 && nb >= 0);
  return CompareWithChoice(t_Choices.Get(lcid, flags), a, na, b, nb);
}

int StrCompareEx_(unsigned long lcid, unsigned long flags, const char* a, int na, const char* b, int nb) {
  QUARN_STRINGS_ASSERT_(na >= 0 && nb >= 0);
  WideText x(a, na), y(b, nb);
  return CompareWithChoice(t_Choices.Get(lcid, flags), x.Get(), x.GetLength(), y.Get(), y.GetLength());
}

}  // namespace detail

CollationComparer::CollationComparer(unsigned long lcid, unsigned long flags) {
  Choice c = t_Choices.Get(lcid, flags);
  m_pCollator = c.m_pCollator;
  m_bFoldCase = c.m_bFold;
}

int CollationComparer::Compare(const wchar_t* a, int na, const wchar_t* b, int nb) const {
  QUARN_STRINGS_ASSERT_(na >= 0 && nb >= 0);
  return CompareWithChoice(Choice{static_cast<const UCollator*>(m_pCollator), m_bFoldCase}, a, na, b, nb);
}

}  // namespace quarn
