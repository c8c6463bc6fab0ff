// Shared between the string sources; not part of the public surface.
#pragma once

#include <cstdint>

namespace quarn {

struct SingleByteTable_;

namespace detail {

// The table of a single-byte code page (0: the default ANSI code page), or
// null for a multi-byte page. Unknown code pages throw.
const SingleByteTable_* GetSingleByteTable_(unsigned nCodePage);
char16_t SingleByteToUnicode_(const SingleByteTable_* t, unsigned char b) noexcept;
// The byte's character after simple case folding.
std::uint32_t SingleByteFolded_(const SingleByteTable_* t, unsigned char b) noexcept;

}  // namespace detail
}  // namespace quarn
