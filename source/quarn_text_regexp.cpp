// Regular-expression search and replace through the platform's RegExp
// component.
#include "quarn/text.h"

#include "quarn/comstring.h"
#include "quarn/object.h"
#include "quarn/platform/regexp.h"

namespace quarn {

namespace {

// A RegExp object set up for a global search with the pattern and flag. The
// pattern is tried on the empty string first, so that an invalid pattern
// fails here, before any text is searched, with the component's message.
CoPtr<IRegExp2> PrepareExpression(const LightStringT<wchar_t>& pattern, bool ignoreCase) {
  CoPtr<IRegExp2> pRegExp;
  CheckComError(CoCreateInstance(uuidT<RegExp>::uuid(), nullptr, CLSCTX_ALL, uuidT<IRegExp2>::uuid(),
                                 reinterpret_cast<void**>(pRegExp.Receive())));
  ComString sPattern(pattern);
  CheckComError(pRegExp->put_Pattern(sPattern.bstr()));
  CheckComError(pRegExp->put_IgnoreCase(ignoreCase ? VARIANT_TRUE : VARIANT_FALSE));
  CheckComError(pRegExp->put_Global(VARIANT_TRUE));
  VARIANT_BOOL bMatch = VARIANT_FALSE;
  HRESULT hr = pRegExp->Test(nullptr, &bMatch);
  if (FAILED(hr)) {
    StringT<wchar_t> sMessage = GetMessageFromComError(hr);
    if (sMessage.IsEmpty()) sMessage = L"Invalid expression";
    ThrowSysErrorText_(static_cast<DWORD>(hr), sMessage.GetBuffer(), sMessage.GetLength());
  }
  return pRegExp;
}

template <class I>
CoPtr<I> QueryFrom(IDispatch* pObject) {
  CoPtr<I> p;
  CheckComError(pObject->QueryInterface(uuidT<I>::uuid(), reinterpret_cast<void**>(p.Receive())));
  return p;
}

// Calls found(firstIndex, length) for each match in order until it returns
// false.
template <class Found>
void ForEachMatch(IRegExp2& regExp, const LightStringT<wchar_t>& text, Found&& found) {
  ComString sText(text);
  CoPtr<IDispatch> pResult;
  CheckComError(regExp.Execute(sText.bstr(), pResult.Receive()));
  CoPtr<IMatchCollection2> pMatches = QueryFrom<IMatchCollection2>(pResult.operator->());
  LONG nCount = 0;
  CheckComError(pMatches->get_Count(&nCount));
  for (LONG i = 0; i < nCount; ++i) {
    CoPtr<IDispatch> pItem;
    CheckComError(pMatches->get_Item(i, pItem.Receive()));
    CoPtr<IMatch2> pMatch = QueryFrom<IMatch2>(pItem.operator->());
    LONG nFirst = 0, nLength = 0;
    CheckComError(pMatch->get_FirstIndex(&nFirst));
    CheckComError(pMatch->get_Length(&nLength));
    if (!found(static_cast<int>(nFirst), static_cast<int>(nLength))) break;
  }
}

}  // namespace

TextReplacementCollector_RegExp::TextReplacementCollector_RegExp(const StringT<wchar_t>& pattern,
                                                                 const StringT<wchar_t>& replace, bool ignoreCase)
    : m_sPattern(pattern), m_sReplace(replace), m_bIgnoreCase(ignoreCase) {}

void TextReplacementCollector_RegExp::Execute(const LightStringT<wchar_t>& text,
                                              ArrayT<TextReplacementT<wchar_t>>& plan) const {
  CoPtr<IRegExp2> pRegExp = PrepareExpression(m_sPattern, m_bIgnoreCase);
  ForEachMatch(*pRegExp, text, [&](int nFirst, int nLength) {
    // ArrayT grows by a fixed step; grow geometrically for many matches.
    if (plan.GetCount() == plan.GetCapacity()) plan.PreAlloc(plan.GetCount() < 8 ? 16 : plan.GetCount() * 2);
    plan.Add(TextReplacementT<wchar_t>(nFirst, nLength, m_sReplace));
    return true;
  });
}

int TextReplaceRegExp(StringT<wchar_t>& text, const StringT<wchar_t>& pattern, const StringT<wchar_t>& replace,
                      bool ignoreCase) {
  TextReplacementCollector_RegExp collector(pattern, replace, ignoreCase);
  return TextReplace<wchar_t>(text, collector);
}

int TextFindRegExp(const LightStringT<wchar_t>& text, int start, const LightStringT<wchar_t>& pattern, bool ignoreCase,
                   int& length) {
  CoPtr<IRegExp2> pRegExp = PrepareExpression(pattern, ignoreCase);
  int nFound = -1, nLength = 0;
  ForEachMatch(*pRegExp, text, [&](int nFirst, int nLen) {
    if (nFirst < start) return true;
    nFound = nFirst;
    nLength = nLen;
    return false;
  });
  length = nLength;
  return nFound;
}

}  // namespace quarn
