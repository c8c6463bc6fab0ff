// UTF-8 <-> UTF-16 for the suites, through the library's own code page 65001,
// so that failures print readably and data files can be kept in UTF-8.
#pragma once

#include <string>
#include <vector>

#include "quarn/quarn.h"

namespace quarn_test {

inline std::wstring Utf8ToUtf16(const char* p, int n) {
  if (n <= 0) return std::wstring();
  std::vector<wchar_t> buffer(static_cast<size_t>(n));
  int nOut = quarn::ConvMemCopyT<wchar_t, char>::Copy(buffer.data(), p, n, 65001);
  return std::wstring(buffer.data(), static_cast<size_t>(nOut));
}

inline std::string Utf16ToUtf8(const wchar_t* p, int n) {
  if (n <= 0) return std::string();
  std::vector<char> buffer(static_cast<size_t>(quarn::ConvMemCopyT<char, wchar_t>::MaxLength(n, 65001)));
  int nOut = quarn::ConvMemCopyT<char, wchar_t>::Copy(buffer.data(), p, n, 65001);
  return std::string(buffer.data(), static_cast<size_t>(nOut));
}

}  // namespace quarn_test
