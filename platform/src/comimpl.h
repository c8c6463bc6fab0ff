// Shared pieces of the platform layer's own COM classes (the error object,
// the regular-expression objects). Private to the platform sources; the
// counting and identity come from counted.h like everyone else's.
#pragma once

#include "quarn/platform/com.h"
#include "quarn/platform/counted.h"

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
