// Finding: whether text holds a needle, only white space, or rich text.
#pragma once

#include <cstdint>
#include <cstring>

#include "quarn/platform/strings/charclass.h"
#include "quarn/platform/strings/internal.h"
#include "quarn/platform/strings/lightstring.h"

namespace quarn {

// Whether the needle occurs in the text (an empty needle always does).
template <class C>
bool Contains(const C* p, int n, const C* pFind, int nFind) noexcept {
  if (nFind == 0) return true;
  if (nFind > n) return false;
  const C c0 = pFind[0];
  for (int i = 0; i <= n - nFind; ++i) {
    if (p[i] == c0 && std::memcmp(p + i, pFind, sizeof(C) * static_cast<size_t>(nFind)) == 0) return true;
  }
  return false;
}
// True when every character is white space (so also for empty text).
template <class C>
bool ContainsOnlySpaces(const C* p, int n) noexcept {
  for (int i = 0; i < n; ++i)
    if (!IsSpace(p[i])) return false;
  return true;
}

// Whether the text, after leading white space, begins with "{\rtf".
template <class C>
bool IsRichText(const LightStringT<C>& s) noexcept {
  const C* p = s.GetBuffer();
  int n = s.GetLength(), i = 0;
  while (i < n && IsSpace(p[i])) ++i;
  static constexpr char kTag[] = "{\\rtf";
  if (n - i < 5) return false;
  for (int k = 0; k < 5; ++k)
    if (strings_internal::Unit_(p[i + k]) != static_cast<std::uint32_t>(kTag[k])) return false;
  return true;
}

}  // namespace quarn
