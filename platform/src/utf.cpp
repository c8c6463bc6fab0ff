/*
 * Converts text between UTF-16 and UTF-8, one code point per loop turn. Malformed input never
 * fails the call: each bad unit or byte becomes U+FFFD and decoding goes on after it. Lengths are
 * explicit, so a zero inside the text is converted like any other character.
 */
#include "quarn/platform/utf.h"

#include <cstdint>

namespace quarn::detail {

std::string Utf16ToUtf8(const wchar_t* p, int n) {
  std::string out;
  out.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    // Where wchar_t is wider than 16 bits, only the low 16 bits count as the UTF-16 unit.
    std::uint32_t c = static_cast<std::uint32_t>(p[i]) & 0xFFFFu;
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n) {
      std::uint32_t d = static_cast<std::uint32_t>(p[i + 1]) & 0xFFFFu;
      if (d >= 0xDC00 && d <= 0xDFFF) {
        // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        c = 0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00);
        ++i;
      }
    }
    // Valid pairs were merged above, so a surrogate still here has no partner.
    if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::wstring Utf8ToUtf16(const char* p, int n) {
  std::wstring out;
  out.reserve(static_cast<size_t>(n));
  const unsigned char* s = reinterpret_cast<const unsigned char*>(p);
  int i = 0;
  while (i < n) {
    std::uint32_t c = s[i];
    int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    // The smallest value each length may encode; C0 80 decodes to 0, below 0x80, and is refused as
    // overlong.
    std::uint32_t minimum = extra == 1 ? 0x80 : extra == 2 ? 0x800 : 0x10000;
    if (extra == 0) {
      out += static_cast<wchar_t>(c);
      ++i;
      continue;
    }
    if (extra < 0 || i + extra >= n) {
      out += static_cast<wchar_t>(0xFFFD);
      ++i;
      continue;
    }
    c &= (0x3Fu >> extra);
    bool ok = true;
    for (int k = 1; k <= extra; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      c = (c << 6) | (s[i + k] & 0x3F);
    }
    if (!ok || c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      out += static_cast<wchar_t>(0xFFFD);
      // Only the lead byte is dropped, so a valid character right after a broken sequence is still
      // decoded.
      ++i;
      continue;
    }
    i += extra + 1;
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<wchar_t>(0xD800 + (c >> 10));
      out += static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<wchar_t>(c);
    }
  }
  return out;
}

}  // namespace quarn::detail
