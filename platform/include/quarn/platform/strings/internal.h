// Internals of the strings: the out-of-line back ends of the conversion,
// comparison and float-formatting templates, the small inline helpers they
// share (lengths, code units, code unit order, integer formatting) and the
// buffer layout of StringT. Not for hosts; the names may change.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "quarn/platform/exceptions.h"
#include "quarn/platform/export.h"
#include "quarn/platform/wintypes.h"

namespace quarn {

namespace strings_internal {

// The module the string code names in its assertions.
inline constexpr const char kModule[] = "platform\\strings";

// Conversion between a code page and UTF-16. With a null destination only
// the length is computed. Otherwise the destination must hold
// MaxConvertedLength_ units of the result; the count written is returned.
// Unknown code pages throw. Unrepresentable characters become '?': the
// best-fit mapping of Windows is not done (U+0100 gives '?' in 1252, not
// 'A'). Malformed input decodes as U+FFFD (or as Windows maps the byte).
QUARN_EXPORT int ConvertCP_(unsigned int nCodePage, const char* pSrc, int nSrc, wchar_t* pDst);
QUARN_EXPORT int ConvertCP_(unsigned int nCodePage, const wchar_t* pSrc, int nSrc, char* pDst);
// An upper bound of the converted length of nSrc units (bToNarrow: from UTF-16).
QUARN_EXPORT int MaxConvertedLength_(unsigned int nCodePage, int nSrc, bool bToNarrow);

// Comparison back ends of the templates below.
QUARN_EXPORT int StrCompareIC_(const char* a, int na, const char* b, int nb);
QUARN_EXPORT int StrCompareIC_(const wchar_t* a, int na, const wchar_t* b, int nb);
QUARN_EXPORT int StrCompareEx_(unsigned long lcid, unsigned long flags, const char* a, int na, const char* b, int nb);
QUARN_EXPORT int StrCompareEx_(unsigned long lcid, unsigned long flags, const wchar_t* a, int na, const wchar_t* b,
                               int nb);

// Float formatting: the shortest text that reads back as the same value
// ("0.1", "1e+20", "inf", "nan"). Returns the length; buffer of 32 at least.
QUARN_EXPORT int FormatDouble_(double v, char* pBuffer);
QUARN_EXPORT int FormatFloat_(float v, char* pBuffer);

template <class C>
constexpr int StrLen_(const C* p) noexcept {
  if (p == nullptr) return 0;
  const C* q = p;
  while (*q != C(0)) ++q;
  return static_cast<int>(q - p);
}

// The code unit as an unsigned number: narrow bytes 0..255, wide 0..65535.
constexpr std::uint32_t Unit_(char c) noexcept { return static_cast<unsigned char>(c); }
constexpr std::uint32_t Unit_(wchar_t c) noexcept { return static_cast<std::uint32_t>(c) & 0xFFFFu; }

template <class C>
inline int StrCompare_(const C* a, int na, const C* b, int nb) noexcept {
  int n = na < nb ? na : nb;
  for (int i = 0; i < n; ++i) {
    std::uint32_t x = Unit_(a[i]), y = Unit_(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return na < nb ? -1 : na > nb ? 1 : 0;
}

inline int StrCompare_(const char* a, int na, const char* b, int nb) noexcept {
  int n = na < nb ? na : nb;
  int r = n > 0 ? std::memcmp(a, b, static_cast<size_t>(n)) : 0;
  if (r != 0) return r < 0 ? -1 : 1;
  return na < nb ? -1 : na > nb ? 1 : 0;
}

// Digits of an unsigned magnitude in a radix, written backwards from pEnd;
// returns the first character written.
template <class C, class U>
C* FormatUnsignedBackwards_(C* pEnd, U v, int nRadix) noexcept {
  do {
    unsigned d = static_cast<unsigned>(v % static_cast<U>(nRadix));
    v /= static_cast<U>(nRadix);
    *--pEnd = static_cast<C>(d < 10 ? '0' + d : 'a' + (d - 10));
  } while (v != 0);
  return pEnd;
}

// The radix prefix: "0x" for 16, "0b" for 2, "0" for 8; nothing for 10 and
// for the other radixes, which have no common notation.
template <class C>
int RadixPrefix_(int nRadix, C* pOut) noexcept {
  switch (nRadix) {
    case 16:
      pOut[0] = C('0');
      pOut[1] = C('x');
      return 2;
    case 2:
      pOut[0] = C('0');
      pOut[1] = C('b');
      return 2;
    case 8:
      pOut[0] = C('0');
      return 1;
    default:
      return 0;
  }
}

// Number text into a buffer of at least 72 characters (64 binary digits,
// sign and prefix). Returns the length.
template <class C, class T>
int FormatInt_(T v, int nRadix, bool bPrefix, C* pOut) {
  static_assert(std::is_integral_v<T>, "FormatInt_ formats integers");
  QUARN_ASSERT_IN(strings_internal::kModule, 2 <= nRadix && nRadix <= 36);
  using U = std::make_unsigned_t<T>;
  C digits[72];
  C* pEnd = digits + 72;
  bool bNegative = false;
  U mag;
  if constexpr (std::is_signed_v<T>) {
    bNegative = v < 0;
    mag = bNegative ? static_cast<U>(U(0) - static_cast<U>(v)) : static_cast<U>(v);
  } else {
    mag = v;
  }
  C* pStart = FormatUnsignedBackwards_(pEnd, mag, nRadix);
  int n = 0;
  if (bNegative) pOut[n++] = C('-');
  if (bPrefix) n += RadixPrefix_(nRadix, pOut + n);
  for (C* q = pStart; q != pEnd; ++q) pOut[n++] = *q;
  return n;
}

// A wchar_t element as a UTF-16 unit. An element above 0xFFFF (wchar_t is
// wider on some platforms) cannot be one, and must not pass for its low 16
// bits: it becomes U+FFFD.
constexpr char16_t Utf16Unit_(wchar_t c) noexcept {
  auto u = static_cast<std::uint32_t>(c);
  return u <= 0xFFFF ? static_cast<char16_t>(u) : u'\uFFFD';
}

// The value of a digit in any radix up to 36 (either letter case), else 99.
template <class C>
constexpr int DigitValue_(C c) noexcept {
  std::uint32_t u = Unit_(c);
  if (u >= '0' && u <= '9') return static_cast<int>(u - '0');
  if (u >= 'a' && u <= 'z') return static_cast<int>(u - 'a' + 10);
  if (u >= 'A' && u <= 'Z') return static_cast<int>(u - 'A' + 10);
  return 99;
}

// Reads an integer from the characters at(0) .. at(n - 1): an optional sign,
// then digits in a radix 2..36. For 16 and 2 a "0x" or "0b" prefix (either
// case) may follow the sign when a digit follows it; radix 0 reads decimal,
// or hexadecimal after a "0x" prefix. Returns the count of characters read,
// or -1 on no digits, on overflow and on a negative unsigned value; value
// is written only on success.
template <class C, class T, class At>
int ParseInteger_(const At& at, int n, int nRadix, T& value) noexcept {
  static_assert(std::is_integral_v<T>, "ParseInteger_ reads integers");
  using U = std::make_unsigned_t<T>;
  int i = 0;
  bool bNegative = false;
  if (i < n && (at(i) == C('-') || at(i) == C('+'))) bNegative = at(i++) == C('-');
  const int nPrefixRadix = nRadix == 0 ? 16 : nRadix;
  if ((nPrefixRadix == 16 || nPrefixRadix == 2) && n - i >= 3 && at(i) == C('0')) {
    C x = at(i + 1);
    bool bPrefix = nPrefixRadix == 16 ? (x == C('x') || x == C('X')) : (x == C('b') || x == C('B'));
    if (bPrefix && DigitValue_(at(i + 2)) < nPrefixRadix) {
      i += 2;
      nRadix = nPrefixRadix;
    }
  }
  if (nRadix == 0) nRadix = 10;
  const U limit = std::is_signed_v<T> ? static_cast<U>(static_cast<U>(static_cast<U>(~U(0)) >> 1) + (bNegative ? 1 : 0))
                                      : static_cast<U>(~U(0));
  U mag = 0;
  const int nFirstDigit = i;
  for (; i < n; ++i) {
    int d = DigitValue_(at(i));
    if (d >= nRadix) break;
    if (mag > static_cast<U>((limit - static_cast<U>(d)) / static_cast<U>(nRadix))) return -1;
    mag = static_cast<U>(mag * static_cast<U>(nRadix) + static_cast<U>(d));
  }
  if (i == nFirstDigit) return -1;
  if constexpr (std::is_signed_v<T>) {
    value = bNegative ? static_cast<T>(U(0) - mag) : static_cast<T>(mag);
  } else {
    if (bNegative && mag != 0) return -1;
    value = static_cast<T>(mag);
  }
  return i;
}

// Buffer header of StringT: the characters follow it. A negative count
// marks the shared static empty buffer, which is never freed or written.
struct StringBufferHeader_ {
  LONG m_nRefs;     // read and changed with atomic operations only
  int m_nCapacity;  // characters, without the terminating zero
  LONG m_nHash;     // -1 = not computed; read and written atomically
  int m_nReserved;
};

template <class C>
struct EmptyStringBuffer_ {
  StringBufferHeader_ m_Header;
  C m_Chars[4];
};

template <class C>
inline constexpr EmptyStringBuffer_<C> g_EmptyStringBuffer_ = {{-1, 0, -1, 0}, {}};

}  // namespace strings_internal

}  // namespace quarn
