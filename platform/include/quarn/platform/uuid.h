// Interface identifiers: uuidT<I>::uuid() names the GUID of a type.
#pragma once

#include <cstddef>

#include "quarn/platform/wintypes.h"

namespace quarn {

namespace detail {

constexpr std::uint32_t HexDigit(char c) {
  return (c >= '0' && c <= '9')   ? std::uint32_t(c - '0')
         : (c >= 'a' && c <= 'f') ? std::uint32_t(c - 'a' + 10)
         : (c >= 'A' && c <= 'F') ? std::uint32_t(c - 'A' + 10)
                                  : throw "bad hex digit in GUID";
}

constexpr std::uint32_t HexField(const char* s, int nDigits) {
  std::uint32_t v = 0;
  for (int i = 0; i < nDigits; ++i) v = (v << 4) | HexDigit(s[i]);
  return v;
}

}  // namespace detail

// Parses the registry form without braces: "3F4DACA4-160D-11D2-A8E9-00104B365C9F".
constexpr GUID MakeGUID(const char* s) {
  GUID g{};
  g.Data1 = detail::HexField(s, 8);
  g.Data2 = static_cast<std::uint16_t>(detail::HexField(s + 9, 4));
  g.Data3 = static_cast<std::uint16_t>(detail::HexField(s + 14, 4));
  g.Data4[0] = static_cast<std::uint8_t>(detail::HexField(s + 19, 2));
  g.Data4[1] = static_cast<std::uint8_t>(detail::HexField(s + 21, 2));
  for (std::size_t i = 0; i < 6; ++i) g.Data4[2 + i] = static_cast<std::uint8_t>(detail::HexField(s + 24 + 2 * i, 2));
  return g;
}

// Every type that is queried for has a specialisation, made with
// QUARN_DEFINE_UUID. A type without one fails to compile when queried.
template <class I>
struct uuidT {
  static_assert(sizeof(I) == 0,
                "this type has no identifier: declare one with QUARN_DEFINE_UUID(Type, \"xxxxxxxx-...\")");
  static const GUID& uuid();
};

}  // namespace quarn

// Declares the identifier of a type; use at global scope, after the type.
#define QUARN_DEFINE_UUID(Type, text)                     \
  template <>                                             \
  struct quarn::uuidT<Type> {                             \
    static const GUID& uuid() {                           \
      static constexpr GUID s_id = quarn::MakeGUID(text); \
      return s_id;                                        \
    }                                                     \
  }

QUARN_DEFINE_UUID(IUnknown, "00000000-0000-0000-C000-000000000046");
