// Regular-expression search and replace through the platform's RegExp
// component.
#include "quarn/text.h"

#include "quarn/comstring.h"
#include "quarn/object.h"
#include "quarn/platform/regexp.h"

#include <climits>
#include <new>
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

// Every match in order. The platform's own class finds them straight in the
// caller's text and keeps them itself; another one is driven through
// Execute and a match object each.
class MatchList {
 public:
  MatchList(IRegExp2& regExp, const LightStringT<wchar_t>& text) {
    if (SUCCEEDED(
            regExp.QueryInterface(uuidT<IRegExpFindAll_>::uuid(), reinterpret_cast<void**>(m_pFindAll.Receive())))) {
      UINT nCount = 0;
      CheckComError(m_pFindAll->FindAll_(text.GetBuffer(), static_cast<UINT>(text.GetLength()), &m_pMatches, &nCount));
      m_nCount = nCount;
      return;
    }
    ComString sText(text);
    CoPtr<IDispatch> pResult;
    CheckComError(regExp.Execute(sText.bstr(), pResult.Receive()));
    CoPtr<IMatchCollection2> pMatches = QueryFrom<IMatchCollection2>(pResult.operator->());
    LONG nCount = 0;
    CheckComError(pMatches->get_Count(&nCount));
    m_Own.reserve(2 * static_cast<std::size_t>(nCount > 0 ? nCount : 0));
    for (LONG i = 0; i < nCount; ++i) {
      CoPtr<IDispatch> pItem;
      CheckComError(pMatches->get_Item(i, pItem.Receive()));
      CoPtr<IMatch2> pMatch = QueryFrom<IMatch2>(pItem.operator->());
      LONG nFirst = 0, nLength = 0;
      CheckComError(pMatch->get_FirstIndex(&nFirst));
      CheckComError(pMatch->get_Length(&nLength));
      m_Own.push_back(nFirst);
      m_Own.push_back(nLength);
    }
    m_pMatches = m_Own.data();
    m_nCount = m_Own.size() / 2;
  }
  MatchList(const MatchList&) = delete;
  MatchList& operator=(const MatchList&) = delete;

  std::size_t GetCount() const noexcept { return m_nCount; }
  int First(std::size_t i) const noexcept { return static_cast<int>(m_pMatches[2 * i]); }
  int Length(std::size_t i) const noexcept { return static_cast<int>(m_pMatches[2 * i + 1]); }

 private:
  CoPtr<IRegExpFindAll_> m_pFindAll;  // holds the matches it found
  std::vector<LONG> m_Own;
  const LONG* m_pMatches = nullptr;  // first index and length of each match
  std::size_t m_nCount = 0;
};

}  // namespace

TextReplacementCollector_RegExp::TextReplacementCollector_RegExp(const StringT<wchar_t>& pattern,
                                                                 const StringT<wchar_t>& replace, bool ignoreCase)
    : m_sPattern(pattern), m_sReplace(replace), m_bIgnoreCase(ignoreCase) {}

void TextReplacementCollector_RegExp::Execute(const LightStringT<wchar_t>& text,
                                              ArrayT<TextReplacementT<wchar_t>>& plan) const {
  CoPtr<IRegExp2> pRegExp = PrepareExpression(m_sPattern, m_bIgnoreCase);
  const MatchList matches(*pRegExp, text);
  if (matches.GetCount() == 0) return;
  // Made in place behind the entries already there: no growth steps, no
  // default entry overwritten, and the replacement text's references added
  // in one step instead of one interlocked increment per entry.
  const int nOld = plan.GetCount();
  if (matches.GetCount() > static_cast<std::size_t>(INT_MAX - nOld)) throw std::bad_alloc();
  const int nAdd = static_cast<int>(matches.GetCount());
  plan.PreAlloc(nOld + nAdd);  // the only step that can fail, before the shares are added
  m_sReplace.AddShares_(nAdd);
  plan.AppendInPlace_(nAdd, [this, &matches](void* place, int i) noexcept {
    auto* pEntry = ::new (place) TextReplacementT<wchar_t>();
    pEntry->Pos = matches.First(static_cast<std::size_t>(i));
    pEntry->Len = matches.Length(static_cast<std::size_t>(i));
    pEntry->Text.TakeShare_(m_sReplace);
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
  const MatchList matches(*pRegExp, text);
  for (std::size_t i = 0; i < matches.GetCount(); ++i) {
    if (matches.First(i) >= start) {
      length = matches.Length(i);
      return matches.First(i);
    }
  }
  length = 0;
  return -1;
}

}  // namespace quarn
