// String equivalence.
#include "quarn/equivalence.h"

#include "quarn/platform/stringobjects.h"

namespace quarn {

StringWEquivalence::StringWEquivalence(bool bCaseSensitive) : m_bCaseSensitive(bCaseSensitive) {}

StringWEquivalence::~StringWEquivalence() = default;

// The class's own identifier is tried only after the interface list has refused the request.
HRESULT StringWEquivalence::QueryInterface_(REFIID riid, void** ppv) {
  HRESULT hr = QueryInterfaceList_<IEquivalence>(this, riid, ppv);
  if (hr == E_NOINTERFACE) hr = QueryClass_<StringWEquivalence, IEquivalence>(this, riid, ppv);
  return hr;
}

// Returns a view, not a copy, so it must not outlive the object. A null object, or one that does
// not offer LightStringObjectW, gives an empty view instead of an error.
LightStringT<wchar_t> StringWEquivalence::GetString(const CoPtrC<IUnknown>& object) const {
  if (object.IsEmpty()) return LightStringT<wchar_t>();
  LightStringObjectW* pString = nullptr;
  IUnknown* pObject = const_cast<IUnknown*>(object.Get());
  if (FAILED(pObject->QueryInterface(uuidT<LightStringObjectW>::uuid(), reinterpret_cast<void**>(&pString))) ||
      pString == nullptr)
    return LightStringT<wchar_t>();
  // The caller's reference keeps the object, and so the viewed text, alive.
  const LightStringT<wchar_t> s = pString->GetString();
  pString->Release();
  return s;
}

// Compares text, not identity: two different objects with the same characters are equal. Since
// GetString maps them to empty views, a null object also equals an object without text or one
// holding an empty string.
bool StringWEquivalence::Equal(const CoPtrC<IUnknown>& a, const CoPtrC<IUnknown>& b) const {
  const LightStringT<wchar_t> sA = GetString(a);
  const LightStringT<wchar_t> sB = GetString(b);
  const int c = m_bCaseSensitive
                    ? StrCompare<wchar_t>(sA.GetBuffer(), sA.GetLength(), sB.GetBuffer(), sB.GetLength())
                    : StrCompareIC<wchar_t>(sA.GetBuffer(), sA.GetLength(), sB.GetBuffer(), sB.GetLength());
  return c == 0;
}

}  // namespace quarn
