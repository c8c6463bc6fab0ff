// Character classes: white space and control characters, narrow (single
// bytes of any code page) and wide (UTF-16 units).
#pragma once

#include <cstdint>

#include "quarn/platform/strings/internal.h"

namespace quarn {

// White space: tab, LF, VT, FF, CR, space; wide also the Unicode white
// space characters (U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029,
// U+202F, U+205F, U+3000).
template <class C>
constexpr bool IsSpace(C c) noexcept {
  std::uint32_t u = strings_internal::Unit_(c);
  if (u == 0x20 || (u >= 0x09 && u <= 0x0D)) return true;
  if constexpr (sizeof(C) == 1) {
    return false;
  } else {
    if (u < 0x85) return false;
    return u == 0x85 || u == 0xA0 || u == 0x1680 || (u >= 0x2000 && u <= 0x200A) || u == 0x2028 || u == 0x2029 ||
           u == 0x202F || u == 0x205F || u == 0x3000;
  }
}

// Control characters: 0x00-0x1F and 0x7F; wide also U+0080-U+009F.
template <class C>
constexpr bool IsCntrl(C c) noexcept {
  std::uint32_t u = strings_internal::Unit_(c);
  if (u < 0x20 || u == 0x7F) return true;
  if constexpr (sizeof(C) == 1) {
    return false;
  } else {
    return u >= 0x80 && u <= 0x9F;
  }
}

}  // namespace quarn
