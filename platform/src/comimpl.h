// Counting and identity for the platform layer's own COM classes (the error
// object, the regular-expression objects). Private to the platform sources.
#pragma once

#include <type_traits>

#include "quarn/platform/com.h"

namespace quarn::detail {

// The IUnknown part of a COM class Derived that implements Interfaces...
// (the first one is its primary face). IUnknown, and IDispatch when the
// primary interface derives from it, are answered through the primary one.
template <class Derived, class Primary, class... Others>
class ComObjectT : public Primary, public Others... {
 public:
  ComObjectT(const ComObjectT&) = delete;
  ComObjectT& operator=(const ComObjectT&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (riid == uuidT<IUnknown>::uuid() || riid == uuidT<Primary>::uuid() || IsPrimaryDispatch_(riid)) {
      *ppv = static_cast<Primary*>(this);
    } else {
      (void)((riid == uuidT<Others>::uuid() ? (*ppv = static_cast<Others*>(this), true) : false) || ...);
    }
    if (*ppv == nullptr) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_nRefCount)); }
  ULONG STDMETHODCALLTYPE Release() override {
    LONG n = InterlockedDecrement(&m_nRefCount);
    if (n == 0) {
      // Stabilise: work done by the destructor may count this object again.
      m_nRefCount = 1;
      delete static_cast<Derived*>(this);
    }
    return static_cast<ULONG>(n);
  }

 protected:
  ComObjectT() noexcept = default;
  ~ComObjectT() = default;

 private:
  static bool IsPrimaryDispatch_(REFIID riid) {
    if constexpr (std::is_base_of_v<IDispatch, Primary>) return riid == uuidT<IDispatch>::uuid();
    return false;
  }

  LONG volatile m_nRefCount = 1;
};

}  // namespace quarn::detail

// The four IDispatch operations of a class that is only driven through its
// early-bound interface: late binding is not offered.
#define QUARN_DISPATCH_NOT_IMPLEMENTED_                                                                             \
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) override {                                              \
    if (pctinfo != nullptr) *pctinfo = 0;                                                                           \
    return E_NOTIMPL;                                                                                               \
  }                                                                                                                 \
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) override {                                 \
    if (ppTInfo != nullptr) *ppTInfo = nullptr;                                                                     \
    return E_NOTIMPL;                                                                                               \
  }                                                                                                                 \
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }    \
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { \
    return E_NOTIMPL;                                                                                               \
  }
