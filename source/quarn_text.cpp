// Replacement plans: applying them, and the two TextReplace entry points.
#include "quarn/text.h"

#include <cstring>
#include <new>

#include "quarn_text_internal.h"

namespace quarn {

using text_internal::kModule;

// The result is built once, front to back, from the unchanged pieces and the
// replacement texts: rewriting the string in place per entry would copy the
// tail once per entry, which is quadratic for the many replacements a large
// text can take. The entries are checked before anything changes, so a
// broken plan leaves the text as it was.
template <class C>
void ApplyReplacementPlan(StringT<C>& text, ArrayT<TextReplacementT<C>>& plan) {
  const int nCount = plan.GetCount();
  if (nCount == 0) return;
  const int nLength = text.GetLength();
  long long nResult = nLength;
  int nEnd = 0;
  for (int i = 0; i < nCount; ++i) {
    const TextReplacementT<C>& entry = plan[i];
    QUARN_ASSERT_IN(kModule, entry.Pos >= nEnd);
    QUARN_ASSERT_IN(kModule, entry.Len >= 0 && entry.Len <= nLength - entry.Pos);
    nEnd = entry.Pos + entry.Len;
    nResult += entry.Text.GetLength() - entry.Len;
  }
  // One buffer of the final length; the pieces are copied straight into it.
  if (nResult > 0x7FFFFFF0) throw std::bad_alloc();
  const C* pText = text.GetBuffer();
  StringT<C> result;
  result.SetLength_(static_cast<int>(nResult));
  C* pOut = nResult > 0 ? result.GetMutableBuffer() : nullptr;
  auto put = [&pOut](const C* p, int n) {
    if (n > 0) std::memcpy(pOut, p, sizeof(C) * static_cast<size_t>(n));
    pOut += n;
  };
  int nFrom = 0;
  for (int i = 0; i < nCount; ++i) {
    const TextReplacementT<C>& entry = plan[i];
    put(pText + nFrom, entry.Pos - nFrom);
    put(entry.Text.GetBuffer(), entry.Text.GetLength());
    nFrom = entry.Pos + entry.Len;
  }
  put(pText + nFrom, nLength - nFrom);
  text = std::move(result);
}

template <class C>
int TextReplace(StringT<C>& text, const TextReplacementCollectorT<C>& collector) {
  ArrayT<TextReplacementT<C>> plan;
  collector.Execute(LightStringT<C>(text), plan);
  const int nCount = plan.GetCount();
  if (nCount == 0) return 0;
  ApplyReplacementPlan(text, plan);
  return nCount;
}

template <class C>
int TextReplace(StringT<C>& text, const StringT<C>& find, const StringT<C>& replace, bool ignoreCase) {
  TextReplacementCollector_Simple<C> collector(find, replace, ignoreCase);
  return TextReplace<C>(text, collector);
}

template QUARN_EXPORT void ApplyReplacementPlan<char>(StringT<char>&, ArrayT<TextReplacementT<char>>&);
template QUARN_EXPORT void ApplyReplacementPlan<wchar_t>(StringT<wchar_t>&, ArrayT<TextReplacementT<wchar_t>>&);
template QUARN_EXPORT int TextReplace<char>(StringT<char>&, const TextReplacementCollectorT<char>&);
template QUARN_EXPORT int TextReplace<wchar_t>(StringT<wchar_t>&, const TextReplacementCollectorT<wchar_t>&);
template QUARN_EXPORT int TextReplace<char>(StringT<char>&, const StringT<char>&, const StringT<char>&, bool);
template QUARN_EXPORT int TextReplace<wchar_t>(StringT<wchar_t>&, const StringT<wchar_t>&, const StringT<wchar_t>&,
                                               bool);

}  // namespace quarn
