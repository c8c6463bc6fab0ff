// Plain text and the emptiness test over any bytes: for 7-bit input the
// narrow and wide entry points agree (result and text); wherever RTFToPlain
// succeeds, RTFIsEmpty is true exactly when the plain text holds only
// space characters; where it fails, the plain text is the input itself and
// RTFIsEmpty is false.
#include <string>

#include "fuzz_support.h"
#include "quarn/quarn.h"

using namespace quarn;

namespace {

bool SameText(const StringT<wchar_t>& a, const StringT<wchar_t>& b) {
  return a.GetLength() == b.GetLength() &&
         std::wstring(a.GetBuffer(), static_cast<size_t>(a.GetLength())) ==
             std::wstring(b.GetBuffer(), static_cast<size_t>(b.GetLength()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static const EolFormat kFormats[] = {eolCRLF, eolLF, eolCR, eolSpace};
  const std::uint8_t flags = data[0];
  const EolFormat eol = kFormats[flags & 3];
  // Most inputs get the RTF tag, so that the reader runs on them.
  std::string input = flags & 4 ? "{\\rtf1 " : "";
  input.append(reinterpret_cast<const char*>(data) + 1, size - 1);

  const StringT<char> rtf(input.data(), static_cast<int>(input.size()));
  StringT<wchar_t> plain;
  const bool bPlain = RTFToPlain(rtf, plain, eol);
  const bool bEmpty = RTFIsEmpty(rtf);
  if (bPlain) {
    QUARN_FUZZ_CHECK(bEmpty == ContainsOnlySpaces(plain.GetBuffer(), plain.GetLength()));
  } else {
    QUARN_FUZZ_CHECK(!bEmpty);
    StringT<wchar_t> widened;
    widened.CopyCP(0, rtf.GetBuffer(), rtf.GetLength());
    QUARN_FUZZ_CHECK(SameText(plain, widened));
  }

  bool b7Bit = true;
  for (unsigned char c : input) b7Bit = b7Bit && c < 0x80;
  if (b7Bit) {
    std::wstring w(input.begin(), input.end());
    const StringT<wchar_t> wide(w.data(), static_cast<int>(w.size()));
    StringT<wchar_t> plainOfWide;
    QUARN_FUZZ_CHECK(RTFToPlain(wide, plainOfWide, eol) == bPlain);
    QUARN_FUZZ_CHECK(SameText(plainOfWide, plain));
    QUARN_FUZZ_CHECK(RTFIsEmpty(wide) == bEmpty);
  }
  return 0;
}
