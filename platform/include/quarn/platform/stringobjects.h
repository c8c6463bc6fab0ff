// String objects: a COM object that holds one wide string.
#pragma once

#include "quarn/platform/counted.h"
#include "quarn/platform/strings.h"

namespace quarn {

template <class C>
class LightStringObjectT;

}  // namespace quarn

QUARN_DEFINE_UUID(quarn::LightStringObjectT<wchar_t>, "5C2E8A41-93D7-4B6F-A0E2-7D19C4B38F56");

namespace quarn {

// Holds its own copy of the text, so the source may go away at once. The
// text never changes. Answers ISupportAsLightStringW, ISupportAsStringW,
// IHashObject and its class identifier, which yields the object itself.
template <>
class LightStringObjectT<wchar_t> final : public ISupportAsLightStringW, public ISupportAsStringW, public IHashObject {
  QUARN_UNKNOWN_IMPL(LightStringObjectT<wchar_t>)

 public:
  [[nodiscard]] static CoPtr<LightStringObjectT> Create(const LightStringW& s) {
    return CoPtr<LightStringObjectT>(new LightStringObjectT(StringW(s)), false);
  }
  // Shares the string's buffer.
  [[nodiscard]] static CoPtr<LightStringObjectT> Create(const StringW& s) {
    return CoPtr<LightStringObjectT>(new LightStringObjectT(s), false);
  }

  LightStringW GetString() const noexcept { return m_sText; }

  LightStringW STDMETHODCALLTYPE GetLightStringW() const override { return m_sText; }
  StringW STDMETHODCALLTYPE GetStringW() const override { return m_sText; }
  int STDMETHODCALLTYPE GetHashValue() const override { return m_sText.GetHashValue(); }

 protected:
  virtual HRESULT QueryInterface_(REFIID riid, void** ppv) {
    if (ppv != nullptr && riid == uuidT<LightStringObjectT>::uuid()) {
      AddRef();
      *ppv = this;
      return S_OK;
    }
    return QueryInterfaceList_<ISupportAsLightStringW, ISupportAsStringW, IHashObject>(this, riid, ppv);
  }

 private:
  explicit LightStringObjectT(const StringW& s) : m_sText(s) {}
  virtual ~LightStringObjectT() = default;

  StringW m_sText;
};

using LightStringObjectW = LightStringObjectT<wchar_t>;

}  // namespace quarn
