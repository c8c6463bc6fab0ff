// Test support for reading the XML writer's output back with libxml2: what
// was written, in the form the parser hands it over, and the parser's nodes
// as strings.
#pragma once

#include <libxml/tree.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "quarn/quarn.h"
#include "support/utf8_by_hand.h"

namespace quarn_test {

inline quarn::LightStringT<wchar_t> W(const std::wstring& s) {
  return quarn::LightStringT<wchar_t>(s.data(), static_cast<int>(s.size()));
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
