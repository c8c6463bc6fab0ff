// Shared between the string sources; not part of the public surface.
#pragma once

#include <cstdint>

#include "quarn/platform/strings/internal.h"

struct UCollator;

namespace quarn {

struct SingleByteTable_;

namespace strings_internal {

// The table of a single-byte code page (0: the default ANSI code page), or
// null for a multi-byte page. Unknown code pages throw.
const SingleByteTable_* GetSingleByteTable_(unsigned nCodePage);
char16_t SingleByteToUnicode_(const SingleByteTable_* t, unsigned char b) noexcept;
// The byte's character after simple case folding; an undecodable byte
// folds to 0x110000 plus the byte, above every code point.
std::uint32_t SingleByteFolded_(const SingleByteTable_* t, unsigned char b) noexcept;
// As ConvertCP_ from a code page into pDst (room for nSrc units), also
// writing for each unit the index of the first source byte of its
// character. Returns the count of units.
int ConvertCPWithOffsets_(unsigned int nCodePage, const char* pSrc, int nSrc, wchar_t* pDst, int* pOffsets);
// The shared collator StrCompareEx uses under a locale and flags (under
// NORM_IGNORENONSPACE the one that ignores the marks). Never closed.
const UCollator* CollatorOf_(unsigned long lcid, unsigned long flags);

}  // namespace strings_internal
}  // namespace quarn
