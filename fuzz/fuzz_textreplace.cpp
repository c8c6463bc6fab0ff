// The plain search and replace: the collector's fast scan finds exactly what
// a plain loop of StrCompareEx at each position finds, and TextReplace gives
// exactly the text its plan describes.
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "quarn/quarn.h"

using namespace quarn;

namespace {

struct Hit {
  int nPos;
  int nLen;
  bool operator==(const Hit&) const = default;
};

template <class C>
std::vector<Hit> ReferenceScan(const std::basic_string<C>& text, const std::basic_string<C>& find, bool bIgnoreCase) {
  const unsigned long flags = bIgnoreCase ? 4097 : 4096;  // NORM_IGNORECASE | SORT_STRINGSORT
  const int n = static_cast<int>(text.size()), m = static_cast<int>(find.size());
  std::vector<Hit> hits;
  if (m == 0) return hits;
  for (int pos = 0; pos < n;) {
    int len = n - pos < m ? n - pos : m;
    if (StrCompareEx<C>(1024, flags, text.data() + pos, len, find.data(), m) == 0) {
      hits.push_back({pos, len});
      pos += m;
    } else {
      ++pos;
    }
  }
  return hits;
}

template <class C>
void Check(const std::basic_string<C>& text, const std::basic_string<C>& find, const std::basic_string<C>& replace,
           bool bIgnoreCase) {
  StringT<C> sFind(find.data(), static_cast<int>(find.size()));
  StringT<C> sReplace(replace.data(), static_cast<int>(replace.size()));
  TextReplacementCollector_Simple<C> collector(sFind, sReplace, bIgnoreCase);
  ArrayT<TextReplacementT<C>> plan;
  collector.Execute(LightStringT<C>(text.data(), static_cast<int>(text.size())), plan);
  std::vector<Hit> got;
  for (int i = 0; i < plan.GetCount(); ++i) got.push_back({plan[i].Pos, plan[i].Len});
  QUARN_FUZZ_CHECK(got == ReferenceScan(text, find, bIgnoreCase));

  std::basic_string<C> expected;
  int nAt = 0;
  for (const Hit& h : got) {
    expected.append(text, static_cast<size_t>(nAt), static_cast<size_t>(h.nPos - nAt));
    expected += replace;
    nAt = h.nPos + h.nLen;
  }
  expected.append(text, static_cast<size_t>(nAt), std::basic_string<C>::npos);
  StringT<C> sText(text.data(), static_cast<int>(text.size()));
  int nCount = TextReplace<C>(sText, sFind, sReplace, bIgnoreCase);
  QUARN_FUZZ_CHECK(nCount == static_cast<int>(got.size()));
  QUARN_FUZZ_CHECK(std::basic_string<C>(sText.GetBuffer(), static_cast<size_t>(sText.GetLength())) == expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Each position costs a linguistic comparison in the reference loop: keep
  // inputs short enough for thousands of runs a second.
  if (size > 2048) return 0;
  quarn_fuzz::Input in(data, size);
  const std::uint8_t flags = in.Byte();
  const bool bIgnoreCase = flags & 1;
  std::string find = in.Piece(), replace = in.Piece(), text = in.Rest();
  if (flags & 2) {
    // Narrow text goes through the default ANSI code page; the byte values
    // above 0x7F are what code pages disagree on.
    static const unsigned kPages[] = {1252, 1251, 1253, 932, 65001};
    SetDefaultAnsiCodePage(kPages[(flags >> 2) % 5]);
    Check<char>(text, find, replace, bIgnoreCase);
    SetDefaultAnsiCodePage(1252);
  } else {
    Check<wchar_t>(quarn_fuzz::WideFromBytesMapped(text), quarn_fuzz::WideFromBytesMapped(find),
                   quarn_fuzz::WideFromBytesMapped(replace), bIgnoreCase);
  }
  return 0;
}
