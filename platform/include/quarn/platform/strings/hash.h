// The string hash over a character range.
#pragma once

#include "quarn/platform/export.h"

namespace quarn {

// The string hash over a character range: non-negative, 31 bits, stable
// across runs and builds. Narrow and wide text with equal code unit values
// (plain ASCII, say) hash alike.
QUARN_EXPORT int _HashValue(const char* p, int n) noexcept;
QUARN_EXPORT int _HashValue(const wchar_t* p, int n) noexcept;

}  // namespace quarn
