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
// once from ICU's own output (same results, about twice as fast).
#include "quarn/platform/strings.h"

#include "strings_internal.h"

#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>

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

int FindPage(unsigned nCodePage) noexcept {
  for (int i = 0; i < kPageCount; ++i)
    if (kPages[i].m_nCodePage == nCodePage) return i;
  return -1;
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

// UTF-8 without ICU while the text is well formed: each character converts
// on its own, so the converter, in its initial state, takes over unchanged
// at the first unit or byte that needs its handling (a lone surrogate, an
// element beyond UTF-16, an ill-formed or truncated sequence).
// Returns how much of the source was converted; nOut receives the output
// length, written to pDst unless it is null.
int Utf8FromWidePrefix(const wchar_t* p, int n, char* pDst, int& nOut) noexcept {
  int i = 0, o = 0;
  while (i < n) {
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
      break;
    }
  }
  nOut = o;
  return i;
}

int Utf8ToWidePrefix(const char* pSrc, int n, wchar_t* pDst, int& nOut) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(pSrc);
  auto cont = [p](int k) { return (p[k] & 0xC0) == 0x80; };
  int i = 0, o = 0;
  while (i < n) {
    const std::uint32_t b = p[i];
    if (b < 0x80) {
      if (pDst != nullptr) pDst[o] = static_cast<wchar_t>(b);
      ++o;
      ++i;
    } else if (b >= 0xC2 && b <= 0xDF) {
      if (i + 1 >= n || !cont(i + 1)) break;
      if (pDst != nullptr) pDst[o] = static_cast<wchar_t>(((b & 0x1F) << 6) | (p[i + 1] & 0x3F));
      ++o;
      i += 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      if (i + 2 >= n || !cont(i + 1) || !cont(i + 2)) break;
      const std::uint32_t b1 = p[i + 1];
      if ((b == 0xE0 && b1 < 0xA0) || (b == 0xED && b1 > 0x9F)) break;  // overlong, surrogate
      if (pDst != nullptr) pDst[o] = static_cast<wchar_t>(((b & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (p[i + 2] & 0x3F));
      ++o;
      i += 3;
    } else if (b >= 0xF0 && b <= 0xF4) {
      if (i + 3 >= n || !cont(i + 1) || !cont(i + 2) || !cont(i + 3)) break;
      const std::uint32_t b1 = p[i + 1];
      if ((b == 0xF0 && b1 < 0x90) || (b == 0xF4 && b1 > 0x8F)) break;  // overlong, beyond U+10FFFF
      const std::uint32_t c = ((b & 0x07) << 18) | ((b1 & 0x3F) << 12) | ((p[i + 2] & 0x3F) << 6) | (p[i + 3] & 0x3F);
      if (pDst != nullptr) {
        pDst[o] = static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
        pDst[o + 1] = static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
      }
      o += 2;
      i += 4;
    } else {
      break;
    }
  }
  nOut = o;
  return i;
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
