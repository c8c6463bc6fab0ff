// Test support for reading the XML writer's output back with libxml2: what
// was written, in the form the parser hands it over, and the parser's nodes
// as strings.
#pragma once

#include <libxml/tree.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "quarn/quarn.h"

namespace quarn_test {

inline quarn::LightStringT<wchar_t> W(const std::wstring& s) {
  return quarn::LightStringT<wchar_t>(s.data(), static_cast<int>(s.size()));
}

// UTF-16 units (held in wchar_t) as UTF-8, made without the library so that
// the writer's own conversion is what gets checked.
inline std::string Utf8(const std::wstring& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    std::uint32_t u = static_cast<std::uint32_t>(s[i]) & 0xFFFF;
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < s.size()) {
      u = 0x10000 + ((u - 0xD800) << 10) + ((static_cast<std::uint32_t>(s[++i]) & 0xFFFF) - 0xDC00);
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

// The parser turns every line end into one line feed.
inline std::string NormalisedLineEnds(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r') {
      out += '\n';
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

// A parsed node's text, empty where it has none.
inline std::string Content(const xmlNode* p) {
  return p->content != nullptr ? std::string(reinterpret_cast<const char*>(p->content)) : std::string();
}

// Only the spaces and line feeds of the writer's indentation.
inline bool IsLayout(const std::string& s) { return s.find_first_not_of(" \n") == std::string::npos; }

}  // namespace quarn_test
