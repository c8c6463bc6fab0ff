// The COM and OLE Automation calls the library is written against: BSTR
// strings, the thread's error information, apartment initialisation, object
// creation by class identifier, and IDispatch. On Windows the system headers
// supply them; elsewhere this header declares stand-ins with the same names,
// slot orders and codes, backed by an in-process class registry.
#pragma once

#include "quarn/platform/uuid.h"
#include "quarn/platform/wintypes.h"

#if defined(_WIN32)
#  include <objbase.h>
#  include <oleauto.h>
#else

using UINT = unsigned int;
using WORD = std::uint16_t;
using DISPID = LONG;
using LPOLESTR = OLECHAR*;

// Automation types that only appear behind pointers in the calls declared here.
struct ITypeInfo;
struct DISPPARAMS;
struct VARIANT;
struct EXCEPINFO;

// --- BSTR -----------------------------------------------------------------
// A BSTR points at the characters of a heap block laid out as on Windows: a
// 32-bit byte length (2 bytes per UTF-16 unit), the units, a terminating 0.
// Embedded zeros are allowed; the stored length is what counts. A null BSTR
// stands for the empty string.

// A new BSTR of nLength units copied from pSource; a null pSource gives
// nLength zero units. Null when out of memory or when the length does not fit.
[[nodiscard]] QUARN_EXPORT BSTR SysAllocStringLen(const OLECHAR* pSource, unsigned int nLength);
// A new BSTR copied from a zero-terminated string; null for a null source.
[[nodiscard]] QUARN_EXPORT BSTR SysAllocString(const OLECHAR* pSource);
// The stored length in units (0 for null).
QUARN_EXPORT unsigned int SysStringLen(BSTR bstr);
// The stored length in bytes, 2 per unit (0 for null).
QUARN_EXPORT unsigned int SysStringByteLen(BSTR bstr);
// Frees a BSTR; null is allowed.
QUARN_EXPORT void SysFreeString(BSTR bstr);

// --- Error information ------------------------------------------------------
// A component that fails a call may leave a description of the failure for the
// calling thread; the caller picks it up (once) with GetErrorInfo.

struct IErrorInfo : IUnknown {
  [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE GetGUID(GUID* pGUID) = 0;
  [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE GetSource(BSTR* pbstrSource) = 0;
  [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE GetDescription(BSTR* pbstrDescription) = 0;
  [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* pbstrHelpFile) = 0;
  [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* pdwHelpContext) = 0;

 protected:
  ~IErrorInfo() = default;
};

struct ICreateErrorInfo : IUnknown {
  [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE SetGUID(REFGUID rguid) = 0;
  [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE SetSource(LPOLESTR szSource) = 0;
  [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE SetDescription(LPOLESTR szDescription) = 0;
  [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE SetHelpFile(LPOLESTR szHelpFile) = 0;
  [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE SetHelpContext(DWORD dwHelpContext) = 0;

 protected:
  ~ICreateErrorInfo() = default;
};

// A new, empty error object; ask it for IErrorInfo to hand it to SetErrorInfo.
[[nodiscard]] QUARN_EXPORT HRESULT CreateErrorInfo(ICreateErrorInfo** ppCreateErrorInfo);
// Replaces the calling thread's error object (null clears it); keeps a reference.
// Not nodiscard: callers set it on the way out of a failing call and go on.
QUARN_EXPORT HRESULT SetErrorInfo(ULONG dwReserved, IErrorInfo* pErrorInfo);
// Hands the thread's error object to the caller and clears it: S_OK with the
// object, or S_FALSE and null when there is none.
[[nodiscard]] QUARN_EXPORT HRESULT GetErrorInfo(ULONG dwReserved, IErrorInfo** ppErrorInfo);

// --- Apartments and object creation -------------------------------------------

// Counts per thread: S_OK the first time, S_FALSE for each nested call with the
// same model, RPC_E_CHANGED_MODE (not counted) when the model differs.
[[nodiscard]] QUARN_EXPORT HRESULT CoInitializeEx(void* pReserved, DWORD dwCoInit);
[[nodiscard]] QUARN_EXPORT HRESULT CoInitialize(void* pReserved);
// Undoes one successful CoInitialize(Ex).
QUARN_EXPORT void CoUninitialize();

// Creates an object of a registered class. Fails with CO_E_NOTINITIALIZED on a
// thread that has not initialised COM, REGDB_E_CLASSNOTREG for an unknown class
// (or one asked for outside the in-process contexts) and CLASS_E_NOAGGREGATION
// when an outer object is given to a class that cannot be aggregated.
[[nodiscard]] QUARN_EXPORT HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pOuter, DWORD dwClsContext, REFIID riid,
                                                    void** ppv);

struct IDispatch : IUnknown {
  [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) = 0;
  [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) = 0;
  [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames,
                                                                LCID lcid, DISPID* rgDispId) = 0;
  [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                                                         DISPPARAMS* pDispParams, VARIANT* pVarResult,
                                                         EXCEPINFO* pExcepInfo, UINT* puArgErr) = 0;

 protected:
  ~IDispatch() = default;
};

namespace quarn {

// Makes an object of a class: the outer IUnknown (or null), the interface
// asked for and its out-pointer, as CoCreateInstance received them. The
// creator answers CLASS_E_NOAGGREGATION itself if it cannot be aggregated.
using ComClassCreator_ = HRESULT (*)(IUnknown* pOuter, REFIID riid, void** ppv);

// Registers (or replaces) the in-process class clsid. Classes of the library
// register themselves while it is loaded; hosts and tests may add their own.
QUARN_EXPORT void RegisterComClass_(REFCLSID clsid, ComClassCreator_ pCreate);

}  // namespace quarn

#endif  // !_WIN32

QUARN_DEFINE_UUID(IDispatch, "00020400-0000-0000-C000-000000000046");
QUARN_DEFINE_UUID(IErrorInfo, "1CF2B120-547D-101B-8E65-08002B2BD119");
QUARN_DEFINE_UUID(ICreateErrorInfo, "22F03340-547D-101B-8E65-08002B2BD119");
