// Internals of the text module shared by its sources: the module name of
// its assertions and the byte tables of the narrow plain search.
#pragma once

#include <cstdint>

namespace quarn::text_internal {

// The module the text sources name in their assertions.
constexpr const char kModule[] = "source\\quarn_text";

// The comparison converts narrow text through the default ANSI code page.
// A byte is described by the unit it converts to when it always converts on
// its own: every byte of a single-byte page, and the ASCII bytes of the
// others (never the first byte of a sequence there). Other bytes are left
// to the comparison.
struct ByteDecoding {
  static constexpr std::uint32_t kNotAlone = 0xFFFFFFFFu;
  unsigned m_nCodePage;
  std::uint32_t m_Unit[256];
  // In the double-byte pages an ASCII byte can be the second byte of a
  // character, so units cannot be aligned from the end of a piece.
  bool m_bTrailingAligned;
};

// The decoding of the code page, made once per code page (converting 256
// bytes one by one costs some microseconds, too much for every search of a
// short text) and kept for the life of the process.
const ByteDecoding& GetByteDecoding(unsigned nCodePage);

}  // namespace quarn::text_internal
