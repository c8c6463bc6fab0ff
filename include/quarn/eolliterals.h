// The line-break texts recognised in text: CR LF, CR and LF, as views over
// constant arrays of the library, for narrow and wide characters.
#pragma once

#include "quarn/platform/strings.h"

namespace quarn {

template <class C>
struct EolLiteralsT {
  QUARN_EXPORT static const LightStringT<C>& CrLf() noexcept;
  QUARN_EXPORT static const LightStringT<C>& Cr() noexcept;
  QUARN_EXPORT static const LightStringT<C>& Lf() noexcept;
};

extern template struct EolLiteralsT<char>;
extern template struct EolLiteralsT<wchar_t>;

}  // namespace quarn
