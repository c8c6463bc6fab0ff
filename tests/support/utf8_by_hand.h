// UTF-16 units (held in wchar_t) as UTF-8, made without the library so that
// its own conversions are what tests check (a lone surrogate is encoded as
// it stands).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quarn_test {

inline std::string Utf8(const wchar_t* p, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t u = static_cast<std::uint32_t>(p[i]) & 0xFFFF;
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
      u = 0x10000 + ((u - 0xD800) << 10) + ((static_cast<std::uint32_t>(p[++i]) & 0xFFFF) - 0xDC00);
    }
    if (u < 0x80) {
      out += static_cast<char>(u);
    } else if (u < 0x800) {
      out += static_cast<char>(0xC0 | (u >> 6));
      out += static_cast<char>(0x80 | (u & 0x3F));
    } else if (u < 0x10000) {
      out += static_cast<char>(0xE0 | (u >> 12));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (u >> 18));
      out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return out;
}

inline std::string Utf8(const std::wstring& s) { return Utf8(s.data(), s.size()); }

}  // namespace quarn_test
