// Code-page conversion between Windows code pages and UTF-16.
//
// ICU does the work. Windows' best-fit mapping is not done: a character a
// page cannot represent becomes '?' (U+0100 gives '?' in 1252, where
// Windows gives 'A'). Otherwise these corrections make the results those of
// Windows:
// - '?' is the substitution byte on every page but UTF-8 (ICU uses 1A on
//   many single-byte pages);
// - our own from-Unicode callback, because ICU's callbacks silently drop
//   unassigned default-ignorable characters (U+200B ...);
// - one '?' per UTF-16 unit of an unrepresentable supplementary character,
//   as Windows converts unit by unit;
// - 932: ICU swaps the control codes 1A, 1C and 7F (an IBM convention) and
//   encodes U+F86F one way; the lone bytes 80, A0, FD, FE, FF decode as
//   Windows does (U+0080, U+F8F0..U+F8F3) and encode back.
//
// Converters cost 0.3-0.6 us to open, so each thread keeps its own, one
// per code page; conversions from destructors that run after the thread's
// cache is gone open a converter each. Single-byte pages use tables built
// once from ICU's own output (same results, about twice as fast), and so do
// the double-byte pages once they have converted enough text to repay
// building theirs; well-formed UTF-8 and UTF-16 convert without ICU up to
// the first element it must handle.
#include "quarn/platform/strings.h"

#include "strings_internal.h"

#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>
#include <unicode/uset.h>

#if defined(__SSE2__)
#  include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace quarn {

namespace {

struct PageDef {
  unsigned m_nCodePage;
  const char* m_pIcuName;
  bool m_bSingleByte;
};

constexpr PageDef kPages[] = {
    {874, "windows-874-2000", true},
    {932, "windows-932", false},
    {936, "windows-936-2000", false},
    {949, "windows-949-2000", false},
    {950, "windows-950-2000", false},
    {1250, "windows-1250", true},
    {1251, "windows-1251", true},
    {1252, "windows-1252", true},
    {1253, "windows-1253", true},
    {1254, "windows-1254", true},
    {1255, "windows-1255", true},
    {1256, "windows-1256", true},
    {1257, "windows-1257", true},
    {1258, "windows-1258", true},
    {28591, "ISO-8859-1", true},
    {28592, "ISO-8859-2", true},
    {28593, "ISO-8859-3", true},
    {28594, "ISO-8859-4", true},
    {28595, "ISO-8859-5", true},
    {28596, "ISO-8859-6", true},
    {28597, "ISO-8859-7", true},
    {28598, "ISO-8859-8", true},
    {28599, "ISO-8859-9", true},
    {28603, "ISO-8859-13", true},
    {28605, "ISO-8859-15", true},
    {65001, "UTF-8", false},
    // The DOS and Mac character sets of RTF's \pc, \pca and \mac.
    {437, "ibm-437_P100-1995", true},
    {850, "ibm-850_P100-1995", true},
    {10000, "macos-0_2-10.2", true},
};
constexpr int kPageCount = static_cast<int>(sizeof(kPages) / sizeof(kPages[0]));
constexpr unsigned kUtf8 = 65001;

std::atomic<unsigned> g_nDefaultAnsiCodePage{1252};

// The pages by number, for a lookup in a few steps: every conversion looks
// its page up, twice, and for short texts that walk showed.
struct PageIndex {
  unsigned m_nCodePage;
  int m_nPage;
};
constexpr std::array<PageIndex, kPageCount> kPagesByNumber = [] {
  std::array<PageIndex, kPageCount> a{};
  for (int i = 0; i < kPageCount; ++i) a[static_cast<size_t>(i)] = {kPages[i].m_nCodePage, i};
  std::sort(a.begin(), a.end(), [](const PageIndex& x, const PageIndex& y) { return x.m_nCodePage < y.m_nCodePage; });
  return a;
}();

int FindPage(unsigned nCodePage) noexcept {
  const auto it = std::lower_bound(kPagesByNumber.begin(), kPagesByNumber.end(), nCodePage,
                                   [](const PageIndex& x, unsigned cp) { return x.m_nCodePage < cp; });
  return it != kPagesByNumber.end() && it->m_nCodePage == nCodePage ? it->m_nPage : -1;
}

// The page index of a code page, 0 meaning the default ANSI code page.
int ResolvePage(unsigned nCodePage) {
  if (nCodePage == 0) nCodePage = g_nDefaultAnsiCodePage.load(std::memory_order_relaxed);
  int i = FindPage(nCodePage);
  if (i < 0) ThrowException("Code page %u is not supported", nCodePage);
  return i;
}

// Context of the callbacks: tells 932 apart.
struct CallbackContext {
  bool m_b932;
  bool m_bUtf8;
};
constexpr CallbackContext kContextPlain{false, false};
constexpr CallbackContext kContext932{true, false};
constexpr CallbackContext kContextUtf8{false, true};

void U_CALLCONV FromUnicodeCallback(const void* pContext, UConverterFromUnicodeArgs* pArgs, const UChar* pUnits,
                                    int32_t nUnits, UChar32 cp, UConverterCallbackReason reason, UErrorCode* pErr) {
  if (reason > UCNV_IRREGULAR) return;  // reset, close, clone
  const auto* ctx = static_cast<const CallbackContext*>(pContext);
  *pErr = U_ZERO_ERROR;
  (void)pUnits;
  if (ctx->m_b932) {
    char c = 0;
    if (cp == 0x80) c = char(0x80);
    if (cp >= 0xF8F0 && cp <= 0xF8F3) c = cp == 0xF8F0 ? char(0xA0) : char(0xFD + (cp - 0xF8F1));
    if (c != 0) {
      ucnv_cbFromUWriteBytes(pArgs, &c, 1, 0, pErr);
      return;
    }
  }
  ucnv_cbFromUWriteSub(pArgs, 0, pErr);
  if (!ctx->m_bUtf8 && nUnits == 2 && U_SUCCESS(*pErr)) ucnv_cbFromUWriteSub(pArgs, 0, pErr);
}

void U_CALLCONV ToUnicodeCallback(const void* pContext, UConverterToUnicodeArgs* pArgs, const char* pBytes,
                                  int32_t nBytes, UConverterCallbackReason reason, UErrorCode* pErr) {
  if (reason > UCNV_IRREGULAR) return;
  const auto* ctx = static_cast<const CallbackContext*>(pContext);
  *pErr = U_ZERO_ERROR;
  UChar c = 0xFFFD;
  if (ctx->m_b932 && nBytes == 1) {
    switch (static_cast<unsigned char>(pBytes[0])) {
      case 0x80:
        c = 0x0080;
        break;
      case 0xA0:
        c = 0xF8F0;
        break;
      case 0xFD:
        c = 0xF8F1;
        break;
      case 0xFE:
        c = 0xF8F2;
        break;
      case 0xFF:
        c = 0xF8F3;
        break;
      default:
        break;
    }
  }
  ucnv_cbToUWriteUChars(pArgs, &c, 1, 0, pErr);
}

UConverter* OpenConverter(int nPage) {
  const PageDef& def = kPages[nPage];
  UErrorCode err = U_ZERO_ERROR;
  UConverter* c = ucnv_open(def.m_pIcuName, &err);
  if (U_FAILURE(err) || c == nullptr)
    ThrowException("Code page %u cannot be opened (%s)", def.m_nCodePage, u_errorName(err));
  const CallbackContext* ctx = def.m_nCodePage == 932     ? &kContext932
                               : def.m_nCodePage == kUtf8 ? &kContextUtf8
                                                          : &kContextPlain;
  if (def.m_nCodePage != kUtf8) ucnv_setSubstChars(c, "?", 1, &err);
  ucnv_setFromUCallBack(c, FromUnicodeCallback, ctx, nullptr, nullptr, &err);
  ucnv_setToUCallBack(c, ToUnicodeCallback, ctx, nullptr, nullptr, &err);
  if (U_FAILURE(err)) {
    ucnv_close(c);
    ThrowException("Code page %u cannot be set up (%s)", def.m_nCodePage, u_errorName(err));
  }
  return c;
}

// Set once this thread's converter cache is destroyed. Trivially
// destructible, so it stays readable for the rest of the thread, when the
// destructors of later objects (other thread_local objects, and on the main
// thread the global ones, which run after the thread_local ones) may still
// convert.
thread_local bool t_bConvertersGone = false;

// One converter per code page and thread, closed when the thread ends.
struct ConverterCache {
  UConverter* m_pConverters[kPageCount] = {};
  ~ConverterCache() {
    t_bConvertersGone = true;
    for (UConverter*& c : m_pConverters) {
      if (c != nullptr) ucnv_close(c);
      c = nullptr;
    }
  }
  UConverter* Get(int nPage) {
    UConverter*& c = m_pConverters[nPage];
    if (c == nullptr) c = OpenConverter(nPage);
    ucnv_reset(c);
    return c;
  }
};

thread_local ConverterCache t_Converters;

// The converter of a code page for one conversion: the thread's cached one,
// or, once the cache is gone, one opened for this conversion alone.
class ConverterLease {
 public:
  explicit ConverterLease(int nPage)
      : m_bOwned(t_bConvertersGone), m_pConverter(m_bOwned ? OpenConverter(nPage) : t_Converters.Get(nPage)) {}
  ~ConverterLease() {
    if (m_bOwned) ucnv_close(m_pConverter);
  }
  ConverterLease(const ConverterLease&) = delete;
  ConverterLease& operator=(const ConverterLease&) = delete;
  UConverter* Get() const noexcept { return m_pConverter; }

 private:
  bool m_bOwned;
  UConverter* m_pConverter;
};

// 932's control code swap, undone after decoding and before encoding.
inline UChar Fix932Decoded(UChar c) noexcept {
  switch (c) {
    case 0x001C:
      return 0x001A;
    case 0x007F:
      return 0x001C;
    case 0x001A:
      return 0x007F;
    default:
      return c;
  }
}

// The same as selects that the compiler turns into vector code, for the
// loops over a converter's whole buffer; before encoding, U+F86F also
// becomes '?' (ICU encodes it one way only, to 8782).
inline std::uint32_t Fix932DecodedFlat(std::uint32_t c) noexcept {
  std::uint32_t r = c == 0x001C ? 0x001A : c;
  r = c == 0x007F ? 0x001C : r;
  return c == 0x001A ? 0x007F : r;
}
inline std::uint32_t Fix932ToEncodeFlat(std::uint32_t c) noexcept {
  std::uint32_t r = c == 0x001A ? 0x001C : c;
  r = c == 0x001C ? 0x007F : r;
  r = c == 0x007F ? 0x001A : r;
  return c == 0xF86F ? std::uint32_t{u'?'} : r;
}

// A wide element outside UTF-16 cannot be text; it converts as an
// unrepresentable character.
inline UChar ToUChar(wchar_t c) noexcept { return static_cast<UChar>(strings_internal::Utf16Unit_(c)); }

}  // namespace

// The table of a single-byte page, built from ICU's output with the fixes.
struct SingleByteTable_ {
  char16_t m_ToUnicode[256];
  std::uint32_t m_Folded[256];  // simple case folding of each byte's character
  // Built on the first conversion to the page: encoding every code point
  // costs far more than decoding 256 bytes, and most programs only decode.
  std::atomic<const unsigned char*> m_pFromUnicode{nullptr};
  std::unique_ptr<unsigned char[]> m_FromUnicode;
};

namespace {

std::atomic<SingleByteTable_*> g_Tables[kPageCount];
std::mutex g_TablesMutex;

// Where ICU's DOS and Mac tables differ from Windows': 437 and 850 swap
// the control bytes 1A, 1C and 7F by the IBM convention (Windows keeps
// them); 437 has Greek mu at E6 (Windows: the micro sign); 10000 has the
// euro sign at DB and Greek omega at BD (Windows: U+00A4 and the ohm sign).
// The characters ICU had there still encode to the same bytes.
void PatchDecoded(unsigned nCodePage, UChar* decoded) noexcept {
  if (nCodePage == 437 || nCodePage == 850) {
    decoded[0x1A] = 0x1A;
    decoded[0x1C] = 0x1C;
    decoded[0x7F] = 0x7F;
  }
  if (nCodePage == 437) decoded[0xE6] = 0xB5;
  if (nCodePage == 10000) {
    decoded[0xDB] = 0xA4;
    decoded[0xBD] = 0x2126;
  }
}
void PatchEncoded(unsigned nCodePage, unsigned char* fromUnicode) noexcept {
  if (nCodePage == 437 || nCodePage == 850) {
    for (int b : {0x1A, 0x1C, 0x7F}) fromUnicode[b] = static_cast<unsigned char>(b);
  }
  if (nCodePage == 437) fromUnicode[0xB5] = 0xE6;
  if (nCodePage == 10000) {
    fromUnicode[0x20AC] = '?';
    fromUnicode[0xA4] = 0xDB;
    fromUnicode[0x2126] = 0xBD;
  }
}

void BuildTable(int nPage, SingleByteTable_& t) {
  ConverterLease lease(nPage);
  UConverter* c = lease.Get();
  UErrorCode err = U_ZERO_ERROR;
  char bytes[256];
  for (int i = 0; i < 256; ++i) bytes[i] = static_cast<char>(i);
  UChar decoded[512];
  int32_t n = ucnv_toUChars(c, decoded, 512, bytes, 256, &err);
  if (U_FAILURE(err) || n != 256) {
    for (int i = 0; i < 256; ++i) {
      err = U_ZERO_ERROR;
      ucnv_reset(c);
      UChar one[4];
      int32_t k = ucnv_toUChars(c, one, 4, bytes + i, 1, &err);
      decoded[i] = U_SUCCESS(err) && k == 1 ? one[0] : UChar(0xFFFD);
    }
  }
  PatchDecoded(kPages[nPage].m_nCodePage, decoded);
  for (int i = 0; i < 256; ++i) {
    t.m_ToUnicode[i] = decoded[i];
    // Undecodable bytes all decode to U+FFFD; each folds to a value of its
    // own above every code point, so that different ones stay different.
    t.m_Folded[i] = decoded[i] == 0xFFFD ? 0x110000u + static_cast<std::uint32_t>(i)
                                         : static_cast<std::uint32_t>(u_foldCase(decoded[i], U_FOLD_CASE_DEFAULT));
  }
}

void BuildFromUnicode(int nPage, SingleByteTable_& t) {
  ConverterLease lease(nPage);
  UConverter* c = lease.Get();
  UErrorCode err = U_ZERO_ERROR;
  int32_t n = 0;
  t.m_FromUnicode.reset(new unsigned char[65536]);

  // Every BMP code point but the surrogates in one call: a single-byte page
  // writes exactly one byte for each.
  std::vector<UChar> all;
  all.reserve(65536 - 2048);
  for (std::uint32_t u = 0; u < 0x10000; ++u)
    if (u < 0xD800 || u > 0xDFFF) all.push_back(static_cast<UChar>(u));
  std::vector<char> out(all.size() + 16);
  ucnv_reset(c);
  err = U_ZERO_ERROR;
  n = ucnv_fromUChars(c, out.data(), static_cast<int32_t>(out.size()), all.data(), static_cast<int32_t>(all.size()),
                      &err);
  bool bBulk = U_SUCCESS(err) && n == static_cast<int32_t>(all.size());
  std::size_t k = 0;
  for (std::uint32_t u = 0; u < 0x10000; ++u) {
    if (u >= 0xD800 && u <= 0xDFFF) {
      t.m_FromUnicode[u] = '?';
      continue;
    }
    if (bBulk) {
      t.m_FromUnicode[u] = static_cast<unsigned char>(out[k++]);
    } else {
      UChar one = static_cast<UChar>(u);
      char b[8];
      ucnv_reset(c);
      err = U_ZERO_ERROR;
      int32_t m = ucnv_fromUChars(c, b, 8, &one, 1, &err);
      t.m_FromUnicode[u] = U_SUCCESS(err) && m == 1 ? static_cast<unsigned char>(b[0]) : '?';
    }
  }
  PatchEncoded(kPages[nPage].m_nCodePage, t.m_FromUnicode.get());
  t.m_pFromUnicode.store(t.m_FromUnicode.get(), std::memory_order_release);
}

// The encoding table of a single-byte page, built on first use.
const unsigned char* FromUnicodeOf(const SingleByteTable_* t, int nPage) {
  const unsigned char* p = t->m_pFromUnicode.load(std::memory_order_acquire);
  if (p != nullptr) return p;
  std::lock_guard<std::mutex> lock(g_TablesMutex);
  p = t->m_pFromUnicode.load(std::memory_order_relaxed);
  if (p == nullptr) {
    SingleByteTable_* pMutable = g_Tables[nPage].load(std::memory_order_relaxed);
    BuildFromUnicode(nPage, *pMutable);
    p = pMutable->m_pFromUnicode.load(std::memory_order_relaxed);
  }
  return p;
}

// The page of a conversion, after the checks of its source.
template <class C>
int ResolveSourcePage(unsigned nCodePage, const C* pSrc, int nSrc) {
  QUARN_ASSERT_IN(strings_internal::kModule, nSrc >= 0);
  QUARN_ASSERT_IN(strings_internal::kModule, pSrc != nullptr || nSrc == 0);
  return ResolvePage(nCodePage);
}

// The length of the leading run of a multi-byte page's text that converts
// unit for unit: plain ASCII is the same on every such page but 932's
// control codes, and no character of theirs starts with an ASCII byte.
// Wide text counts units as they are (a value above 0xFFFF is not ASCII).
template <class C>
int AsciiPrefixLength(const C* p, int n, bool b932) noexcept {
  int i = 0;
  for (; i < n; ++i) {
    std::uint32_t u;
    if constexpr (sizeof(C) == 1) {
      u = static_cast<unsigned char>(p[i]);
    } else {
      u = static_cast<std::uint32_t>(p[i]);
    }
    if (u >= 0x80 || (b932 && (u == 0x1A || u == 0x1C || u == 0x7F))) break;
  }
  return i;
}

#if defined(__SSE2__)
// Sixteen bytes as units, written whatever they are: the caller keeps those
// below 80 and overwrites the rest.
template <class D>
inline void StoreWidened(const unsigned char* s, D* d) noexcept {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
  const __m128i zero = _mm_setzero_si128();
  const __m128i lo = _mm_unpacklo_epi8(v, zero), hi = _mm_unpackhi_epi8(v, zero);
  auto* p = reinterpret_cast<__m128i*>(d);
  if constexpr (sizeof(D) == 4) {
    _mm_storeu_si128(p, _mm_unpacklo_epi16(lo, zero));
    _mm_storeu_si128(p + 1, _mm_unpackhi_epi16(lo, zero));
    _mm_storeu_si128(p + 2, _mm_unpacklo_epi16(hi, zero));
    _mm_storeu_si128(p + 3, _mm_unpackhi_epi16(hi, zero));
  } else {
    static_assert(sizeof(D) == 2);
    _mm_storeu_si128(p, lo);
    _mm_storeu_si128(p + 1, hi);
  }
}

// Sixteen units as bytes, likewise: right for the units below 80.
inline void StoreNarrowed(const wchar_t* s, char* d) noexcept {
  const auto* p = reinterpret_cast<const __m128i*>(s);
  __m128i v;
  if constexpr (sizeof(wchar_t) == 4) {
    v = _mm_packus_epi16(_mm_packs_epi32(_mm_loadu_si128(p), _mm_loadu_si128(p + 1)),
                         _mm_packs_epi32(_mm_loadu_si128(p + 2), _mm_loadu_si128(p + 3)));
  } else {
    v = _mm_packus_epi16(_mm_loadu_si128(p), _mm_loadu_si128(p + 1));
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d), v);
}

// Bit k set: unit k of the sixteen at s is 80 or above.
inline std::uint64_t NonAsciiBits(const wchar_t* s) noexcept {
  const auto* p = reinterpret_cast<const __m128i*>(s);
  const __m128i zero = _mm_setzero_si128();
  __m128i ascii;
  if constexpr (sizeof(wchar_t) == 4) {
    const __m128i high = _mm_set1_epi32(~0x7F);
    auto test = [&](int k) { return _mm_cmpeq_epi32(_mm_and_si128(_mm_loadu_si128(p + k), high), zero); };
    ascii = _mm_packs_epi16(_mm_packs_epi32(test(0), test(1)), _mm_packs_epi32(test(2), test(3)));
  } else {
    const __m128i high = _mm_set1_epi16(~0x7F);
    auto test = [&](int k) { return _mm_cmpeq_epi16(_mm_and_si128(_mm_loadu_si128(p + k), high), zero); };
    ascii = _mm_packs_epi16(test(0), test(1));
  }
  return ~static_cast<std::uint64_t>(_mm_movemask_epi8(ascii)) & 0xFFFF;
}

// Texts are walked in windows of 64 elements whose high and lead elements
// are known as bit masks, so that the position moves by bit arithmetic and
// the table reads stay off its path; an ASCII run is written sixteen at a
// time, past its end too (the room the result may take holds that). A
// window is left once 48 of its elements are behind, so that a character
// begun in it ends in it and the stores stay in the text.
constexpr int kWindow = 64, kWindowUsed = 48, kWindowRoom = kWindow + 16;
#endif

// UTF-8 without ICU while the text is well formed: each character converts
// on its own, so the converter, in its initial state, takes over unchanged
// at the first unit or byte that needs its handling (a lone surrogate, an
// element beyond UTF-16, an ill-formed or truncated sequence).

// One character from p[i], its bytes written at pDst[o] unless pDst is
// null; false, with nothing taken, where the converter must take over.
inline bool Utf8FromWideStep(const wchar_t* p, int n, char* pDst, int& i, int& o) noexcept {
  const auto u = static_cast<std::uint32_t>(p[i]);
  if (u < 0x80) {
    if (pDst != nullptr) pDst[o] = static_cast<char>(u);
    ++o;
    ++i;
  } else if (u < 0x800) {
    if (pDst != nullptr) {
      pDst[o] = static_cast<char>(0xC0 | (u >> 6));
      pDst[o + 1] = static_cast<char>(0x80 | (u & 0x3F));
    }
    o += 2;
    ++i;
  } else if (u < 0xD800 || (u > 0xDFFF && u <= 0xFFFF)) {
    if (pDst != nullptr) {
      pDst[o] = static_cast<char>(0xE0 | (u >> 12));
      pDst[o + 1] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      pDst[o + 2] = static_cast<char>(0x80 | (u & 0x3F));
    }
    o += 3;
    ++i;
  } else if (u <= 0xDBFF && i + 1 < n && static_cast<std::uint32_t>(p[i + 1]) - 0xDC00u < 0x400u) {
    const std::uint32_t c = 0x10000 + ((u - 0xD800) << 10) + (static_cast<std::uint32_t>(p[i + 1]) - 0xDC00);
    if (pDst != nullptr) {
      pDst[o] = static_cast<char>(0xF0 | (c >> 18));
      pDst[o + 1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      pDst[o + 2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      pDst[o + 3] = static_cast<char>(0x80 | (c & 0x3F));
    }
    o += 4;
    i += 2;
  } else {
    return false;
  }
  return true;
}

// Returns how much of the source was converted; nOut receives the output
// length, written to pDst unless it is null.
int Utf8FromWidePrefix(const wchar_t* p, int n, char* pDst, int& nOut) noexcept {
  int i = 0, o = 0;
#if defined(__SSE2__)
  if (pDst != nullptr) {
    while (i + kWindowRoom <= n) {
      std::uint64_t high = 0;
      for (int k = 0; k < kWindow / 16; ++k) high |= NonAsciiBits(p + i + 16 * k) << (16 * k);
      const int nBase = i;
      for (;;) {
        const std::uint64_t rest = high >> (i - nBase);
        const int r = rest == 0 ? kWindow - (i - nBase) : __builtin_ctzll(rest);
        StoreNarrowed(p + i, pDst + o);
        for (int k = 16; k < r; k += 16) StoreNarrowed(p + i + k, pDst + o + k);
        i += r;
        o += r;
        if (i - nBase >= kWindowUsed) break;
        if (!Utf8FromWideStep(p, n, pDst, i, o)) {
          nOut = o;
          return i;
        }
      }
    }
  }
#endif
  while (i < n && Utf8FromWideStep(p, n, pDst, i, o)) {
  }
  nOut = o;
  return i;
}

// One character from the bytes at p[i], its unit or units written at
// pDst[o] unless pDst is null; false, with nothing taken, where the
// converter must take over.
inline bool Utf8ToWideStep(const unsigned char* p, int n, wchar_t* pDst, int& i, int& o) noexcept {
  auto cont = [p](int k) { return (p[k] & 0xC0) == 0x80; };
  const std::uint32_t b = p[i];
  if (b < 0x80) {
    if (pDst != nullptr) pDst[o] = static_cast<wchar_t>(b);
    ++o;
    ++i;
  } else if (b >= 0xC2 && b <= 0xDF) {
    if (i + 1 >= n || !cont(i + 1)) return false;
    if (pDst != nullptr) pDst[o] = static_cast<wchar_t>(((b & 0x1F) << 6) | (p[i + 1] & 0x3F));
    ++o;
    i += 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    if (i + 2 >= n || !cont(i + 1) || !cont(i + 2)) return false;
    const std::uint32_t b1 = p[i + 1];
    if ((b == 0xE0 && b1 < 0xA0) || (b == 0xED && b1 > 0x9F)) return false;  // overlong, surrogate
    if (pDst != nullptr) pDst[o] = static_cast<wchar_t>(((b & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (p[i + 2] & 0x3F));
    ++o;
    i += 3;
  } else if (b >= 0xF0 && b <= 0xF4) {
    if (i + 3 >= n || !cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return false;
    const std::uint32_t b1 = p[i + 1];
    if ((b == 0xF0 && b1 < 0x90) || (b == 0xF4 && b1 > 0x8F)) return false;  // overlong, beyond U+10FFFF
    const std::uint32_t c = ((b & 0x07) << 18) | ((b1 & 0x3F) << 12) | ((p[i + 2] & 0x3F) << 6) | (p[i + 3] & 0x3F);
    if (pDst != nullptr) {
      pDst[o] = static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
      pDst[o + 1] = static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
    o += 2;
    i += 4;
  } else {
    return false;
  }
  return true;
}

// As Utf8FromWidePrefix, the other way.
int Utf8ToWidePrefix(const char* pSrc, int n, wchar_t* pDst, int& nOut) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(pSrc);
  int i = 0, o = 0;
#if defined(__SSE2__)
  if (pDst != nullptr) {
    while (i + kWindowRoom <= n) {
      std::uint64_t high = 0;
      for (int k = 0; k < kWindow / 16; ++k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 16 * k));
        high |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(v))) << (16 * k);
      }
      const int nBase = i;
      for (;;) {
        const std::uint64_t rest = high >> (i - nBase);
        const int r = rest == 0 ? kWindow - (i - nBase) : __builtin_ctzll(rest);
        StoreWidened(p + i, pDst + o);
        for (int k = 16; k < r; k += 16) StoreWidened(p + i + k, pDst + o + k);
        i += r;
        o += r;
        if (i - nBase >= kWindowUsed) break;
        if (!Utf8ToWideStep(p, n, pDst, i, o)) {
          nOut = o;
          return i;
        }
      }
    }
  }
#endif
  while (i < n && Utf8ToWideStep(p, n, pDst, i, o)) {
  }
  nOut = o;
  return i;
}

// ---------------------------------------------------------------------------
// Double-byte pages (932, 936, 949, 950) by tables built once from the
// converter's own results, the corrections above included, so that the
// output stays the converter's byte for byte. A page gets tables only when
// the converter's behaviour is that of a plain double-byte page: at most two
// bytes a character, no mapping of several code points, none beyond the
// BMP, each byte pair decoded the same wherever it stands. Otherwise (and
// for every element the tables do not cover) the converter does the work.

constexpr std::uint32_t kTrailKept = 0x10000;  // the byte after the lead begins the next character

struct DoubleByteDecoding {
  // The unit of a byte that is no lead byte, and of a lead byte at the end
  // of the text.
  char16_t m_Single[256];
  // The row of a lead byte's pairs, 0 (a row of zeros) for other bytes.
  std::uint16_t m_LeadRow[256];
  // Per lead byte and following byte: the unit, with kTrailKept when only
  // the lead byte was taken.
  std::vector<std::uint32_t> m_Pairs;
  bool m_bAsciiSame;  // 00-7F decode to themselves
  // The lead bytes as at most two ranges [first, first + span] for the
  // vector test, or none.
  int m_nLeadRanges;
  unsigned char m_LeadFirst[2];
  unsigned char m_LeadSpan[2];
};

struct DoubleByteEncoding {
  // Per BMP unit: the byte (below 100), else lead byte * 256 + trail byte.
  std::unique_ptr<std::uint16_t[]> m_ToPage;
  bool m_bAsciiSame;
};

// Null while not built; the address of kNoDecoding or kNoEncoding when the
// page has none.
std::atomic<const DoubleByteDecoding*> g_DoubleByteDecodings[kPageCount];
std::atomic<const DoubleByteEncoding*> g_DoubleByteEncodings[kPageCount];
const DoubleByteDecoding kNoDecoding{};
const DoubleByteEncoding kNoEncoding{};

// Building a page's tables costs some milliseconds (the converter takes
// every byte pair, every BMP unit), what the converter needs for about a
// megabyte of text; so a page's tables are built once it has converted a
// quarter of that without them, in one call or in many: a program that
// converts a few short strings never pays for them.
constexpr std::int64_t kTablesRepaid = std::int64_t{1} << 18;
std::atomic<std::int64_t> g_nDecodedWithout[kPageCount];
std::atomic<std::int64_t> g_nEncodedWithout[kPageCount];

bool IsDoubleBytePage(int nPage) noexcept {
  const unsigned cp = kPages[nPage].m_nCodePage;
  return cp == 932 || cp == 936 || cp == 949 || cp == 950;
}

// Whether the converter is a plain double-byte one (see above).
bool IsPlainDoubleByte(UConverter* c) {
  if (ucnv_getMaxCharSize(c) != 2) return false;
  UErrorCode err = U_ZERO_ERROR;
  USet* pSet = uset_openEmpty();
  ucnv_getUnicodeSet(c, pSet, UCNV_ROUNDTRIP_AND_FALLBACK_SET, &err);
  USet* pBeyond = uset_open(0x10000, 0x10FFFF);
  bool bPlain = U_SUCCESS(err) && uset_containsNone(pSet, pBeyond);
  uset_close(pBeyond);
  for (int32_t k = uset_getItemCount(pSet) - 1; bPlain && k >= 0; --k) {
    UChar32 first = 0, last = 0;
    UChar text[8];
    err = U_ZERO_ERROR;
    if (uset_getItem(pSet, k, &first, &last, text, 8, &err) != 0) bPlain = false;  // a string
  }
  uset_close(pSet);
  return bPlain;
}

// Decodes bytes through the converter with the corrections; units and the
// offset of each unit's first byte. False if it fails.
bool DecodeWithConverter(int nPage, UConverter* c, const char* pBytes, int nBytes, std::vector<UChar>& units,
                         std::vector<int32_t>& offsets) {
  units.assign(static_cast<size_t>(nBytes) + 1, 0);
  offsets.assign(static_cast<size_t>(nBytes) + 1, -1);
  ucnv_resetToUnicode(c);
  UChar* t = units.data();
  const char* s = pBytes;
  UErrorCode err = U_ZERO_ERROR;
  ucnv_toUnicode(c, &t, units.data() + units.size(), &s, pBytes + nBytes, offsets.data(), TRUE, &err);
  if (U_FAILURE(err)) return false;
  units.resize(static_cast<size_t>(t - units.data()));
  offsets.resize(units.size());
  if (kPages[nPage].m_nCodePage == 932)
    for (UChar& u : units) u = static_cast<UChar>(Fix932DecodedFlat(u));
  return true;
}

// The row of a lead byte from one conversion of lead, trail, separator for
// every trail byte; false if the result does not split that way.
bool DecodeRowAtOnce(int nPage, UConverter* c, const DoubleByteDecoding& d, int lead, int nSeparator,
                     std::uint32_t* pRow, std::vector<UChar>& units, std::vector<int32_t>& offsets) {
  char bytes[3 * 256];
  for (int trail = 0; trail < 256; ++trail) {
    bytes[3 * trail] = static_cast<char>(lead);
    bytes[3 * trail + 1] = static_cast<char>(trail);
    bytes[3 * trail + 2] = static_cast<char>(nSeparator);
  }
  if (!DecodeWithConverter(nPage, c, bytes, 3 * 256, units, offsets)) return false;
  size_t j = 0;
  const size_t n = units.size();
  for (int trail = 0; trail < 256; ++trail) {
    const int32_t nBase = 3 * trail;
    if (j >= n || offsets[j] != nBase) return false;
    std::uint32_t e = units[j++];
    if (j < n && offsets[j] == nBase + 1) {
      if (units[j++] != d.m_Single[trail]) return false;
      e |= kTrailKept;
    }
    if (j >= n || offsets[j] != nBase + 2 || units[j] != d.m_Single[nSeparator]) return false;
    ++j;
    pRow[trail] = e;
  }
  return j == n;
}

bool BuildDecoding(int nPage, UConverter* c, DoubleByteDecoding& d) {
  if (!IsPlainDoubleByte(c)) return false;
  UBool starters[256] = {};
  UErrorCode err = U_ZERO_ERROR;
  ucnv_getStarters(c, starters, &err);
  if (U_FAILURE(err)) return false;
  std::vector<UChar> units;
  std::vector<int32_t> offsets;
  // Each byte alone: a character of its own, or a lead byte cut off.
  int nRows = 0;
  for (int b = 0; b < 256; ++b) {
    const char one = static_cast<char>(b);
    if (!DecodeWithConverter(nPage, c, &one, 1, units, offsets) || units.size() != 1) return false;
    d.m_Single[b] = units[0];
    d.m_LeadRow[b] = starters[b] ? static_cast<std::uint16_t>(++nRows) : 0;
  }
  d.m_bAsciiSame = true;
  for (int b = 0; b < 0x80; ++b)
    if (d.m_Single[b] != b || d.m_LeadRow[b] != 0) d.m_bAsciiSame = false;
  d.m_nLeadRanges = 0;
  for (int b = 0; b < 256; ++b) {
    if (d.m_LeadRow[b] == 0 || (b > 0 && d.m_LeadRow[b - 1] != 0)) continue;
    int last = b;
    while (last < 255 && d.m_LeadRow[last + 1] != 0) ++last;
    if (d.m_nLeadRanges == 2) {
      d.m_nLeadRanges = 0;
      break;
    }
    d.m_LeadFirst[d.m_nLeadRanges] = static_cast<unsigned char>(b);
    d.m_LeadSpan[d.m_nLeadRanges] = static_cast<unsigned char>(last - b);
    ++d.m_nLeadRanges;
  }
  // Every lead byte with every byte after it: in one conversion of the
  // pairs, each followed by a byte that ends a character (told apart by the
  // offsets), else pair by pair.
  int nSeparator = 0;
  while (nSeparator < 0x80 && d.m_LeadRow[nSeparator] != 0) ++nSeparator;
  d.m_Pairs.assign((static_cast<size_t>(nRows) + 1) * 256, 0);
  for (int lead = 0; lead < 256; ++lead) {
    if (d.m_LeadRow[lead] == 0) continue;
    std::uint32_t* pRow = &d.m_Pairs[d.m_LeadRow[lead] * 256u];
    if (DecodeRowAtOnce(nPage, c, d, lead, nSeparator, pRow, units, offsets)) continue;
    for (int trail = 0; trail < 256; ++trail) {
      const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
      if (!DecodeWithConverter(nPage, c, pair, 2, units, offsets)) return false;
      if (units.size() == 1 && offsets[0] == 0) {
        pRow[trail] = units[0];
      } else if (units.size() == 2 && offsets[0] == 0 && offsets[1] == 1 && units[1] == d.m_Single[trail]) {
        pRow[trail] = units[0] | kTrailKept;
      } else {
        return false;
      }
    }
  }
  return true;
}

// Encodes units through the converter with the corrections; bytes and the
// index of each byte's unit. False if it fails.
bool EncodeWithConverter(int nPage, UConverter* c, const std::vector<UChar>& units, std::vector<char>& bytes,
                         std::vector<int32_t>& offsets) {
  std::vector<UChar> fixed(units);
  if (kPages[nPage].m_nCodePage == 932)
    for (UChar& u : fixed) u = static_cast<UChar>(Fix932ToEncodeFlat(u));
  bytes.assign(fixed.size() * 2 + 16, 0);
  offsets.assign(bytes.size(), -1);
  ucnv_resetFromUnicode(c);
  char* t = bytes.data();
  const UChar* s = fixed.data();
  UErrorCode err = U_ZERO_ERROR;
  ucnv_fromUnicode(c, &t, bytes.data() + bytes.size(), &s, fixed.data() + fixed.size(), offsets.data(), TRUE, &err);
  if (U_FAILURE(err)) return false;
  bytes.resize(static_cast<size_t>(t - bytes.data()));
  offsets.resize(bytes.size());
  return true;
}

bool BuildEncoding(int nPage, UConverter* c, DoubleByteEncoding& e) {
  if (!IsPlainDoubleByte(c)) return false;
  e.m_ToPage.reset(new std::uint16_t[65536]);
  // Every BMP code point but the surrogates in one call, told apart by the
  // offsets: one or two bytes each.
  std::vector<UChar> all;
  all.reserve(65536 - 2048);
  for (std::uint32_t u = 0; u < 0x10000; ++u)
    if (u < 0xD800 || u > 0xDFFF) all.push_back(static_cast<UChar>(u));
  std::vector<char> bytes;
  std::vector<int32_t> offsets;
  if (!EncodeWithConverter(nPage, c, all, bytes, offsets)) return false;
  size_t k = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    const auto unit = static_cast<int32_t>(i);
    std::uint32_t v = 0;
    if (k < bytes.size() && offsets[k] == unit && k + 1 < bytes.size() && offsets[k + 1] == unit &&
        (k + 2 == bytes.size() || offsets[k + 2] != unit) && bytes[k] != 0) {
      v = static_cast<unsigned char>(bytes[k]) * 256u + static_cast<unsigned char>(bytes[k + 1]);
      k += 2;
    } else if (k < bytes.size() && offsets[k] == unit && (k + 1 == bytes.size() || offsets[k + 1] != unit)) {
      v = static_cast<unsigned char>(bytes[k]);
      k += 1;
    } else {
      return false;
    }
    e.m_ToPage[all[i]] = static_cast<std::uint16_t>(v);
  }
  if (k != bytes.size()) return false;
  // Surrogates: no character beyond the BMP is mapped, so each unit, paired
  // or not, is one unrepresentable element.
  for (const std::vector<UChar>& probe :
       {std::vector<UChar>{0xD800}, std::vector<UChar>{0xDFFF}, std::vector<UChar>{0xD83D, 0xDE00}}) {
    if (!EncodeWithConverter(nPage, c, probe, bytes, offsets)) return false;
    if (bytes != std::vector<char>(probe.size(), '?')) return false;
  }
  for (std::uint32_t u = 0xD800; u <= 0xDFFF; ++u) e.m_ToPage[u] = '?';
  e.m_bAsciiSame = true;
  for (std::uint32_t u = 0; u < 0x80; ++u)
    if (e.m_ToPage[u] != u) e.m_bAsciiSame = false;
  return true;
}

// The tables of a page for a conversion of nSrc elements, null where the
// converter does the work.
template <class Table>
const Table* TablesOf(std::atomic<const Table*>* pSlots, const Table& none, std::atomic<std::int64_t>* pWithout,
                      int nPage, int nSrc, bool (*build)(int, UConverter*, Table&)) {
  if (!IsDoubleBytePage(nPage)) return nullptr;
  const Table* p = pSlots[nPage].load(std::memory_order_acquire);
  if (p == nullptr) {
    if (pWithout[nPage].fetch_add(nSrc, std::memory_order_relaxed) + nSrc < kTablesRepaid) return nullptr;
    std::lock_guard<std::mutex> lock(g_TablesMutex);
    p = pSlots[nPage].load(std::memory_order_relaxed);
    if (p == nullptr) {
      auto pNew = std::make_unique<Table>();
      // A converter of its own: the thread's may be in use.
      UConverter* c = OpenConverter(nPage);
      const bool bBuilt = build(nPage, c, *pNew);
      ucnv_close(c);
      // Kept for the life of the process: conversions may run during exit.
      p = bBuilt ? pNew.release() : &none;
      pSlots[nPage].store(p, std::memory_order_release);
    }
  }
  return p == &none ? nullptr : p;
}

const DoubleByteDecoding* DecodingOf(int nPage, int nSrc) {
  return TablesOf(g_DoubleByteDecodings, kNoDecoding, g_nDecodedWithout, nPage, nSrc, BuildDecoding);
}

const DoubleByteEncoding* EncodingOf(int nPage, int nSrc) {
  return TablesOf(g_DoubleByteEncodings, kNoEncoding, g_nEncodedWithout, nPage, nSrc, BuildEncoding);
}

// Decodes through the tables; writes to pDst unless it is null. Returns
// the count of units.
int DecodeDoubleByte(const DoubleByteDecoding& t, const char* pSrc, int n, wchar_t* pDst) noexcept {
  const auto* s = reinterpret_cast<const unsigned char*>(pSrc);
  const std::uint32_t* pPairs = t.m_Pairs.data();
  int i = 0, o = 0;
#if defined(__SSE2__)
  if (pDst != nullptr && t.m_bAsciiSame && t.m_nLeadRanges > 0) {
    const int nRanges = t.m_nLeadRanges;
    const __m128i first0 = _mm_set1_epi8(static_cast<char>(t.m_LeadFirst[0]));
    const __m128i span0 = _mm_set1_epi8(static_cast<char>(t.m_LeadSpan[0]));
    const __m128i first1 = _mm_set1_epi8(static_cast<char>(t.m_LeadFirst[nRanges - 1]));
    const __m128i span1 = _mm_set1_epi8(static_cast<char>(t.m_LeadSpan[nRanges - 1]));
    while (i + kWindowRoom <= n) {
      std::uint64_t high = 0, leads = 0;
      for (int k = 0; k < kWindow / 16; ++k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 16 * k));
        // Unsigned: v - first <= span when min(v - first, span) is v - first.
        const __m128i d0 = _mm_sub_epi8(v, first0), d1 = _mm_sub_epi8(v, first1);
        const __m128i lead =
            _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(d0, span0), d0), _mm_cmpeq_epi8(_mm_min_epu8(d1, span1), d1));
        high |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(v))) << (16 * k);
        leads |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(lead))) << (16 * k);
      }
      const int nBase = i;
      for (;;) {
        const std::uint64_t rest = high >> (i - nBase);
        const int r = rest == 0 ? kWindow - (i - nBase) : __builtin_ctzll(rest);
        StoreWidened(s + i, pDst + o);
        for (int k = 16; k < r; k += 16) StoreWidened(s + i + k, pDst + o + k);
        i += r;
        o += r;
        if (i - nBase >= kWindowUsed) break;
        const unsigned b = s[i];
        const auto lead = static_cast<unsigned>((leads >> (i - nBase)) & 1);
        const std::uint32_t e = pPairs[t.m_LeadRow[b] * 256u + s[i + 1]];
        pDst[o++] = static_cast<wchar_t>(lead != 0 ? e & 0xFFFF : t.m_Single[b]);
        i += static_cast<int>(1 + lead - (lead & (e >> 16)));
      }
    }
  }
#endif
  while (i < n) {
    const unsigned b = s[i];
    const unsigned nRow = t.m_LeadRow[b];
    if (nRow == 0 || i + 1 == n) {
      if (pDst != nullptr) pDst[o] = static_cast<wchar_t>(t.m_Single[b]);
      ++o;
      ++i;
      continue;
    }
    const std::uint32_t e = pPairs[nRow * 256 + s[i + 1]];
    if (pDst != nullptr) pDst[o] = static_cast<wchar_t>(e & 0xFFFF);
    ++o;
    i += 2 - static_cast<int>(e >> 16);
  }
  return o;
}

// Encodes through the table; writes to pDst unless it is null. Returns the
// count of bytes.
int EncodeDoubleByte(const DoubleByteEncoding& t, const wchar_t* pSrc, int n, char* pDst) noexcept {
  const std::uint16_t* pToPage = t.m_ToPage.get();
  int i = 0, o = 0;
#if defined(__SSE2__)
  if (pDst != nullptr && t.m_bAsciiSame) {
    while (i + kWindowRoom <= n) {
      std::uint64_t high = 0;
      for (int k = 0; k < kWindow / 16; ++k) high |= NonAsciiBits(pSrc + i + 16 * k) << (16 * k);
      const int nBase = i;
      for (;;) {
        const std::uint64_t rest = high >> (i - nBase);
        const int r = rest == 0 ? kWindow - (i - nBase) : __builtin_ctzll(rest);
        StoreNarrowed(pSrc + i, pDst + o);
        for (int k = 16; k < r; k += 16) StoreNarrowed(pSrc + i + k, pDst + o + k);
        i += r;
        o += r;
        if (i - nBase >= kWindowUsed) break;
        const std::uint32_t v = pToPage[ToUChar(pSrc[i])];
        const unsigned nTwo = v >= 0x100 ? 1 : 0;
        pDst[o] = static_cast<char>(nTwo != 0 ? v >> 8 : v);
        pDst[o + 1] = static_cast<char>(v & 0xFF);
        o += static_cast<int>(1 + nTwo);
        ++i;
      }
    }
  }
#endif
  for (; i < n; ++i) {
    const std::uint32_t v = pToPage[ToUChar(pSrc[i])];
    if (v < 0x100) {
      if (pDst != nullptr) pDst[o] = static_cast<char>(v);
      ++o;
    } else {
      if (pDst != nullptr) {
        pDst[o] = static_cast<char>(v >> 8);
        pDst[o + 1] = static_cast<char>(v & 0xFF);
      }
      o += 2;
    }
  }
  return o;
}

}  // namespace

namespace strings_internal {

const SingleByteTable_* GetSingleByteTable_(unsigned nCodePage) {
  int nPage = ResolvePage(nCodePage);
  if (!kPages[nPage].m_bSingleByte) return nullptr;
  SingleByteTable_* t = g_Tables[nPage].load(std::memory_order_acquire);
  if (t != nullptr) return t;
  std::lock_guard<std::mutex> lock(g_TablesMutex);
  t = g_Tables[nPage].load(std::memory_order_relaxed);
  if (t == nullptr) {
    auto p = std::make_unique<SingleByteTable_>();
    BuildTable(nPage, *p);
    // Kept for the life of the process: conversions may run during exit.
    t = p.release();
    g_Tables[nPage].store(t, std::memory_order_release);
  }
  return t;
}

char16_t SingleByteToUnicode_(const SingleByteTable_* t, unsigned char b) noexcept { return t->m_ToUnicode[b]; }
std::uint32_t SingleByteFolded_(const SingleByteTable_* t, unsigned char b) noexcept { return t->m_Folded[b]; }

int MaxConvertedLength_(unsigned int nCodePage, int nSrc, bool bToNarrow) {
  QUARN_ASSERT_IN(strings_internal::kModule, nSrc >= 0);
  if (!bToNarrow) return nSrc;  // no supported page makes two units of one byte
  int nPage = ResolvePage(nCodePage);
  const PageDef& def = kPages[nPage];
  int nPer = def.m_bSingleByte ? 1 : def.m_nCodePage == kUtf8 ? 3 : 2;
  QUARN_ASSERT_IN(strings_internal::kModule, nSrc <= 0x7FFFFFF0 / nPer);
  return nSrc * nPer;
}

int ConvertCP_(unsigned int nCodePage, const char* pSrc, int nSrc, wchar_t* pDst) {
  int nPage = ResolveSourcePage(nCodePage, pSrc, nSrc);
  const PageDef& def = kPages[nPage];
  if (nSrc == 0) return 0;
  if (def.m_bSingleByte) {
    if (pDst != nullptr) {
      const SingleByteTable_* t = GetSingleByteTable_(def.m_nCodePage);
      const auto* s = reinterpret_cast<const unsigned char*>(pSrc);
      for (int i = 0; i < nSrc; ++i) pDst[i] = static_cast<wchar_t>(t->m_ToUnicode[s[i]]);
    }
    return nSrc;
  }
  if (const DoubleByteDecoding* t = DecodingOf(nPage, nSrc)) return DecodeDoubleByte(*t, pSrc, nSrc, pDst);
  bool b932 = def.m_nCodePage == 932;
  int nPrefix = 0, nOut = 0;
  if (def.m_nCodePage == kUtf8) {
    nPrefix = Utf8ToWidePrefix(pSrc, nSrc, pDst, nOut);
  } else {
    nPrefix = nOut = AsciiPrefixLength(pSrc, nSrc, b932);
    if (pDst != nullptr)
      for (int k = 0; k < nPrefix; ++k) pDst[k] = static_cast<wchar_t>(static_cast<unsigned char>(pSrc[k]));
  }
  if (nPrefix == nSrc) return nOut;
  ConverterLease lease(nPage);
  UConverter* c = lease.Get();
  // The converter takes [s, sEnd).
  auto convert = [&](const char* s, const char* sEnd) {
    constexpr int kBuffer = 4096;
    UChar buffer[kBuffer];
    for (;;) {
      UChar* t = buffer;
      UErrorCode err = U_ZERO_ERROR;
      ucnv_toUnicode(c, &t, buffer + kBuffer, &s, sEnd, nullptr, TRUE, &err);
      int n = static_cast<int>(t - buffer);
      if (pDst != nullptr) {
        QUARN_ASSERT_IN(strings_internal::kModule, nOut + n <= nSrc);
        wchar_t* d = pDst + nOut;
        if (b932) {
          for (int i = 0; i < n; ++i) d[i] = static_cast<wchar_t>(Fix932DecodedFlat(buffer[i]));
        } else {
          for (int i = 0; i < n; ++i) d[i] = static_cast<wchar_t>(buffer[i]);
        }
      }
      nOut += n;
      if (err == U_BUFFER_OVERFLOW_ERROR) continue;
      if (U_FAILURE(err)) ThrowException("Conversion from code page %u failed (%s)", def.m_nCodePage, u_errorName(err));
      break;
    }
  };
  convert(pSrc + nPrefix, pSrc + nSrc);
  return nOut;
}

int ConvertCPWithOffsets_(unsigned int nCodePage, const char* pSrc, int nSrc, wchar_t* pDst, int* pOffsets) {
  int nPage = ResolveSourcePage(nCodePage, pSrc, nSrc);
  const PageDef& def = kPages[nPage];
  bool b932 = def.m_nCodePage == 932;
  int nPrefix = def.m_bSingleByte ? nSrc : AsciiPrefixLength(pSrc, nSrc, b932);
  if (nPrefix > 0) ConvertCP_(def.m_nCodePage, pSrc, nPrefix, pDst);
  for (int k = 0; k < nPrefix; ++k) pOffsets[k] = k;
  if (nPrefix == nSrc) return nSrc;
  // One call over the rest into room for a unit per byte, which is enough:
  // ICU's offsets are then never lost to its overflow buffer.
  int nRest = nSrc - nPrefix;
  constexpr int kSmall = 256;
  UChar smallUnits[kSmall];
  int32_t smallOffsets[kSmall];
  std::vector<UChar> largeUnits;
  std::vector<int32_t> largeOffsets;
  UChar* pUnits = smallUnits;
  int32_t* pUnitOffsets = smallOffsets;
  if (nRest > kSmall) {
    largeUnits.resize(static_cast<size_t>(nRest));
    largeOffsets.resize(static_cast<size_t>(nRest));
    pUnits = largeUnits.data();
    pUnitOffsets = largeOffsets.data();
  }
  ConverterLease lease(nPage);
  const char* s = pSrc + nPrefix;
  UChar* t = pUnits;
  UErrorCode err = U_ZERO_ERROR;
  ucnv_toUnicode(lease.Get(), &t, pUnits + nRest, &s, pSrc + nSrc, pUnitOffsets, TRUE, &err);
  if (U_FAILURE(err)) ThrowException("Conversion from code page %u failed (%s)", def.m_nCodePage, u_errorName(err));
  int n = static_cast<int>(t - pUnits);
  for (int i = 0; i < n; ++i) {
    pDst[nPrefix + i] = static_cast<wchar_t>(b932 ? Fix932Decoded(pUnits[i]) : pUnits[i]);
    // The trail of a surrogate pair shares its lead's offset; -1 (unknown)
    // is not expected, but then the unit counts as part of the one before.
    int32_t o = pUnitOffsets[i];
    pOffsets[nPrefix + i] = o >= 0 ? nPrefix + o : i > 0 ? pOffsets[nPrefix + i - 1] : nPrefix;
  }
  return nPrefix + n;
}

int ConvertCP_(unsigned int nCodePage, const wchar_t* pSrc, int nSrc, char* pDst) {
  int nPage = ResolveSourcePage(nCodePage, pSrc, nSrc);
  const PageDef& def = kPages[nPage];
  if (nSrc == 0) return 0;
  if (def.m_bSingleByte) {
    if (pDst != nullptr) {
      const unsigned char* pFromUnicode = FromUnicodeOf(GetSingleByteTable_(def.m_nCodePage), nPage);
      for (int i = 0; i < nSrc; ++i) {
        auto u = static_cast<std::uint32_t>(pSrc[i]);
        pDst[i] = static_cast<char>(u <= 0xFFFF ? pFromUnicode[u] : '?');
      }
    }
    return nSrc;
  }
  if (const DoubleByteEncoding* t = EncodingOf(nPage, nSrc)) return EncodeDoubleByte(*t, pSrc, nSrc, pDst);
  bool b932 = def.m_nCodePage == 932;
  int nPrefix = 0, nOut = 0;
  if (def.m_nCodePage == kUtf8) {
    nPrefix = Utf8FromWidePrefix(pSrc, nSrc, pDst, nOut);
  } else {
    nPrefix = nOut = AsciiPrefixLength(pSrc, nSrc, b932);
    if (pDst != nullptr)
      for (int k = 0; k < nPrefix; ++k) pDst[k] = static_cast<char>(pSrc[k]);
  }
  if (nPrefix == nSrc) return nOut;
  ConverterLease lease(nPage);
  UConverter* c = lease.Get();
  int nMax = MaxConvertedLength_(def.m_nCodePage, nSrc, true);
  char scratch[2048];
  constexpr int kChunk = 2048;
  UChar units[kChunk];
  for (int nDone = nPrefix; nDone < nSrc;) {
    int nChunk = nSrc - nDone < kChunk ? nSrc - nDone : kChunk;
    const wchar_t* pChunk = pSrc + nDone;
    if (b932) {
      for (int i = 0; i < nChunk; ++i) units[i] = static_cast<UChar>(Fix932ToEncodeFlat(ToUChar(pChunk[i])));
    } else {
      for (int i = 0; i < nChunk; ++i) units[i] = ToUChar(pChunk[i]);
    }
    nDone += nChunk;
    bool bFlush = nDone == nSrc;
    const UChar* s = units;
    const UChar* sEnd = units + nChunk;
    for (;;) {
      char* tStart = pDst != nullptr ? pDst + nOut : scratch;
      char* tEnd = pDst != nullptr ? pDst + nMax : scratch + sizeof(scratch);
      char* t = tStart;
      UErrorCode err = U_ZERO_ERROR;
      ucnv_fromUnicode(c, &t, tEnd, &s, sEnd, nullptr, bFlush, &err);
      nOut += static_cast<int>(t - tStart);
      if (err == U_BUFFER_OVERFLOW_ERROR && pDst == nullptr) continue;
      if (U_FAILURE(err)) ThrowException("Conversion to code page %u failed (%s)", def.m_nCodePage, u_errorName(err));
      break;
    }
  }
  return nOut;
}

}  // namespace strings_internal

void SetDefaultAnsiCodePage(unsigned int nCodePage) {
  if (nCodePage == 0 || FindPage(nCodePage) < 0) ThrowException("Code page %u is not supported", nCodePage);
  g_nDefaultAnsiCodePage.store(nCodePage, std::memory_order_relaxed);
}

unsigned int GetDefaultAnsiCodePage() noexcept { return g_nDefaultAnsiCodePage.load(std::memory_order_relaxed); }

bool IsSupportedCodePage(unsigned int nCodePage) noexcept { return nCodePage == 0 || FindPage(nCodePage) >= 0; }

}  // namespace quarn
