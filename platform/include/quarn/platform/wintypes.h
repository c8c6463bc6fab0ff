// The Windows types, codes and calls the library is written against.
// On Windows they come from the system headers; elsewhere this header stands
// in for them with the same names, widths and values.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>

#include "quarn/platform/export.h"

#if defined(_WIN32)
#  include <windows.h>
#  include <oleauto.h>
#else

// Windows widths: long and unsigned long are 32 bits there.
using HRESULT = std::int32_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using DWORD = std::uint32_t;
using BOOL = int;
using LCID = std::uint32_t;
using LANGID = std::uint16_t;
using VARIANT_BOOL = std::int16_t;
// Wide characters hold UTF-16 code units on every platform; a BSTR is a
// length-prefixed string of them.
using OLECHAR = wchar_t;
using BSTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;

#  define STDMETHODCALLTYPE
#  define TRUE 1
#  define FALSE 0
#  define VARIANT_TRUE ((VARIANT_BOOL)-1)
#  define VARIANT_FALSE ((VARIANT_BOOL)0)

#  define S_OK ((HRESULT)0x00000000)
#  define S_FALSE ((HRESULT)0x00000001)
#  define E_NOTIMPL ((HRESULT)0x80004001)
#  define E_NOINTERFACE ((HRESULT)0x80004002)
#  define E_POINTER ((HRESULT)0x80004003)
#  define E_ABORT ((HRESULT)0x80004004)
#  define E_FAIL ((HRESULT)0x80004005)
#  define E_UNEXPECTED ((HRESULT)0x8000FFFF)
#  define E_ACCESSDENIED ((HRESULT)0x80070005)
#  define E_HANDLE ((HRESULT)0x80070006)
#  define E_OUTOFMEMORY ((HRESULT)0x8007000E)
#  define E_INVALIDARG ((HRESULT)0x80070057)
#  define CLASS_E_NOAGGREGATION ((HRESULT)0x80040110)
#  define CLASS_E_CLASSNOTAVAILABLE ((HRESULT)0x80040111)
#  define REGDB_E_CLASSNOTREG ((HRESULT)0x80040154)
#  define CO_E_NOTINITIALIZED ((HRESULT)0x800401F0)
#  define RPC_E_CHANGED_MODE ((HRESULT)0x80010106)

#  define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#  define FAILED(hr) (((HRESULT)(hr)) < 0)

#  define LOCALE_USER_DEFAULT 0x0400
#  define LOCALE_SYSTEM_DEFAULT 0x0800
#  define NORM_IGNORECASE 0x00000001
#  define NORM_IGNORENONSPACE 0x00000002
#  define NORM_IGNORESYMBOLS 0x00000004
#  define NORM_IGNOREKANATYPE 0x00010000
#  define NORM_IGNOREWIDTH 0x00020000
#  define SORT_STRINGSORT 0x00001000

#  define CP_ACP 0
#  define CP_UTF8 65001

#  define CLSCTX_INPROC_SERVER 0x1
#  define CLSCTX_INPROC_HANDLER 0x2
#  define CLSCTX_LOCAL_SERVER 0x4
#  define CLSCTX_REMOTE_SERVER 0x10
#  define CLSCTX_ALL 23

#  define COINIT_MULTITHREADED 0x0
#  define COINIT_APARTMENTTHREADED 0x2

// A GUID in the usual COM layout: 32-bit, 16-bit, 16-bit fields, then 8 bytes.
struct GUID {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using REFGUID = const GUID&;

// Identifiers are equal when all 16 bytes are.
inline bool IsEqualGUID(REFGUID a, REFGUID b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
inline bool operator==(REFGUID a, REFGUID b) { return IsEqualGUID(a, b); }
inline bool operator!=(REFGUID a, REFGUID b) { return !IsEqualGUID(a, b); }

struct IUnknown {
  [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) = 0;
  virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE Release() = 0;

 protected:
  ~IUnknown() = default;
};

// Interlocked operations: full barriers, as on Windows.
inline LONG InterlockedIncrement(LONG volatile* p) { return __atomic_add_fetch(p, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedDecrement(LONG volatile* p) { return __atomic_sub_fetch(p, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedExchange(LONG volatile* p, LONG v) { return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST); }
// The value before the addition, as on Windows.
inline LONG InterlockedExchangeAdd(LONG volatile* p, LONG v) { return __atomic_fetch_add(p, v, __ATOMIC_SEQ_CST); }

#endif  // !_WIN32

namespace quarn {

// Atomic reads and writes of a 32-bit count, for the places that look at a
// count without changing it. The changes themselves go through the
// interlocked calls.
#if defined(_MSC_VER)
// Aligned 32-bit volatile reads and writes are single accesses there.
inline LONG AtomicLoadRelaxed_(const LONG volatile* p) noexcept { return *p; }
// A read, never a locked exchange: the value may sit in read-only memory.
inline LONG AtomicLoadAcquire_(const LONG volatile* p) noexcept {
  LONG v = *p;
  std::atomic_thread_fence(std::memory_order_acquire);
  return v;
}
inline void AtomicStoreRelease_(LONG volatile* p, LONG v) noexcept { InterlockedExchange(p, v); }
#else
inline LONG AtomicLoadRelaxed_(const LONG volatile* p) noexcept { return __atomic_load_n(p, __ATOMIC_RELAXED); }
inline LONG AtomicLoadAcquire_(const LONG volatile* p) noexcept { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }
inline void AtomicStoreRelease_(LONG volatile* p, LONG v) noexcept { __atomic_store_n(p, v, __ATOMIC_RELEASE); }
#endif

}  // namespace quarn
