// Code-page conversion for every supported code page: the length that
// StrLenCP announces is the length the conversion writes, and text that the
// page can represent comes back unchanged from a round trip.
#include <algorithm>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "quarn/quarn.h"

using namespace quarn;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 8192) return 0;
  static const unsigned kPages[] = {1250, 1251, 1252, 1253, 1254, 1255,  1256,  1257,  1258,  874,  932,
                                    936,  949,  950,  437,  850,  10000, 20127, 28591, 28592, 65001};
  quarn_fuzz::Input in(data, size);
  const unsigned nCodePage = kPages[in.Byte() % (sizeof kPages / sizeof kPages[0])];
  if (!IsSupportedCodePage(nCodePage)) return 0;
  const std::string bytes = in.Rest();
  const int n = static_cast<int>(bytes.size());
  if (n == 0) return 0;

  // Bytes to wide: any bytes are taken (undecodable ones become U+FFFD or
  // the page's own substitute).
  const int nWide = StrLenCP<char>(nCodePage, bytes.data(), n);
  QUARN_FUZZ_CHECK(nWide >= 0 && nWide <= n);
  std::vector<wchar_t> wide(static_cast<size_t>(n) + 1);
  const int nWritten = ConvMemCopyT<wchar_t, char>::Copy(wide.data(), bytes.data(), n, static_cast<int>(nCodePage));
  QUARN_FUZZ_CHECK(nWritten == nWide);

  // Wide to bytes and back: the length agrees, and the text the page could
  // represent survives a second trip unchanged.
  const int nBytes = StrLenCP<wchar_t>(nCodePage, wide.data(), nWide);
  const int nMax = ConvMemCopyT<char, wchar_t>::MaxLength(nWide, static_cast<int>(nCodePage));
  QUARN_FUZZ_CHECK(nBytes >= 0 && nBytes <= nMax);
  std::vector<char> back(static_cast<size_t>(nMax) + 1);
  const int nBack = ConvMemCopyT<char, wchar_t>::Copy(back.data(), wide.data(), nWide, static_cast<int>(nCodePage));
  QUARN_FUZZ_CHECK(nBack == nBytes);
  std::vector<wchar_t> wide2(static_cast<size_t>(nBack) + 1);
  const int nWide2 = ConvMemCopyT<wchar_t, char>::Copy(wide2.data(), back.data(), nBack, static_cast<int>(nCodePage));
  const int nMax2 = ConvMemCopyT<char, wchar_t>::MaxLength(nWide2, static_cast<int>(nCodePage));
  std::vector<char> back2(static_cast<size_t>(nMax2) + 1);
  const int nBack2 = ConvMemCopyT<char, wchar_t>::Copy(back2.data(), wide2.data(), nWide2, static_cast<int>(nCodePage));
  QUARN_FUZZ_CHECK(nBack2 == nBack && std::equal(back.begin(), back.begin() + nBack, back2.begin()));
  return 0;
}
