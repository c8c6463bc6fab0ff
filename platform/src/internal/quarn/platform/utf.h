// UTF-8 <-> UTF-16 helpers for text that crosses into std::string (messages).
// Wide characters hold UTF-16 code units on every platform. Internal to the
// platform: its include folder is private to the platform target.
#pragma once

#include <string>

namespace quarn::detail {

// Lone surrogates become U+FFFD.
std::string Utf16ToUtf8(const wchar_t* p, int n);
// Malformed sequences become U+FFFD.
std::wstring Utf8ToUtf16(const char* p, int n);

}  // namespace quarn::detail
