// The regular-expression search: whatever the pattern and the subject, a
// search either fails with the component's error (a failure code and a
// message) or yields matches that lie inside the subject, in ascending order,
// without overlap; the replacement then gives exactly the text they describe.
#include <string>

#include "fuzz_support.h"
#include "quarn/quarn.h"

using namespace quarn;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Patterns past a few hundred units only make the engine's compile time the
  // subject of the run.
  if (size > 4096) return 0;
  static const bool s_bCom = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
  QUARN_FUZZ_CHECK(s_bCom);

  quarn_fuzz::Input in(data, size);
  const bool bIgnoreCase = in.Byte() & 1;
  std::string pattern = in.Piece();
  if (pattern.size() > 256) return 0;
  std::wstring wPattern = quarn_fuzz::WideFromBytesMapped(pattern);
  std::wstring wText = quarn_fuzz::WideFromBytesMapped(in.Rest());
  const int nText = static_cast<int>(wText.size());

  StringT<wchar_t> sPattern(wPattern.data(), static_cast<int>(wPattern.size()));
  StringT<wchar_t> sReplace(L"#", 1);
  TextReplacementCollector_RegExp collector(sPattern, sReplace, bIgnoreCase);
  ArrayT<TextReplacementT<wchar_t>> plan;
  try {
    collector.Execute(LightStringT<wchar_t>(wText.data(), nText), plan);
  } catch (const SysErrorException& e) {
    QUARN_FUZZ_CHECK(static_cast<std::int32_t>(e.GetCode()) < 0);
    QUARN_FUZZ_CHECK(!e.GetMessage().empty());
    QUARN_FUZZ_CHECK(plan.GetCount() == 0);
    return 0;
  }
  std::wstring expected;
  int nEnd = 0;
  for (int i = 0; i < plan.GetCount(); ++i) {
    const TextReplacementT<wchar_t>& r = plan[i];
    QUARN_FUZZ_CHECK(r.Pos >= nEnd && r.Len >= 0 && r.Pos + r.Len <= nText);
    // An empty match moves the search on: two matches never start together.
    QUARN_FUZZ_CHECK(i == 0 || r.Pos > plan[i - 1].Pos);
    expected.append(wText, static_cast<size_t>(nEnd), static_cast<size_t>(r.Pos - nEnd));
    expected += L'#';
    nEnd = r.Pos + r.Len;
  }
  expected.append(wText, static_cast<size_t>(nEnd), std::wstring::npos);

  StringT<wchar_t> sText(wText.data(), nText);
  int nCount = TextReplaceRegExp(sText, sPattern, sReplace, bIgnoreCase);
  QUARN_FUZZ_CHECK(nCount == plan.GetCount());
  QUARN_FUZZ_CHECK(std::wstring(sText.GetBuffer(), static_cast<size_t>(sText.GetLength())) == expected);
  return 0;
}
