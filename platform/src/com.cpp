// Stand-ins for the COM and OLE Automation calls: BSTRs, the thread's error
// object, apartment counting and object creation through an in-process
// class registry. On Windows the system provides all of this.
#include "quarn/platform/com.h"

#if !defined(_WIN32)

#  include <cstdlib>
#  include <cwchar>
#  include <mutex>
#  include <new>
#  include <string>
#  include <vector>

#  include "comimpl.h"

// --- BSTR -----------------------------------------------------------------

namespace {

// The byte length sits in the 4 bytes before the characters. wchar_t is
// 4 bytes here, so the characters stay aligned after the 4-byte prefix.
constexpr std::size_t kBstrPrefix = sizeof(std::uint32_t);
static_assert(alignof(OLECHAR) <= kBstrPrefix);

std::uint32_t StoredByteLength(BSTR bstr) noexcept {
  std::uint32_t nBytes;
  std::memcpy(&nBytes, reinterpret_cast<const char*>(bstr) - kBstrPrefix, sizeof nBytes);
  return nBytes;
}

}  // namespace

BSTR SysAllocStringLen(const OLECHAR* pSource, unsigned int nLength) {
  // The byte length (2 per unit, as on Windows) must fit in the 32-bit prefix.
  if (nLength > 0x7FFFFFFFu) return nullptr;
  std::size_t nBlock = kBstrPrefix + (std::size_t(nLength) + 1) * sizeof(OLECHAR);
  char* pBlock = static_cast<char*>(std::malloc(nBlock));
  if (pBlock == nullptr) return nullptr;
  std::uint32_t nBytes = nLength * 2u;
  std::memcpy(pBlock, &nBytes, sizeof nBytes);
  BSTR bstr = reinterpret_cast<BSTR>(pBlock + kBstrPrefix);
  if (pSource != nullptr)
    std::memcpy(bstr, pSource, std::size_t(nLength) * sizeof(OLECHAR));
  else
    std::memset(bstr, 0, std::size_t(nLength) * sizeof(OLECHAR));
  bstr[nLength] = 0;
  return bstr;
}

BSTR SysAllocString(const OLECHAR* pSource) {
  if (pSource == nullptr) return nullptr;
  return SysAllocStringLen(pSource, static_cast<unsigned int>(std::wcslen(pSource)));
}

unsigned int SysStringLen(BSTR bstr) { return bstr == nullptr ? 0u : StoredByteLength(bstr) / 2u; }

unsigned int SysStringByteLen(BSTR bstr) { return bstr == nullptr ? 0u : StoredByteLength(bstr); }

void SysFreeString(BSTR bstr) {
  if (bstr != nullptr) std::free(reinterpret_cast<char*>(bstr) - kBstrPrefix);
}

// --- Error information ------------------------------------------------------

namespace {

class CoErrorInfo final : public IErrorInfo, public ICreateErrorInfo {
  QUARN_UNKNOWN_IMPL(CoErrorInfo)

 public:
  CoErrorInfo() = default;

  HRESULT STDMETHODCALLTYPE GetGUID(GUID* pGUID) override {
    if (pGUID == nullptr) return E_POINTER;
    *pGUID = m_Guid;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSource(BSTR* pbstr) override { return Get_(m_sSource, pbstr); }
  HRESULT STDMETHODCALLTYPE GetDescription(BSTR* pbstr) override { return Get_(m_sDescription, pbstr); }
  HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* pbstr) override { return Get_(m_sHelpFile, pbstr); }
  HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* pdw) override {
    if (pdw == nullptr) return E_POINTER;
    *pdw = m_dwHelpContext;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE SetGUID(REFGUID rguid) override {
    m_Guid = rguid;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSource(LPOLESTR sz) override { return Set_(m_sSource, sz); }
  HRESULT STDMETHODCALLTYPE SetDescription(LPOLESTR sz) override { return Set_(m_sDescription, sz); }
  HRESULT STDMETHODCALLTYPE SetHelpFile(LPOLESTR sz) override { return Set_(m_sHelpFile, sz); }
  HRESULT STDMETHODCALLTYPE SetHelpContext(DWORD dw) override {
    m_dwHelpContext = dw;
    return S_OK;
  }

 private:
  ~CoErrorInfo() = default;

  HRESULT QueryInterface_(REFIID riid, void** ppv) {
    return quarn::QueryInterfaceList_<IErrorInfo, ICreateErrorInfo>(this, riid, ppv);
  }

  // An unset text reads as a null BSTR, COM's empty string.
  static HRESULT Get_(const std::wstring& s, BSTR* pbstr) {
    if (pbstr == nullptr) return E_POINTER;
    *pbstr = nullptr;
    if (s.empty()) return S_OK;
    *pbstr = SysAllocStringLen(s.data(), static_cast<unsigned int>(s.size()));
    return *pbstr != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  static HRESULT Set_(std::wstring& s, LPOLESTR sz) {
    try {
      s.assign(sz != nullptr ? sz : L"");
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }

  GUID m_Guid{};
  std::wstring m_sSource;
  std::wstring m_sDescription;
  std::wstring m_sHelpFile;
  DWORD m_dwHelpContext = 0;
};

// The calling thread's error object; what is left at thread exit is released.
thread_local quarn::CoPtr<IErrorInfo> t_pErrorInfo;

}  // namespace

HRESULT CreateErrorInfo(ICreateErrorInfo** ppCreateErrorInfo) {
  if (ppCreateErrorInfo == nullptr) return E_POINTER;
  *ppCreateErrorInfo = new (std::nothrow) CoErrorInfo;
  return *ppCreateErrorInfo != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT SetErrorInfo(ULONG dwReserved, IErrorInfo* pErrorInfo) {
  if (dwReserved != 0) return E_INVALIDARG;
  t_pErrorInfo = quarn::CoPtr<IErrorInfo>(pErrorInfo, true);
  return S_OK;
}

HRESULT GetErrorInfo(ULONG dwReserved, IErrorInfo** ppErrorInfo) {
  if (ppErrorInfo == nullptr) return E_POINTER;
  *ppErrorInfo = nullptr;
  if (dwReserved != 0) return E_INVALIDARG;
  // The caller takes over the thread's reference.
  *ppErrorInfo = t_pErrorInfo.Detach();
  return *ppErrorInfo != nullptr ? S_OK : S_FALSE;
}

// --- Apartments -------------------------------------------------------------

namespace {

struct ThreadApartment {
  int m_nInitCount = 0;
  DWORD m_dwModel = 0;  // COINIT_APARTMENTTHREADED or COINIT_MULTITHREADED
};
thread_local ThreadApartment t_Apartment;

}  // namespace

HRESULT CoInitializeEx(void* pReserved, DWORD dwCoInit) {
  if (pReserved != nullptr) return E_INVALIDARG;
  DWORD dwModel = dwCoInit & COINIT_APARTMENTTHREADED;
  if (t_Apartment.m_nInitCount == 0) {
    t_Apartment.m_dwModel = dwModel;
    t_Apartment.m_nInitCount = 1;
    return S_OK;
  }
  if (t_Apartment.m_dwModel != dwModel) return RPC_E_CHANGED_MODE;
  ++t_Apartment.m_nInitCount;
  return S_FALSE;
}

HRESULT CoInitialize(void* pReserved) { return CoInitializeEx(pReserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize() {
  if (t_Apartment.m_nInitCount > 0) --t_Apartment.m_nInitCount;
}

// --- Class registry and object creation ----------------------------------------

namespace {

struct ComClass {
  CLSID m_Clsid;
  quarn::ComClassCreator_ m_pCreate;
};

// Built on first use: classes register from static initialisers of any
// source file, in no particular order.
struct ComClassRegistry {
  std::mutex m_Mutex;
  std::vector<ComClass> m_Classes;
};
ComClassRegistry& Registry() {
  static ComClassRegistry s_Registry;
  return s_Registry;
}

}  // namespace

void quarn::RegisterComClass_(REFCLSID clsid, ComClassCreator_ pCreate) {
  ComClassRegistry& r = Registry();
  std::lock_guard<std::mutex> lock(r.m_Mutex);
  for (ComClass& c : r.m_Classes)
    if (c.m_Clsid == clsid) {
      c.m_pCreate = pCreate;
      return;
    }
  r.m_Classes.push_back(ComClass{clsid, pCreate});
}

HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pOuter, DWORD dwClsContext, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (t_Apartment.m_nInitCount == 0) return CO_E_NOTINITIALIZED;
  // Only in-process servers exist here.
  if ((dwClsContext & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)) == 0) return REGDB_E_CLASSNOTREG;
  quarn::ComClassCreator_ pCreate = nullptr;
  {
    ComClassRegistry& r = Registry();
    std::lock_guard<std::mutex> lock(r.m_Mutex);
    for (const ComClass& c : r.m_Classes)
      if (c.m_Clsid == rclsid) pCreate = c.m_pCreate;
  }
  if (pCreate == nullptr) return REGDB_E_CLASSNOTREG;
  // An aggregated object can hand its outer object nothing but its inner IUnknown.
  if (pOuter != nullptr && riid != quarn::uuidT<IUnknown>::uuid()) return CLASS_E_NOAGGREGATION;
  // Failures must come back as codes, never as exceptions across the call.
  try {
    return pCreate(pOuter, riid, ppv);
  } catch (const std::bad_alloc&) {
    *ppv = nullptr;
    return E_OUTOFMEMORY;
  } catch (...) {
    *ppv = nullptr;
    return E_UNEXPECTED;
  }
}

#endif  // !_WIN32
