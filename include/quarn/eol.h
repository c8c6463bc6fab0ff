// End-of-line formats: the four ways of ending a line that plain text made
// by the library can use, their texts, and the conversion of every line
// break of a string into one of them.
#pragma once

#include "quarn/platform/export.h"
#include "quarn/platform/strings.h"

namespace quarn {

enum EolFormat : int {
  eolCRLF = 0,   // carriage return, line feed
  eolCR = 1,     // carriage return
  eolLF = 2,     // line feed
  eolSpace = 3,  // one space: the text becomes a single line
};

// The line-break text of a format: a view of a constant string that lives as
// long as the library. Any other value fails the assertion
// "eolFormat == eolSpace".
template <class C>
LightStringT<C> GetEOL(EolFormat eolFormat);

// dst receives src with every line break written as GetEOL(eolFormat). A
// break is CR LF, a lone CR or a lone LF, so LF CR is two breaks. src and dst
// may be one string. An invalid format fails at the first break, leaving
// dst as it was; text without breaks is copied under any format.
template <class C>
void AdaptEOL(const StringT<C>& src, StringT<C>& dst, EolFormat eolFormat);

extern template QUARN_EXPORT LightStringT<char> GetEOL<char>(EolFormat);
extern template QUARN_EXPORT LightStringT<wchar_t> GetEOL<wchar_t>(EolFormat);
extern template QUARN_EXPORT void AdaptEOL<char>(const StringT<char>&, StringT<char>&, EolFormat);
extern template QUARN_EXPORT void AdaptEOL<wchar_t>(const StringT<wchar_t>&, StringT<wchar_t>&, EolFormat);

}  // namespace quarn
