// Code pages: the default ANSI code page, what can be converted, and
// conversion between a code page and UTF-16 into a caller's buffer.
//
// Narrow text is in a Windows code page. Where no code page is named, the
// default ANSI code page is meant (code page 0): 1252 unless the host sets
// another with SetDefaultAnsiCodePage. Unknown code pages throw.
#pragma once

#include <type_traits>

#include "quarn/platform/strings/internal.h"

namespace quarn {

// The code page that code page 0 stands for. Process-wide; 1252 at start.
// Setting an unknown code page throws and leaves the old one.
QUARN_EXPORT void SetDefaultAnsiCodePage(unsigned int nCodePage);
QUARN_EXPORT unsigned int GetDefaultAnsiCodePage() noexcept;
// Whether a code page (0 included) can be converted.
QUARN_EXPORT bool IsSupportedCodePage(unsigned int nCodePage) noexcept;

// The default ANSI code page of a Windows locale identifier (1049 -> 1251,
// 1033 -> 1252). False, with nCodePage unchanged, for a language Windows
// writes only in Unicode or does not know.
QUARN_EXPORT bool GetDefaultAnsiCodePageForLocale(unsigned long lcid, int& nCodePage);

// The length of the text after conversion to the other character type
// through a code page (0: the default ANSI code page).
template <class C>
int StrLenCP(unsigned int nCodePage, const C* p, int n) {
  if (n < 0) n = strings_internal::StrLen_(p);
  QUARN_ASSERT_IN(strings_internal::kModule, p != nullptr || n == 0);
  if (n == 0) return 0;
  return strings_internal::ConvertCP_(nCodePage, p, n,
                                      static_cast<std::conditional_t<sizeof(C) == 1, wchar_t, char>*>(nullptr));
}

// Conversion into a caller's buffer: Copy(dst, src, n, codePage) converts n
// source characters through the code page (0: default ANSI) and returns the
// count written. For narrow to wide the result never exceeds n, so a
// destination of n units is enough.
template <class D, class S>
struct ConvMemCopyT;

template <>
struct ConvMemCopyT<wchar_t, char> {
  static int Copy(wchar_t* pDst, const char* pSrc, int n, int nCodePage) {
    QUARN_ASSERT_IN(strings_internal::kModule, n >= 0);
    QUARN_ASSERT_IN(strings_internal::kModule, (pDst != nullptr && pSrc != nullptr) || n == 0);
    if (n == 0) return 0;
    return strings_internal::ConvertCP_(static_cast<unsigned>(nCodePage), pSrc, n, pDst);
  }
};

template <>
struct ConvMemCopyT<char, wchar_t> {
  // The destination must hold MaxLength(n, nCodePage) bytes.
  static int Copy(char* pDst, const wchar_t* pSrc, int n, int nCodePage) {
    QUARN_ASSERT_IN(strings_internal::kModule, n >= 0);
    QUARN_ASSERT_IN(strings_internal::kModule, (pDst != nullptr && pSrc != nullptr) || n == 0);
    if (n == 0) return 0;
    return strings_internal::ConvertCP_(static_cast<unsigned>(nCodePage), pSrc, n, pDst);
  }
  static int MaxLength(int n, int nCodePage) {
    return strings_internal::MaxConvertedLength_(static_cast<unsigned>(nCodePage), n, true);
  }
};

template <class C>
struct ConvMemCopyT<C, C> {
  static int Copy(C* pDst, const C* pSrc, int n, int = 0) {
    QUARN_ASSERT_IN(strings_internal::kModule, n >= 0);
    if (n > 0) std::memcpy(pDst, pSrc, sizeof(C) * static_cast<size_t>(n));
    return n;
  }
};

}  // namespace quarn
