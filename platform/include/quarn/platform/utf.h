// UTF-8 <-> UTF-16 helpers for text that crosses into std::string (messages).
// Wide characters hold UTF-16 code units on every platform.
#pragma once

#include <string>

#include "quarn/platform/export.h"

namespace quarn::detail {

// Lone surrogates become U+FFFD.
QUARN_EXPORT std::string Utf16ToUtf8(const wchar_t* p, int n);
// Malformed sequences become U+FFFD.
QUARN_EXPORT std::wstring Utf8ToUtf16(const char* p, int n);

}  // namespace quarn::detail
