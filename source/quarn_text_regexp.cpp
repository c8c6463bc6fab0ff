// Regular-expression search and replace through the platform's RegExp
// component.
#include "quarn/text.h"

#include "quarn/comstring.h"
#include "quarn/object.h"
#include "quarn/platform/regexp.h"

#include <climits>
#include <new>
#include <utility>
#include <vector>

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

using MatchList = std::vector<std::pair<int, int>>;  // first index, length

// Every match in order. The platform's own class hands them over straight
// from the caller's text; another one is driven through Execute and a match
// object each.
MatchList FindMatches(IRegExp2& regExp, const LightStringT<wchar_t>& text) {
  MatchList matches;
  CoPtr<IRegExpFindAll_> pFindAll;
  if (SUCCEEDED(regExp.QueryInterface(uuidT<IRegExpFindAll_>::uuid(), reinterpret_cast<void**>(pFindAll.Receive())))) {
    struct Sink final : IRegExpMatchSink_ {
      explicit Sink(MatchList& m) : m_Matches(m) {}
      bool Found_(LONG nFirst, LONG nLength) noexcept override {
        try {
          m_Matches.emplace_back(static_cast<int>(nFirst), static_cast<int>(nLength));
        } catch (const std::bad_alloc&) {
          return false;
        }
        return true;
      }
      MatchList& m_Matches;
    } sink(matches);
    CheckComError(pFindAll->FindAll_(text.GetBuffer(), static_cast<UINT>(text.GetLength()), sink));
    return matches;
  }
  ComString sText(text);
  CoPtr<IDispatch> pResult;
  CheckComError(regExp.Execute(sText.bstr(), pResult.Receive()));
  CoPtr<IMatchCollection2> pMatches = QueryFrom<IMatchCollection2>(pResult.operator->());
  LONG nCount = 0;
  CheckComError(pMatches->get_Count(&nCount));
  matches.reserve(static_cast<std::size_t>(nCount > 0 ? nCount : 0));
  for (LONG i = 0; i < nCount; ++i) {
    CoPtr<IDispatch> pItem;
    CheckComError(pMatches->get_Item(i, pItem.Receive()));
    CoPtr<IMatch2> pMatch = QueryFrom<IMatch2>(pItem.operator->());
    LONG nFirst = 0, nLength = 0;
    CheckComError(pMatch->get_FirstIndex(&nFirst));
    CheckComError(pMatch->get_Length(&nLength));
    matches.emplace_back(static_cast<int>(nFirst), static_cast<int>(nLength));
  }
  return matches;
}

}  // namespace

TextReplacementCollector_RegExp::TextReplacementCollector_RegExp(const StringT<wchar_t>& pattern,
                                                                 const StringT<wchar_t>& replace, bool ignoreCase)
    : m_sPattern(pattern), m_sReplace(replace), m_bIgnoreCase(ignoreCase) {}

void TextReplacementCollector_RegExp::Execute(const LightStringT<wchar_t>& text,
                                              ArrayT<TextReplacementT<wchar_t>>& plan) const {
  CoPtr<IRegExp2> pRegExp = PrepareExpression(m_sPattern, m_bIgnoreCase);
  const MatchList matches = FindMatches(*pRegExp, text);
  if (matches.empty()) return;
  // Made in place behind the entries already there: no growth steps, and no
  // temporary entry per match.
  const int nOld = plan.GetCount();
  if (matches.size() > static_cast<std::size_t>(INT_MAX - nOld)) throw std::bad_alloc();
  const int nNew = nOld + static_cast<int>(matches.size());
  plan.PreAlloc(nNew);
  plan.SetCount(nNew);
  TextReplacementT<wchar_t>* pEntry = plan.GetData() + nOld;
  for (const auto& m : matches) {
    pEntry->Pos = m.first;
    pEntry->Len = m.second;
    pEntry->Text = m_sReplace;
    ++pEntry;
  }
}

int TextReplaceRegExp(StringT<wchar_t>& text, const StringT<wchar_t>& pattern, const StringT<wchar_t>& replace,
                      bool ignoreCase) {
  TextReplacementCollector_RegExp collector(pattern, replace, ignoreCase);
  return TextReplace<wchar_t>(text, collector);
}

int TextFindRegExp(const LightStringT<wchar_t>& text, int start, const LightStringT<wchar_t>& pattern, bool ignoreCase,
                   int& length) {
  CoPtr<IRegExp2> pRegExp = PrepareExpression(pattern, ignoreCase);
  for (const auto& m : FindMatches(*pRegExp, text)) {
    if (m.first >= start) {
      length = m.second;
      return m.first;
    }
  }
  length = 0;
  return -1;
}

}  // namespace quarn
